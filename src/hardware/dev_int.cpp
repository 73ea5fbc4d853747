// The device connection window.

#include "hardware/dev_int.h"

#include "config/params.h"
#include "hardware/hal.h"
#include "platform/platform.h"
#include "shell/Signals.h"
#include "ui/language.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace {

constexpr const char* TELESCOPE_FOUND = "telescope found";
constexpr const char* PROGRAM_TITLE = "Nebrulo";

// What the program's default error display does with an error that escapes a
// handler: show its text.
void show_error(const std::exception& error) {
    platform::message_box(error.what(), PROGRAM_TITLE);
}

} // namespace

Tdev_int::Tdev_int(QWidget* parent) : QWidget(parent) {
    setObjectName("dev_int");
    setWindowTitle("dev_int");
    QFont font("Tahoma");
    font.setPixelSize(13);
    setFont(font);
    setFixedSize(280, 271);

    Label1 = new QLabel("BT count", this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(88, 11, 50, 16);
    Edit1 = new QLineEdit("0", this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(144, 8, 57, 24);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(88, 48, 121, 97);
    B_OK = new QPushButton("OK", this);
    B_OK->setObjectName("B_OK");
    B_OK->setGeometry(190, 224, 75, 25);
    B_Cancel = new QPushButton("Cancel", this);
    B_Cancel->setObjectName("B_Cancel");
    B_Cancel->setGeometry(40, 224, 75, 25);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);

    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] { ListBox1DblClick(ListBox1); });
    connect(B_OK, &QPushButton::clicked, this, [this] { ListBox1DblClick(B_OK); });
    connect(B_Cancel, &QPushButton::clicked, this, [this] { B_CancelClick(B_Cancel); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });

    FormCreate();
}

Tdev_int::~Tdev_int() {
    FormDestroy();
}

bool Tdev_int::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QWidget::event(event);
}

void Tdev_int::FormCreate() {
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
    // The hardware layer reaches the box and this window's query timer through these.
    set_usb_sender(
        [this](uint8_t report_id, const THidReport& data) { HidDevice1->SendData(report_id, data); });
    set_query_timer_starter([this] {
        if (QThread::currentThread() == thread())
            Timer1->start();
        else
            QMetaObject::invokeMethod(
                this, [this] { Timer1->start(); }, Qt::QueuedConnection);
    });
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
    ListBox1->clear();
    bool found = false;
    try {
        Bluetooth1->SetEnabled(true);
        std::vector<TBtDevice> paired = Bluetooth1->PairedDevices();
        Edit1->setText(QString::number(paired.size()));
        for (const TBtDevice& device : paired) {
            ListBox1->addItem(QString::fromStdString(device.DeviceName));
            if (link_if_named(device)) found = true;
        }
    } catch (const std::exception&) {
        // No adapter, no BlueZ, or a bus error: the list stays as far as it got.
    }
    // 6.
    if (found) init_BTcheck();
}

bool Tdev_int::link_if_named(const TBtDevice& device) {
    if (device.DeviceName != Get_param("Bluetooth")) return false;
    ListBox1->addItem(TELESCOPE_FOUND);
    set_FreeGo2(Bluetooth1->CreateClientSocket(device, SERIAL_PORT_UUID, false));
    return true;
}

void Tdev_int::FormActivate() {
    SetAll(this);
    show_paired_count();
}

void Tdev_int::show_paired_count() {
    if (!Bluetooth1) return;
    try {
        Edit1->setText(QString::number(Bluetooth1->PairedDevices().size()));
    } catch (const std::exception&) {
        // No adapter: the field keeps its text.
    }
}

void Tdev_int::FormDestroy() {
    Timer1->stop();
    // The hooks point into this window: remove them before it goes.
    set_query_timer_starter(nullptr);
    set_usb_sender(nullptr);
    stop_BTcheck();
    if (HidDevice1) HidDevice1->OnHidData = nullptr;
    if (HidDevices1) HidDevices1->OnDeviceChange = nullptr;
}

void Tdev_int::HidDevices1DeviceChange(QObject* /*Sender*/) {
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

void Tdev_int::USB_connect(QObject* /*Sender*/) {
    dummy_select = true;
    if (USB_dev >= 1) {
        dummy_select = false;
        HidDevice1->Connect(static_cast<uint16_t>(USB_dev.load()));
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
    if (!link) {
        Signal("Main_view", WM_DEMO_MESSAGE, 1);
    } else if (link->Connected()) {
        Signal("Main_view", WM_DEMO_MESSAGE, 0);
        dummy_select = false;
    } else {
        Signal("Main_view", WM_DEMO_MESSAGE, 1);
    }
}

void Tdev_int::HidDevice1HidData(QObject* /*Sender*/, uint8_t /*ReportId*/, const THidData& Data) {
    HidData_decode(Data);
}

void Tdev_int::init() {
    Tel_RA = Get_iparam("RA_resolution") / 2;
    Tel_Dec = Get_iparam("Dec_resolution") / 2;
}

void Tdev_int::ListBox1DblClick(QObject* /*Sender*/) {
    QListWidgetItem* item = ListBox1->currentItem();
    if (!item || !item->isSelected()) return;
    Set_param("Bluetooth", item->text().toStdString(), "connect");
    if (!Bluetooth1) Bluetooth1 = create_bluetooth();
    try {
        for (const TBtDevice& device : Bluetooth1->PairedDevices())
            link_if_named(device);
    } catch (const std::exception&) {
        // No adapter: nothing to link to.
    }
    init_BTcheck();
}

void Tdev_int::Timer1Timer(QObject* /*Sender*/) {
    if (!config_query_tick()) Timer1->stop();
}

void Tdev_int::B_CancelClick(QObject* /*Sender*/) {
    ModalResult = mrCancel;
}
