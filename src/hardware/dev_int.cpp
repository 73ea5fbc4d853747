// The device connection window over its connection.

#include "hardware/dev_int.h"

#include "config/params.h"
#include "hardware/hal.h"
#include "messages/Signals.h"
#include "platform/platform.h"
#include "ui/language.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTimer>

// Lays a fixed-size window over a TDevConnection, which does the searching and linking; the window
// only shows its results and passes calls on. The controls are built before FormCreate runs,
// because that fills the list and the count from what the connection found. Picking a list line
// hands its text to the connection, and the lines that come back are appended to the list.
Tdev_int::Tdev_int(QWidget* parent) : QWidget(parent) {
    setObjectName("dev_int");
    setWindowTitle("Bluetooth devices");
    QFont font("Tahoma");
    font.setPixelSize(13);
    setFont(font);
    setFixedSize(280, 271);

    Label1 = new QLabel("Paired devices", this);
    Label1->setObjectName("Label1");
    // Wide enough for its caption; it ends where the count begins.
    Label1->setGeometry(8, 11, 130, 16);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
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
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] { ListBox1DblClick(ListBox1); });
    connect(B_OK, &QPushButton::clicked, this, [this] { ListBox1DblClick(B_OK); });
    connect(B_Cancel, &QPushButton::clicked, this, [this] { B_CancelClick(B_Cancel); });

    FormCreate();
}

Tdev_int::~Tdev_int() {
    FormDestroy();
}

// Each activation refreshes the captions and the count; the event still goes on to QWidget.
bool Tdev_int::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QWidget::event(event);
}

void Tdev_int::FormCreate() {
    // The constructor runs the whole search, so the list lines and components are ready once it
    // returns.
    connection = new TDevConnection(this);
    Timer1 = connection->Timer1;
    HidDevices1 = connection->HidDevices1;
    HidDevice1 = connection->HidDevice1;
    ListBox1->clear();
    for (const std::string& line : connection->list_lines())
        ListBox1->addItem(QString::fromStdString(line));
    // Bluetooth1 stays null when a Basic Encoder box is chosen or opening the USB box fails; the
    // field then keeps its initial "0".
    if (connection->Bluetooth1) Edit1->setText(QString::number(connection->created_paired_count()));
}

void Tdev_int::FormActivate() {
    SetAll(this);
    show_paired_count();
}

void Tdev_int::show_paired_count() {
    const int count = connection ? connection->paired_count() : -1;
    if (count >= 0) Edit1->setText(QString::number(count)); // no adapter: the field keeps its text
}

void Tdev_int::FormDestroy() {
    // The connection goes first: its hooks point into it.
    delete connection;
    // The three component pointers alias children deleted with the connection, so they are cleared
    // too. A repeated call then deletes nullptr, which does nothing.
    connection = nullptr;
    Timer1 = nullptr;
    HidDevices1 = nullptr;
    HidDevice1 = nullptr;
}

// This and the other forwarders need a live connection: they may run only between FormCreate and
// FormDestroy.
void Tdev_int::HidDevices1DeviceChange(QObject* Sender) {
    connection->HidDevices1DeviceChange(Sender);
}

void Tdev_int::USB_connect(QObject* Sender) {
    connection->USB_connect(Sender);
}

void Tdev_int::HidDevice1HidData(QObject* Sender, uint8_t ReportId, const THidData& Data) {
    connection->HidDevice1HidData(Sender, ReportId, Data);
}

void Tdev_int::init() {
    connection->init();
}

void Tdev_int::ListBox1DblClick(QObject* /*Sender*/) {
    QListWidgetItem* item = ListBox1->currentItem();
    // A current item can exist without being selected, so both are checked; otherwise OK does
    // nothing.
    if (!item || !item->isSelected()) return;
    // Two paired devices sharing the chosen name add two lines, and the link made last stays in
    // use.
    for (const std::string& line : connection->choose_bluetooth(item->text().toStdString()))
        ListBox1->addItem(QString::fromStdString(line));
}

void Tdev_int::Timer1Timer(QObject* Sender) {
    connection->Timer1Timer(Sender);
}

void Tdev_int::B_CancelClick(QObject* /*Sender*/) {
    // Only records the result: the window stays open and a link already chosen is kept.
    ModalResult = mrCancel;
}
