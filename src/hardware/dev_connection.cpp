// The device connection, without a window.

#include "hardware/dev_connection.h"

#include "config/params.h"
#include "hardware/basic_encoder_box.h"
#include "hardware/encoder_box.h"
#include "hardware/hal.h"
#include "hardware/serial_watch.h"
#include "messages/Signals.h"
#include "platform/platform.h"

#include <QThread>
#include <QTimer>

namespace {

constexpr const char* PROGRAM_TITLE = "Nebrulo";

// What the program's default error display does with an error that escapes a
// handler: show its text.
void show_error(const std::exception& error) {
    platform::message_box(error.what(), PROGRAM_TITLE);
}

} // namespace

TDevConnection::TDevConnection(QObject* parent) : QObject(parent) {
    setObjectName("dev_connection");
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
    FormCreate();
}

TDevConnection::~TDevConnection() {
    FormDestroy();
}

void TDevConnection::FormCreate() {
    // 1, 2: the HID components and the USB search.
    HidDevices1 = new THidDevices(this);
    HidDevice1 = new THidDevice(this);
    HidDevice1->SetHidDevices(HidDevices1);
    HidDevices1->OnDeviceChange = [this](QObject* Sender) {
        try {
            HidDevices1DeviceChange(Sender);
        } catch (const std::exception& error) {
            show_error(error);
        }
    };
    // The hardware layer reaches the box and the query timer through these.
    set_usb_sender(
        [this](uint8_t report_id, const THidReport& data) { HidDevice1->SendData(report_id, data); });
    set_query_timer_starter([this] {
        if (QThread::currentThread() == thread())
            Timer1->start();
        else
            QMetaObject::invokeMethod(
                this, [this] { Timer1->start(); }, Qt::QueuedConnection);
    });
    if (start_basic_box()) return;
    try {
        HidDevices1DeviceChange(HidDevices1);
    } catch (const std::exception& error) {
        // A USB box that cannot be opened ends the creation here, as an error
        // escaping the creation handler does: no Bluetooth search.
        show_error(error);
        return;
    }
    // 3.
    dummy_select = true;
    // 4, 5: the Bluetooth component and the paired devices.
    Bluetooth1 = create_bluetooth();
    list_lines_.clear();
    bool found = false;
    try {
        Bluetooth1->SetEnabled(true);
        std::vector<TBtDevice> paired = Bluetooth1->PairedDevices();
        created_paired_count_ = static_cast<int>(paired.size());
        for (const TBtDevice& device : paired) {
            list_lines_.push_back(device.DeviceName);
            if (link_if_named(device)) {
                list_lines_.push_back(TELESCOPE_FOUND_TEXT);
                found = true;
            }
        }
    } catch (const std::exception&) {
        // No adapter, no BlueZ, or a bus error: the list stays as far as it got.
    }
    // 6.
    if (found) init_BTcheck();
}

bool TDevConnection::start_basic_box() {
    const TBoxChoice choice = box_choice();
    if (!choice.basic) return false;
    dummy_select = true;
    std::string error;
    basic_box_ = make_basic_encoder_box(choice, error);
    if (!basic_box_) {
        Signal("Main_view", WM_DEMO_MESSAGE, 1);
        platform::message_box("The Basic Encoder box cannot be used: " + error + ".", PROGRAM_TITLE);
        return true;
    }
    // It does none of the exchange and reversals itself: the reading does them all.
    hw_configured = hw_enc_swap = hw_ra_enc_ccw = hw_de_enc_ccw = false;
    hal_module.position_received = false;
    set_encoder_box(basic_box_);
    if (choice.kind == BoxKind::basic_serial) {
        // udev tells when the device appears or goes; where it cannot (a pseudo-terminal,
        // /dev/rfcomm*, no udev) the box looks again every second by itself.
        std::weak_ptr<TBasicEncoderBox> box = basic_box_;
        serial_watch_ = std::make_unique<TSerialDeviceWatch>(choice.device, [box](SerialDeviceChange change) {
            if (const std::shared_ptr<TBasicEncoderBox> b = box.lock())
                change == SerialDeviceChange::gone ? b->device_gone() : b->device_appeared();
        });
        basic_box_->set_device_watched(serial_watch_->watching());
    }
    basic_box_->start();
    return true;
}

bool TDevConnection::link_if_named(const TBtDevice& device) {
    if (device.DeviceName != Get_param("Bluetooth")) return false;
    set_FreeGo2(Bluetooth1->CreateClientSocket(device, SERIAL_PORT_UUID, false));
    return true;
}

int TDevConnection::paired_count() {
    if (!Bluetooth1) return -1;
    try {
        return static_cast<int>(Bluetooth1->PairedDevices().size());
    } catch (const std::exception&) {
        return -1; // no adapter
    }
}

void TDevConnection::FormDestroy() {
    Timer1->stop();
    // The hooks point into this object: remove them before it goes.
    set_query_timer_starter(nullptr);
    set_usb_sender(nullptr);
    stop_BTcheck();
    serial_watch_.reset();
    if (basic_box_) {
        basic_box_->stop();
        set_encoder_box(nullptr);
        basic_box_.reset();
    }
    if (HidDevice1) HidDevice1->OnHidData = nullptr;
    if (HidDevices1) HidDevices1->OnDeviceChange = nullptr;
}

void TDevConnection::HidDevices1DeviceChange(QObject* /*Sender*/) {
    if (basic_box_) return; // the Basic Encoder box is the box
    HidDevices1->CheckHidDevices();
    const uint32_t count = HidDevices1->NumberOfHidDevices();
    USB_dev = 0;
    const int32_t vendor = Get_iparam("USB_Vendor_ID");
    const int32_t product = Get_iparam("USB_Device_ID");
    for (uint32_t n = 1; n <= count; ++n) {
        try {
            if (vendor != 0 && product != 0 && HidDevices1->GetVendorId(n) == vendor &&
                HidDevices1->GetProductId(n) == product)
                USB_dev = static_cast<int32_t>(n);
        } catch (const EUSBException&) {
            // This device cannot be asked: go on with the next one.
        }
    }
    USB_connect(HidDevices1);
}

void TDevConnection::USB_connect(QObject* /*Sender*/) {
    dummy_select = true;
    if (USB_dev >= 1) {
        dummy_select = false;
        hal_module.position_received = false; // until this box reports its counts
        HidDevice1->Connect(static_cast<uint16_t>(USB_dev.load()));
        set_usb_box_device(HidDevices1->GetDevicePath(static_cast<uint32_t>(USB_dev.load())));
        HidDevice1->OnHidData = [this](QObject* Sender, uint8_t ReportId, const THidData& Data) {
            HidDevice1HidData(Sender, ReportId, Data);
        };
        Signal("Main_view", WM_DEMO_MESSAGE, 0);
        // What the box already exchanges and reverses decides what ReadPos does in
        // software: ask at once (not a timer period later, and not only when the
        // setup wizard opens); the timer asks again until the box answers.
        start_config_query();
        config_query_tick();
        return;
    }
    std::shared_ptr<TBtLink> link = get_FreeGo2();
    if (link && link->Connected()) {
        Signal("Main_view", WM_DEMO_MESSAGE, 0);
        dummy_select = false;
    } else {
        Signal("Main_view", WM_DEMO_MESSAGE, 1);
    }
}

void TDevConnection::HidDevice1HidData(QObject* /*Sender*/, uint8_t /*ReportId*/, const THidData& Data) {
    HidData_decode(Data);
}

void TDevConnection::init() {
    Tel_RA = Get_iparam("RA_resolution") / 2;
    Tel_Dec = Get_iparam("Dec_resolution") / 2;
}

std::vector<std::string> TDevConnection::choose_bluetooth(const std::string& name) {
    Set_param("Bluetooth", name, "connect");
    if (!Bluetooth1) Bluetooth1 = create_bluetooth();
    std::vector<std::string> added;
    try {
        for (const TBtDevice& device : Bluetooth1->PairedDevices())
            if (link_if_named(device)) added.push_back(TELESCOPE_FOUND_TEXT);
    } catch (const std::exception&) {
        // No adapter: nothing to link to.
    }
    init_BTcheck();
    return added;
}

void TDevConnection::Timer1Timer(QObject* /*Sender*/) {
    if (!config_query_tick()) Timer1->stop();
}
