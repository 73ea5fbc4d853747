#pragma once
// The device connection: finds the encoder box and opens the link to it, without a
// window (Qt Core only), so that the headless program runs with no widget. At
// creation it searches the USB HID devices for "USB_Vendor_ID" / "USB_Device_ID"
// and connects the match (the last one in enumeration order), lists the paired
// Bluetooth devices and creates the link (FreeGo2) to the one named as the
// "Bluetooth" parameter, and starts the link watcher. It follows USB devices being
// plugged in and out, decodes every report the USB box sends, sends the
// configuration query once a second while one is pending, and links a Bluetooth
// device chosen by name. It tells "Main_view" whether a box is present
// (WM_DEMO_MESSAGE: 0 present, 1 none).
//
// The device window (dev_int.h) shows one of these; the headless program creates
// one on its own. Every handler runs on the user-interface thread.

#include "hardware/HidDevices.h"
#include "hardware/bluez.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class QTimer;
class TBasicEncoderBox;
class TSerialDeviceWatch;

class TDevConnection : public QObject {
    Q_OBJECT
  public:
    // Runs FormCreate.
    explicit TDevConnection(QObject* parent = nullptr);
    // Runs FormDestroy; the HID components go with it.
    ~TDevConnection() override;

    // ---- Handlers -----------------------------------------------------------------
    void FormCreate();
    void FormDestroy();
    // Re-enumerates and connects the last device with the configured ids (USB_dev).
    void HidDevices1DeviceChange(QObject* Sender);
    // Connects the USB box found, or reports the Bluetooth state, to "Main_view".
    void USB_connect(QObject* Sender);
    // A report of the USB box: decoded into the stored counts or the box's flags.
    void HidDevice1HidData(QObject* Sender, uint8_t ReportId, const THidData& Data);
    // Start counts: Tel_RA := "RA_resolution" div 2, Tel_Dec := "Dec_resolution" div 2.
    void init();
    // The device of this name becomes "Bluetooth" and gets a new link; the watcher is
    // started. Returns the lines to add to the list shown ("telescope found" once
    // per paired device of that name).
    std::vector<std::string> choose_bluetooth(const std::string& name);
    // Every 1000 ms while on: the configuration query (USB, or over the link).
    void Timer1Timer(QObject* Sender);

    // The lines of the paired-device list as the creation left them: each paired
    // device's name, followed by "telescope found" after the configured one.
    const std::vector<std::string>& list_lines() const { return list_lines_; }
    // The number of paired devices now; -1 when it cannot be asked (no adapter) or
    // there is no Bluetooth component.
    int paired_count();
    // The number the creation found (0 when it could not ask).
    int created_paired_count() const { return created_paired_count_; }

    // ---- Components -------------------------------------------------------------------
    QTimer* Timer1 = nullptr;
    std::unique_ptr<TBluetooth> Bluetooth1;
    THidDevices* HidDevices1 = nullptr;
    THidDevice* HidDevice1 = nullptr;

  private:
    // When "Box_Type" chooses a Basic Encoder box: it is made the box in use and started
    // (no USB or Bluetooth box is searched then); true then, also when it cannot be made
    // (the reason is told).
    bool start_basic_box();
    std::shared_ptr<TBasicEncoderBox> basic_box_;
    // The udev watch of a serial box's device (none for TCP, or when udev cannot tell).
    std::unique_ptr<TSerialDeviceWatch> serial_watch_;
    // When `device` has the name in "Bluetooth": the link is made to it; true then.
    bool link_if_named(const TBtDevice& device);
    std::vector<std::string> list_lines_;
    int created_paired_count_ = 0;
};

// The text added to the paired-device list after the configured device.
inline constexpr const char* TELESCOPE_FOUND_TEXT = "telescope found";
