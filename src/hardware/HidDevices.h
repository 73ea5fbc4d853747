#pragma once
// The USB HID layer: THidDevices finds the HID interfaces present and watches for
// devices being plugged in or removed; THidDevice opens one of them by number,
// receives its input reports on a read thread of its own (THidThread) and hands
// each report synchronously to the user-interface thread; THidDataPort offers
// typed views of the 8 data bytes. Every report is a report id plus 8 data bytes
// (9 bytes per transfer).
//
// Ownership: the components are QObjects; the owner given to a constructor
// destroys them. Enumeration, queries, Connect, Disconnect and SendData run on
// the user-interface thread (the thread the objects live on), and so does every
// OnHidData handler.

#include "hardware/hid_backend.h"

#include <QObject>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class THidDevices;
class THidDevice;
class THidThread;
class THidDataPort;

// The data bytes d0 to d7 of one report.
using THidData = std::array<uint8_t, 8>;
// Called for every received report: (sender, report id, data bytes).
using THidDataEvent = std::function<void(QObject* Sender, uint8_t ReportId, const THidData& Data)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;

// Raised by the HID component with one of the fixed texts below.
class EUSBException : public std::runtime_error {
  public:
    explicit EUSBException(const std::string& Msg) : std::runtime_error(Msg) {}
};

namespace hid_text {
// "Device " n " is not available." and "Could not connect to device " n (n in decimal).
std::string device_not_available(unsigned n);
std::string could_not_connect(unsigned n);
inline constexpr const char* not_connected = "The USB device is not connected.";
inline constexpr const char* unable_to_write = "Unable to write to the USB device.";
inline constexpr const char* unable_to_write_all = "Unable to write all bytes to the USB device.";
inline constexpr const char* no_device_for_port = "There is no THidDevice connected to the THidDataPort.";
inline constexpr const char* error_caption = "USB Error";
} // namespace hid_text

// The device-change message as the watch delivers it: message number and the
// event code in the low 16 bits of the first parameter.
constexpr uint32_t WM_DEVICECHANGE = 537;
constexpr uint32_t DBT_DEVNODES_CHANGED = 7;

// At most this many interface paths are kept by one enumeration.
constexpr unsigned MaxHidDevices = 127;
// Read timeout of the read thread, milliseconds: none (negative). The thread blocks
// until a report comes and wakes for nothing else; GoAway cancels the wait at once
// (the hidraw backend waits on the node and an event descriptor, the in-process
// backend on its condition).
constexpr int HidReadTimeoutMs = -1;

// Enumerates the present HID interfaces into the module's path table.
// Returns false (count untouched) when the platform cannot list them.
bool FindKnownHidDevices(uint32_t& NumberOfDevices);

// Module state shared by every THidDevices: the paths of the last enumeration,
// indexed 1 to 127 (entry 0 unused). Entries above the count keep older paths.
struct HidDevicesState {
    std::array<std::string, MaxHidDevices + 1> HidDeviceName;
};
HidDevicesState& hid_devices_state();
// Tests: start from a fresh module state.
void reset_hid_devices_state();

class THidDevices : public QObject {
    Q_OBJECT
  public:
    // Count 0, empty device list; joins the program's device-change watch (the HID
    // backend's hot-plug descriptor, watched on this thread's event loop).
    explicit THidDevices(QObject* Owner = nullptr);
    // Stops the watch and clears the back link of every hooked device.
    ~THidDevices() override;

    // Called after a device change that changed the number of devices.
    TNotifyEvent OnDeviceChange;
    std::string About;

    uint16_t NumberOfHidDevices() const { return static_cast<uint16_t>(FNumberOfHidDevices); }
    // Re-enumerates, then calls DeviceListChange of every hooked device in list order.
    void CheckHidDevices();
    void HookHidDevice(THidDevice* HidDevice);
    void UnhookHidDevice(THidDevice* HidDevice);
    void DisconnectAll();
    // After loading from a form: CheckHidDevices, then OnDeviceChange when devices were found.
    void Loaded();

    // The device-change hook: on WM_DEVICECHANGE with DBT_DEVNODES_CHANGED in the low
    // 16 bits of WParam re-enumerates ten times and raises OnDeviceChange when the
    // count changed (then returns true: handled). Every other message: false.
    bool CheckDeviceChange(uint32_t Msg, uintptr_t WParam);

    // Queries by device number n (1-based). A number of 0 or above the count raises
    // EUSBException "Device n is not available."; a failed platform call gives 0 or "".
    uint16_t GetVendorId(uint32_t n);
    uint16_t GetProductId(uint32_t n);
    uint16_t GetVersionNumber(uint32_t n);
    std::string GetManufacturerString(uint32_t n);
    std::string GetProductString(uint32_t n);
    std::string GetSerialNumberString(uint32_t n);
    std::string GetIndexedString(uint32_t n, int Index);
    // "" when n is 0 or above the count.
    std::string GetDevicePath(uint32_t n) const;
    // The hooked device whose path equals GetDevicePath(n), or nullptr.
    THidDevice* GetAssociatedHidDevice(uint32_t n) const;

    const std::vector<THidDevice*>& HidDeviceList() const { return FHidDeviceList; }

  private:
    std::unique_ptr<hid::Handle> OpenNumber(uint32_t n);

    uint32_t FNumberOfHidDevices = 0;
    std::vector<THidDevice*> FHidDeviceList;
};

// The read thread of one open device. It opens its own handle, reads with a short
// timeout and hands each report to the user-interface thread, waiting until the
// handler has run there (or until GoAway, so that a reader waiting on a busy
// user-interface thread never blocks a Disconnect).
//
// Hand-off: the thread stores the report (FReportId, FData) under its own lock and
// calls the wake function, which posts a call to the user-interface thread; that
// call runs DoOnHidData there, which runs the handler and releases the reader.
class THidThread {
  public:
    using THidThreadDataEvent =
        std::function<void(THidThread* Sender, uint8_t ReportId, const THidData& Data)>;

    THidThread();
    // Requests the end and waits for the thread (at most about one read timeout).
    ~THidThread();

    void SetDevicePath(const std::string& Path) { FDevicePath = Path; }
    const std::string& DevicePath() const { return FDevicePath; }
    void SetOnHidData(THidThreadDataEvent Handler) { FOnHidData = std::move(Handler); }
    // Called on the read thread for every report; must arrange that DoOnHidData
    // runs on the user-interface thread soon, without blocking. Set before Start.
    void SetWake(std::function<void()> Wake) { FWake = std::move(Wake); }
    // Opens the device for reading (on the calling thread) and starts Execute on a
    // thread of its own.
    void Start();
    // Requests the end: the loop stops after the read in progress (at most one read
    // timeout), and no handler runs after GoAway returned. User-interface thread.
    void GoAway();
    // Waits until the thread has ended. Call after GoAway.
    void Join();
    // User-interface thread: runs the handler for the report waiting to be
    // delivered, if any, and releases the read thread. The handler may destroy
    // this object (a Disconnect); nothing of it is touched after the handler.
    void DoOnHidData();

  private:
    struct Delivery; // the report waiting for the user-interface thread
    void Execute();
    void Deliver(uint8_t ReportId, const THidData& Data);

    THidThreadDataEvent FOnHidData;
    std::function<void()> FWake;
    std::string FDevicePath;
    std::unique_ptr<hid::Handle> FReadHandle; // opened by Start, taken by Execute
    std::shared_ptr<Delivery> FDelivery;
    std::thread FThread;
};

class THidDevice : public QObject {
    Q_OBJECT
  public:
    explicit THidDevice(QObject* Owner = nullptr);
    // Disconnects, unhooks and clears the back link of every hooked port.
    ~THidDevice() override;

    TNotifyEvent OnDisconnect;
    THidDataEvent OnHidData;
    std::string About;

    // The enumerator: assigning unhooks from the previous one and hooks to the new one.
    THidDevices* HidDevices() const { return FHidDevices; }
    void SetHidDevices(THidDevices* Devices);

    // Closes first; then opens device number DeviceIndex of the enumerator and
    // starts its read thread. Not hooked: does nothing. Raises EUSBException
    // "Device n is not available." or "Could not connect to device n".
    virtual void Connect(uint16_t DeviceIndex);
    virtual void Disconnect();
    // Writes report id and the 8 bytes. Failures are shown in a message box
    // captioned "USB Error" after disconnecting; the result is always true.
    virtual bool SendData(uint8_t ReportId, const THidData& Data);
    // Sends the 8 bytes of Data, most significant first, with report id 0.
    virtual bool SendInt64(int64_t Data);

    bool Connected() const { return FConnected; }
    uint16_t DeviceIndex() const { return FDeviceIndex; }
    const std::string& DevicePath() const { return FDevicePath; }
    hid::Handle* Handle() const { return FHandle.get(); }

    // Values of the open device; EUSBException "The USB device is not connected."
    // when closed; 0 or "" when the platform call fails.
    uint16_t VendorID();
    uint16_t ProductID();
    uint16_t VersionNumber();
    std::string ManufacturerString();
    std::string ProductString();
    std::string SerialNumberString();
    std::string GetIndexedString(int Index);

    void HookHidDataPort(THidDataPort* Port);
    void UnhookHidDataPort(THidDataPort* Port);

    // After every re-enumeration: follows the own path to its new number, or
    // disconnects when the path is gone.
    void DeviceListChange();
    // A report, on the user-interface thread: OnHidData, then every hooked port.
    void NewHidData(uint8_t ReportId, const THidData& Data);

  private slots:
    // Posted by the read thread (by name, so that the report itself travels under
    // the read thread's lock): delivers the report waiting there.
    void HidThreadData();

  private:
    friend class THidDevices;
    hid::Handle& RequireOpen();

    THidDevices* FHidDevices = nullptr;
    std::vector<THidDataPort*> FHidDataPortList;
    bool FConnected = false;
    uint16_t FDeviceIndex = 0;
    std::unique_ptr<THidThread> FReadThread;
    std::string FDevicePath;
    std::unique_ptr<hid::Handle> FHandle;
};

class THidDataPort : public QObject {
    Q_OBJECT
  public:
    explicit THidDataPort(QObject* Owner = nullptr);
    ~THidDataPort() override;

    TNotifyEvent OnHidData;
    std::string About;
    bool AcceptUSBData = true;

    THidDevice* HidDevice() const { return FHidDevice; }
    void SetHidDevice(THidDevice* Device);

    const THidData& AsHidData() const { return FData; }
    void SetAsHidData(const THidData& Data) { FData = Data; }

    // Sends the 8 bytes through the device (report id 0); EUSBException
    // "There is no THidDevice connected to the THidDataPort." without a device.
    virtual bool SendData();
    // Called by the device for every report.
    void NewHidData(const THidData& Data);

    // Typed views, most significant byte first. An index out of range reads as 0
    // (false) and writes nothing.
    int64_t AsInt64() const;
    void SetAsInt64(int64_t Value);
    int32_t AsLongInt(int Index) const; // 0..1: d(4i)..d(4i+3)
    void SetAsLongInt(int Index, int32_t Value);
    int16_t AsSmallInt(int Index) const; // 0..3: d(2i), d(2i+1)
    void SetAsSmallInt(int Index, int16_t Value);
    int8_t AsShortInt(int Index) const; // 0..7: d(i)
    void SetAsShortInt(int Index, int8_t Value);
    uint8_t AsByte(int Index) const; // 0..7: d(i)
    void SetAsByte(int Index, uint8_t Value);
    bool AsBit(int Index) const; // 0..63: bit (i mod 8) of d(7 - i div 8)
    void SetAsBit(int Index, bool Value);

  private:
    friend class THidDevice;
    THidData FData{};
    THidDevice* FHidDevice = nullptr;
};
