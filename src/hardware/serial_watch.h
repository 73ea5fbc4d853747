#pragma once
// The watch of a Basic Encoder box's serial device: udev's tty events, taken on the
// user-interface thread (a udev monitor's descriptor under a socket notifier, as the HID
// layer watches hidraw), tell when the device "Box_Device" names appears or goes, so that
// the box is opened at once when it is plugged in and told gone at once when it is pulled.
//
// udev does not announce every device a box may sit on: a pseudo-terminal (the
// simulator's face, tests) has no udev device, and a /dev/rfcomm* node made by
// `rfcomm bind` stays while the Bluetooth box behind it comes and goes. For those, and
// when udev does not run (no /run/udev/control, as in a container), nothing is watched
// and the box keeps its own slow check: it tries to open the device again every second.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

// One event of udev's "tty" subsystem: its action ("add", "remove", "change", ...), the
// device node and the symbolic links udev made for it (/dev/serial/by-id/..., listed on
// removal too, when they are gone already).
struct TTtyEvent {
    std::string action;
    std::string devnode;
    std::vector<std::string> devlinks;
};

enum class SerialDeviceChange { none, appeared, gone };

// What an event means for the configured device path `device`: it concerns the device
// when its node is the path, when the path is one of the event's links, or when the path
// led to the node when last resolved (`resolved`, "" when unknown: a link of the user's
// own that is gone with the device). "add" is appeared, "remove" gone, the rest none.
SerialDeviceChange serial_device_change(const std::string& device, const std::string& resolved,
                                        const TTtyEvent& event);
// The path with every symbolic link followed (realpath); "" when it leads nowhere.
std::string resolve_device_path(const std::string& path);
// The device at this path comes and goes with udev events: a path under /dev/ (after its
// links are followed, where they lead anywhere) that is no pseudo-terminal (/dev/pts/*,
// /dev/ptmx) and no /dev/rfcomm*.
bool udev_announces(const std::string& device);
// udev runs on this machine (its daemon's control socket exists).
bool udev_running();

// Where the tty events come from: a descriptor that becomes readable when events have
// arrived, and the events themselves (taken without waiting).
class TTtyEventSource {
  public:
    virtual ~TTtyEventSource() = default;
    virtual int fd() const = 0;
    virtual std::vector<TTtyEvent> take() = 0;
};
// udev's monitor of the "tty" subsystem; nullptr when udev does not run or the monitor
// cannot be opened.
std::unique_ptr<TTtyEventSource> udev_tty_events();

class TSerialDeviceWatch {
  public:
    using TChanged = std::function<void(SerialDeviceChange)>;

    // Watches `device` on the calling (user-interface) thread's event loop and calls
    // `changed` there for every event that concerns it: udev's events when it runs, the
    // device is one it announces and the thread has an event loop; otherwise nothing is
    // watched (watching() false) and events come only through take().
    TSerialDeviceWatch(const std::string& device, TChanged changed);
    // The same on events from `source` (tests); nullptr: none.
    TSerialDeviceWatch(std::string device, TChanged changed, std::unique_ptr<TTtyEventSource> source);
    ~TSerialDeviceWatch();
    TSerialDeviceWatch(const TSerialDeviceWatch&) = delete;
    TSerialDeviceWatch& operator=(const TSerialDeviceWatch&) = delete;

    // The device's comings and goings are told by the events (the box need not look by itself).
    bool watching() const { return notifier_ != nullptr; }
    // One tty event: `changed` is called when it concerns the device.
    void take(const TTtyEvent& event);

  private:
    void receive(); // takes what the source has

    const std::string device_;
    std::string resolved_; // where the device path led when last resolved
    TChanged changed_;
    std::unique_ptr<TTtyEventSource> source_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
