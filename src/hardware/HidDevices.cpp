#include "hardware/HidDevices.h"

#include "hardware/hid_report.h"
#include "platform/platform.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>

// ---- Texts and module state -------------------------------------------------

namespace hid_text {
std::string device_not_available(unsigned n) {
    return "Device " + std::to_string(n) + " is not available.";
}
std::string could_not_connect(unsigned n) {
    return "Could not connect to device " + std::to_string(n);
}
} // namespace hid_text

HidDevicesState& hid_devices_state() {
    static HidDevicesState state;
    return state;
}

void reset_hid_devices_state() {
    hid_devices_state() = HidDevicesState{};
}

namespace {

// Closes the device first, so that the box stays closed until its owner
// connects it again, then shows the text.
void USB_Error(THidDevice* HidDevice, const std::string& Msg) {
    if (HidDevice != nullptr) HidDevice->Disconnect();
    platform::message_box(Msg, hid_text::error_caption, platform::Buttons::Ok);
}

} // namespace

bool FindKnownHidDevices(uint32_t& NumberOfDevices) {
    auto devices = hid::backend().enumerate();
    if (!devices) return false;
    auto& names = hid_devices_state().HidDeviceName;
    uint32_t count = 0;
    for (const auto& device : *devices) {
        if (count >= MaxHidDevices) break;
        names[++count] = device.path;
    }
    NumberOfDevices = count;
    return true;
}

// ---- THidDevices ------------------------------------------------------------

namespace {

// The device-change watch, one for the whole program: the backend's change
// descriptor watched on the user-interface thread. Every live enumerator sees
// every change, as every one of them would see the main window's message.
struct ChangeWatch {
    hid::Backend* backend = nullptr;
    QSocketNotifier* notifier = nullptr;
    std::vector<THidDevices*> listeners;
};

ChangeWatch& change_watch() {
    static ChangeWatch watch;
    return watch;
}

void stop_watch(ChangeWatch& watch) {
    delete watch.notifier;
    watch.notifier = nullptr;
    watch.backend = nullptr;
}

void on_device_change() {
    ChangeWatch& watch = change_watch();
    // One wake-up may carry several udev events; they make one device change.
    if (watch.backend == nullptr || !watch.backend->take_changes()) return;
    // A handler may destroy an enumerator: walk a copy, skip the ones gone.
    const std::vector<THidDevices*> listeners = watch.listeners;
    for (THidDevices* devices : listeners) {
        if (std::find(watch.listeners.begin(), watch.listeners.end(), devices) != watch.listeners.end())
            devices->CheckDeviceChange(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);
    }
}

void watch_device_changes(THidDevices* devices) {
    ChangeWatch& watch = change_watch();
    watch.listeners.push_back(devices);
    // The watch needs an event loop on this (the user-interface) thread.
    if (QAbstractEventDispatcher::instance(devices->thread()) == nullptr) return;
    hid::Backend* current = &hid::backend();
    if (watch.notifier != nullptr && watch.backend == current) return;
    stop_watch(watch); // a test installed another backend: follow it
    const int fd = current->change_fd();
    if (fd < 0) return;
    watch.backend = current;
    watch.notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(watch.notifier, &QSocketNotifier::activated, watch.notifier, [] { on_device_change(); });
}

void unwatch_device_changes(THidDevices* devices) {
    ChangeWatch& watch = change_watch();
    watch.listeners.erase(std::remove(watch.listeners.begin(), watch.listeners.end(), devices),
                          watch.listeners.end());
    // The last enumerator gone: let go of the descriptor before its backend may go.
    if (watch.listeners.empty()) stop_watch(watch);
}

} // namespace

THidDevices::THidDevices(QObject* Owner) : QObject(Owner) {
    watch_device_changes(this);
}

THidDevices::~THidDevices() {
    unwatch_device_changes(this);
    for (THidDevice* device : FHidDeviceList)
        device->FHidDevices = nullptr;
    FHidDeviceList.clear();
}

void THidDevices::CheckHidDevices() {
    FNumberOfHidDevices = 0;
    FindKnownHidDevices(FNumberOfHidDevices);
    // A device may disconnect and its handler unhook something: walk a copy.
    const std::vector<THidDevice*> devices = FHidDeviceList;
    for (THidDevice* device : devices) {
        if (std::find(FHidDeviceList.begin(), FHidDeviceList.end(), device) != FHidDeviceList.end())
            device->DeviceListChange();
    }
}

void THidDevices::HookHidDevice(THidDevice* HidDevice) {
    if (HidDevice == nullptr) return;
    if (HidDevice->FHidDevices != nullptr && HidDevice->FHidDevices != this)
        HidDevice->FHidDevices->UnhookHidDevice(HidDevice);
    if (std::find(FHidDeviceList.begin(), FHidDeviceList.end(), HidDevice) == FHidDeviceList.end())
        FHidDeviceList.push_back(HidDevice);
    HidDevice->FHidDevices = this;
}

void THidDevices::UnhookHidDevice(THidDevice* HidDevice) {
    if (HidDevice == nullptr) return;
    if (HidDevice->FHidDevices == this) HidDevice->FHidDevices = nullptr;
    FHidDeviceList.erase(std::remove(FHidDeviceList.begin(), FHidDeviceList.end(), HidDevice),
                         FHidDeviceList.end());
}

void THidDevices::DisconnectAll() {
    const std::vector<THidDevice*> devices = FHidDeviceList;
    for (THidDevice* device : devices)
        device->Disconnect();
}

void THidDevices::Loaded() {
    CheckHidDevices();
    if (FNumberOfHidDevices > 0 && OnDeviceChange) {
        auto handler = OnDeviceChange;
        handler(this);
    }
}

bool THidDevices::CheckDeviceChange(uint32_t Msg, uintptr_t WParam) {
    if (Msg != WM_DEVICECHANGE || (WParam & 0xFFFF) != DBT_DEVNODES_CHANGED) return false;
    const uint32_t before = FNumberOfHidDevices;
    // The device list may still settle right after the change; ten passes let it.
    for (int i = 0; i < 10; ++i)
        CheckHidDevices();
    if (FNumberOfHidDevices != before && OnDeviceChange) {
        auto handler = OnDeviceChange;
        handler(this);
        return true;
    }
    return false;
}

std::unique_ptr<hid::Handle> THidDevices::OpenNumber(uint32_t n) {
    if (n == 0 || n > FNumberOfHidDevices) throw EUSBException(hid_text::device_not_available(n));
    return hid::backend().open(hid_devices_state().HidDeviceName[n]);
}

namespace {
// One field of a device's attributes; 0 when the device cannot be opened or asked.
uint16_t attribute_of(std::unique_ptr<hid::Handle> handle, uint16_t hid::Attributes::*field) {
    const auto attributes = handle ? handle->attributes() : std::nullopt;
    return attributes ? (*attributes).*field : 0;
}
} // namespace

uint16_t THidDevices::GetVendorId(uint32_t n) {
    return attribute_of(OpenNumber(n), &hid::Attributes::vendor_id);
}

uint16_t THidDevices::GetProductId(uint32_t n) {
    return attribute_of(OpenNumber(n), &hid::Attributes::product_id);
}

uint16_t THidDevices::GetVersionNumber(uint32_t n) {
    return attribute_of(OpenNumber(n), &hid::Attributes::version_number);
}

std::string THidDevices::GetManufacturerString(uint32_t n) {
    auto handle = OpenNumber(n);
    return handle ? handle->manufacturer_string().value_or("") : std::string();
}

std::string THidDevices::GetProductString(uint32_t n) {
    auto handle = OpenNumber(n);
    return handle ? handle->product_string().value_or("") : std::string();
}

std::string THidDevices::GetSerialNumberString(uint32_t n) {
    auto handle = OpenNumber(n);
    return handle ? handle->serial_number_string().value_or("") : std::string();
}

std::string THidDevices::GetIndexedString(uint32_t n, int Index) {
    auto handle = OpenNumber(n);
    return handle ? handle->indexed_string(Index).value_or("") : std::string();
}

std::string THidDevices::GetDevicePath(uint32_t n) const {
    if (n == 0 || n > FNumberOfHidDevices) return {};
    return hid_devices_state().HidDeviceName[n];
}

THidDevice* THidDevices::GetAssociatedHidDevice(uint32_t n) const {
    const std::string path = GetDevicePath(n);
    // A closed device has an empty path: it is never the device behind a number.
    if (path.empty()) return nullptr;
    for (THidDevice* device : FHidDeviceList)
        if (device->DevicePath() == path) return device;
    return nullptr;
}

// ---- THidThread -------------------------------------------------------------

// The report on its way to the user-interface thread. abort is set by GoAway
// under the mutex; posted counts the reports handed over, delivered those whose
// handler has finished (or that were dropped after GoAway).
struct THidThread::Delivery {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> abort{false};
    uint64_t posted = 0;
    uint64_t delivered = 0;
    uint8_t FReportId = 0;
    THidData FData{};
    THidThreadDataEvent handler; // copied from the thread at Start
    hid::Handle* reading = nullptr; // the read thread's open handle, for GoAway to cancel its wait
};

THidThread::THidThread() : FDelivery(std::make_shared<Delivery>()) {}

THidThread::~THidThread() {
    GoAway();
    Join();
}

void THidThread::Start() {
    if (FThread.joinable()) return;
    FDelivery->handler = FOnHidData;
    // Opened here, not on the new thread: a report the device sends once Start has returned
    // (the answer to a first query, say) is queued for this handle even while the thread has
    // not run yet on a busy machine.
    if (!FDevicePath.empty()) FReadHandle = hid::backend().open(FDevicePath);
    FThread = std::thread([this] { Execute(); });
}

void THidThread::GoAway() {
    {
        std::lock_guard lock(FDelivery->mutex);
        FDelivery->abort = true;
        // The read waits for a report without a short timeout: end the wait now.
        if (FDelivery->reading) FDelivery->reading->cancel_read();
    }
    FDelivery->cv.notify_all();
}

void THidThread::Join() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void THidThread::Execute() {
    std::unique_ptr<hid::Handle> handle = std::move(FReadHandle);
    if (handle) {
        {
            std::lock_guard lock(FDelivery->mutex);
            FDelivery->reading = handle.get();
            if (FDelivery->abort) handle->cancel_read(); // GoAway came before the handle
        }
        while (!FDelivery->abort) {
            uint8_t buffer[9] = {};
            const int n = handle->read(buffer, sizeof buffer, HidReadTimeoutMs);
            if (n < 0) break; // device gone or read error: end silently
            if (n == 0) continue;
            if (FDelivery->abort) break;
            uint8_t report_id = 0;
            THidData data{};
            if (!hid::split_transfer(buffer, static_cast<size_t>(n), report_id, data)) continue;
            if (FOnHidData && FWake) Deliver(report_id, data);
        }
        std::lock_guard lock(FDelivery->mutex);
        FDelivery->reading = nullptr;
    }
    handle.reset();
}

// Read thread: stores the report, wakes the user-interface thread and waits until
// the handler has run there, or until GoAway (the user-interface thread may be
// waiting to join this thread).
void THidThread::Deliver(uint8_t ReportId, const THidData& Data) {
    Delivery& delivery = *FDelivery;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(delivery.mutex);
        if (delivery.abort) return;
        delivery.FReportId = ReportId;
        delivery.FData = Data;
        ticket = ++delivery.posted;
    }
    FWake();
    std::unique_lock lock(delivery.mutex);
    delivery.cv.wait(lock, [&] { return delivery.abort.load() || delivery.delivered >= ticket; });
}

void THidThread::DoOnHidData() {
    // The handler may destroy this object: keep the shared part alive and touch
    // only that afterwards.
    std::shared_ptr<Delivery> delivery = FDelivery;
    uint8_t report_id = 0;
    THidData data{};
    {
        std::lock_guard lock(delivery->mutex);
        if (delivery->abort || delivery->delivered >= delivery->posted) return; // nothing waiting
        report_id = delivery->FReportId;
        data = delivery->FData;
    }
    THidThreadDataEvent handler = delivery->handler;
    if (handler) handler(this, report_id, data);
    {
        std::lock_guard lock(delivery->mutex);
        delivery->delivered = delivery->posted;
    }
    delivery->cv.notify_all();
}

// ---- THidDevice -------------------------------------------------------------

THidDevice::THidDevice(QObject* Owner) : QObject(Owner) {}

THidDevice::~THidDevice() {
    // The owner is being torn down: its disconnect handler must not run any more.
    OnDisconnect = nullptr;
    OnHidData = nullptr;
    Disconnect();
    if (FHidDevices != nullptr) FHidDevices->UnhookHidDevice(this);
    for (THidDataPort* port : FHidDataPortList)
        port->FHidDevice = nullptr;
    FHidDataPortList.clear();
}

void THidDevice::SetHidDevices(THidDevices* Devices) {
    if (Devices == FHidDevices) return;
    if (FHidDevices != nullptr) FHidDevices->UnhookHidDevice(this);
    if (Devices != nullptr) Devices->HookHidDevice(this);
}

void THidDevice::Connect(uint16_t DeviceIndex) {
    Disconnect();
    if (FHidDevices == nullptr) return;
    if (DeviceIndex == 0 || DeviceIndex > FHidDevices->NumberOfHidDevices())
        throw EUSBException(hid_text::device_not_available(DeviceIndex));
    const std::string path = FHidDevices->GetDevicePath(DeviceIndex);
    FHandle = hid::backend().open(path);
    if (!FHandle) throw EUSBException(hid_text::could_not_connect(DeviceIndex));
    FDeviceIndex = DeviceIndex;
    FDevicePath = path;
    FReadThread = std::make_unique<THidThread>();
    FReadThread->SetOnHidData(
        [this](THidThread*, uint8_t ReportId, const THidData& Data) { NewHidData(ReportId, Data); });
    // Queued by name: the call carries no data, the report waits in the thread.
    FReadThread->SetWake([this] { QMetaObject::invokeMethod(this, "HidThreadData", Qt::QueuedConnection); });
    FReadThread->SetDevicePath(FDevicePath);
    FReadThread->Start();
    FConnected = true;
}

void THidDevice::Disconnect() {
    if (!FConnected) return;
    if (FReadThread) {
        // GoAway ends the read at once; a report waiting for this thread is dropped.
        FReadThread->GoAway();
        FReadThread->Join();
        FReadThread.reset();
    }
    FDevicePath.clear();
    FDeviceIndex = 0;
    FHandle.reset();
    FConnected = false;
    if (OnDisconnect) {
        auto handler = OnDisconnect;
        handler(this);
    }
}

bool THidDevice::SendData(uint8_t ReportId, const THidData& Data) {
    if (!FConnected || !FHandle) {
        USB_Error(this, hid_text::not_connected);
        return true;
    }
    uint8_t transfer[9];
    transfer[0] = ReportId;
    std::copy(Data.begin(), Data.end(), transfer + 1);
    const int written = FHandle->write(transfer, sizeof transfer);
    if (written < 0)
        USB_Error(this, hid_text::unable_to_write);
    else if (written < static_cast<int>(sizeof transfer))
        USB_Error(this, hid_text::unable_to_write_all);
    return true;
}

bool THidDevice::SendInt64(int64_t Data) {
    THidData bytes{};
    auto value = static_cast<uint64_t>(Data);
    for (int i = 7; i >= 0; --i) {
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return SendData(0, bytes);
}

void THidDevice::HidThreadData() {
    // A call posted by an earlier read thread finds nothing waiting in this one.
    if (FReadThread) FReadThread->DoOnHidData();
}

hid::Handle& THidDevice::RequireOpen() {
    if (!FConnected || !FHandle) throw EUSBException(hid_text::not_connected);
    return *FHandle;
}

uint16_t THidDevice::VendorID() {
    auto attributes = RequireOpen().attributes();
    return attributes ? attributes->vendor_id : 0;
}

uint16_t THidDevice::ProductID() {
    auto attributes = RequireOpen().attributes();
    return attributes ? attributes->product_id : 0;
}

uint16_t THidDevice::VersionNumber() {
    auto attributes = RequireOpen().attributes();
    return attributes ? attributes->version_number : 0;
}

std::string THidDevice::ManufacturerString() {
    return RequireOpen().manufacturer_string().value_or("");
}
std::string THidDevice::ProductString() {
    return RequireOpen().product_string().value_or("");
}
std::string THidDevice::SerialNumberString() {
    return RequireOpen().serial_number_string().value_or("");
}
std::string THidDevice::GetIndexedString(int Index) {
    return RequireOpen().indexed_string(Index).value_or("");
}

void THidDevice::HookHidDataPort(THidDataPort* Port) {
    if (Port == nullptr) return;
    if (Port->FHidDevice != nullptr && Port->FHidDevice != this) Port->FHidDevice->UnhookHidDataPort(Port);
    if (std::find(FHidDataPortList.begin(), FHidDataPortList.end(), Port) == FHidDataPortList.end())
        FHidDataPortList.push_back(Port);
    Port->FHidDevice = this;
}

void THidDevice::UnhookHidDataPort(THidDataPort* Port) {
    if (Port == nullptr) return;
    if (Port->FHidDevice == this) Port->FHidDevice = nullptr;
    FHidDataPortList.erase(std::remove(FHidDataPortList.begin(), FHidDataPortList.end(), Port),
                           FHidDataPortList.end());
}

void THidDevice::DeviceListChange() {
    if (!FConnected) return;
    if (FHidDevices != nullptr) {
        const unsigned count = FHidDevices->NumberOfHidDevices();
        for (unsigned n = 1; n <= count; ++n) {
            if (FHidDevices->GetDevicePath(n) == FDevicePath) {
                FDeviceIndex = static_cast<uint16_t>(n);
                return;
            }
        }
    }
    Disconnect();
}

void THidDevice::NewHidData(uint8_t ReportId, const THidData& Data) {
    if (OnHidData) {
        // The handler may destroy this device (its owner closing, say).
        QPointer<THidDevice> alive(this);
        auto handler = OnHidData;
        handler(this, ReportId, Data);
        if (alive.isNull()) return;
    }
    // A handler may unhook ports: index into the live list.
    for (size_t i = 0; i < FHidDataPortList.size(); ++i)
        FHidDataPortList[i]->NewHidData(Data);
}

// ---- THidDataPort -----------------------------------------------------------

THidDataPort::THidDataPort(QObject* Owner) : QObject(Owner) {}

THidDataPort::~THidDataPort() {
    if (FHidDevice != nullptr) FHidDevice->UnhookHidDataPort(this);
}

void THidDataPort::SetHidDevice(THidDevice* Device) {
    if (Device == FHidDevice) return;
    if (FHidDevice != nullptr) FHidDevice->UnhookHidDataPort(this);
    if (Device != nullptr) Device->HookHidDataPort(this);
}

bool THidDataPort::SendData() {
    if (FHidDevice == nullptr) throw EUSBException(hid_text::no_device_for_port);
    return FHidDevice->SendData(0, FData);
}

void THidDataPort::NewHidData(const THidData& Data) {
    if (!AcceptUSBData) return;
    FData = Data;
    if (OnHidData) {
        auto handler = OnHidData;
        handler(this);
    }
}

namespace {
// Big-endian read and write of count bytes starting at first.
uint64_t read_be(const THidData& data, size_t first, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = (value << 8) | data[first + i];
    return value;
}
void write_be(THidData& data, size_t first, size_t count, uint64_t value) {
    for (size_t i = count; i-- > 0;) {
        data[first + i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
}
} // namespace

int64_t THidDataPort::AsInt64() const {
    return static_cast<int64_t>(read_be(FData, 0, 8));
}
void THidDataPort::SetAsInt64(int64_t Value) {
    write_be(FData, 0, 8, static_cast<uint64_t>(Value));
}

int32_t THidDataPort::AsLongInt(int Index) const {
    if (Index < 0 || Index > 1) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(read_be(FData, 4 * static_cast<size_t>(Index), 4)));
}
void THidDataPort::SetAsLongInt(int Index, int32_t Value) {
    if (Index < 0 || Index > 1) return;
    write_be(FData, 4 * static_cast<size_t>(Index), 4, static_cast<uint32_t>(Value));
}

int16_t THidDataPort::AsSmallInt(int Index) const {
    if (Index < 0 || Index > 3) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(read_be(FData, 2 * static_cast<size_t>(Index), 2)));
}
void THidDataPort::SetAsSmallInt(int Index, int16_t Value) {
    if (Index < 0 || Index > 3) return;
    write_be(FData, 2 * static_cast<size_t>(Index), 2, static_cast<uint16_t>(Value));
}

int8_t THidDataPort::AsShortInt(int Index) const {
    if (Index < 0 || Index > 7) return 0;
    return static_cast<int8_t>(FData[static_cast<size_t>(Index)]);
}
void THidDataPort::SetAsShortInt(int Index, int8_t Value) {
    if (Index < 0 || Index > 7) return;
    FData[static_cast<size_t>(Index)] = static_cast<uint8_t>(Value);
}

uint8_t THidDataPort::AsByte(int Index) const {
    if (Index < 0 || Index > 7) return 0;
    return FData[static_cast<size_t>(Index)];
}
void THidDataPort::SetAsByte(int Index, uint8_t Value) {
    if (Index < 0 || Index > 7) return;
    FData[static_cast<size_t>(Index)] = Value;
}

bool THidDataPort::AsBit(int Index) const {
    if (Index < 0 || Index > 63) return false;
    return (FData[static_cast<size_t>(7 - Index / 8)] >> (Index % 8)) & 1;
}
void THidDataPort::SetAsBit(int Index, bool Value) {
    if (Index < 0 || Index > 63) return;
    uint8_t& byte = FData[static_cast<size_t>(7 - Index / 8)];
    const auto mask = static_cast<uint8_t>(1u << (Index % 8));
    byte = Value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}
