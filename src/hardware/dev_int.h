#pragma once
// The device connection window: finds the encoder box and opens the link to it.
// At creation it searches the USB HID devices for "USB_Vendor_ID" /
// "USB_Device_ID" and connects the match (the last one in enumeration order),
// lists the paired Bluetooth devices and creates the link (FreeGo2) to the one
// named as the "Bluetooth" parameter, and starts the link watcher. It follows
// USB devices being plugged in and out, decodes every report the USB box sends,
// sends the configuration query once a second while one is pending, and lets
// the user pick a Bluetooth device from the list by hand. It tells "Main_view"
// whether a box is present (WM_DEMO_MESSAGE: 0 present, 1 none).
//
// Created by the program entry right after the main window and shown at once;
// the control start-up calls init() and hides it when a Bluetooth link exists
// (get_FreeGo2() != nullptr). Every handler runs on the user-interface thread.

#include "hardware/dev_connection.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

// The window over a device connection (dev_connection.h), which does the work; the
// window lists the paired Bluetooth devices and lets the user pick one.
class Tdev_int : public QWidget {
    Q_OBJECT
  public:
    // Builds the controls, then runs FormCreate.
    explicit Tdev_int(QWidget* parent = nullptr);
    // Runs FormDestroy; the connection goes with the window.
    ~Tdev_int() override;

    // ---- Handlers -----------------------------------------------------------------
    // Creates the connection and shows its paired-device list.
    void FormCreate();
    // Captions from the language file, and the number of paired devices again.
    void FormActivate();
    void FormDestroy();
    // The connection's handlers (see dev_connection.h).
    void HidDevices1DeviceChange(QObject* Sender);
    void USB_connect(QObject* Sender);
    void HidDevice1HidData(QObject* Sender, uint8_t ReportId, const THidData& Data);
    void init();
    // Double click on the list, or B_OK: the selected line becomes "Bluetooth",
    // the device of that name gets a new link, the watcher is started.
    void ListBox1DblClick(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void B_CancelClick(QObject* Sender);

    // ---- Controls and components ----------------------------------------------------
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QPushButton* B_OK = nullptr;
    QPushButton* B_Cancel = nullptr;
    TDevConnection* connection = nullptr;
    // The connection's components, under the window's names.
    QTimer* Timer1 = nullptr;
    THidDevices* HidDevices1 = nullptr;
    THidDevice* HidDevice1 = nullptr;

    // The dialog result B_CancelClick sets (the window is never shown as a dialog).
    enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };
    TModalResult ModalResult = mrNone;

  protected:
    bool event(QEvent* event) override;

  private:
    void show_paired_count();
};
