// The watch of a Basic Encoder box's serial device through udev's tty events.

#include "hardware/serial_watch.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QThread>

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Turns udev's tty events into a callback that says when one configured serial device appears or
// goes. udev_tty_events() builds the libudev monitor; TSerialDeviceWatch puts its descriptor under
// a Qt socket notifier, and readiness runs receive(), which drains the source and hands each event
// to take(). There the event is matched against the configured path, the node that path last led
// to and the event's links. Without a source or an event loop no notifier exists, and events come
// in through take() alone.
bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The links of a udev device, from its DEVLINKS list.
std::vector<std::string> links_of(udev_device* device) {
    std::vector<std::string> links;
    for (udev_list_entry* e = udev_device_get_devlinks_list_entry(device); e != nullptr;
         e = udev_list_entry_get_next(e))
        if (const char* name = udev_list_entry_get_name(e)) links.emplace_back(name);
    return links;
}

} // namespace

SerialDeviceChange serial_device_change(const std::string& device, const std::string& resolved,
                                        const TTtyEvent& event) {
    // Two unknowns must not match each other: an event without a node would otherwise equal an
    // empty configured path.
    if (device.empty() || event.devnode.empty()) return SerialDeviceChange::none;
    const bool concerns =
        event.devnode == device || (!resolved.empty() && event.devnode == resolved) ||
        std::find(event.devlinks.begin(), event.devlinks.end(), device) != event.devlinks.end();
    if (!concerns) return SerialDeviceChange::none;
    if (event.action == "add") return SerialDeviceChange::appeared;
    if (event.action == "remove") return SerialDeviceChange::gone;
    return SerialDeviceChange::none;
}

std::string resolve_device_path(const std::string& path) {
    if (path.empty()) return "";
    // Given a null buffer, realpath allocates the result itself, so it is copied and then freed
    // here.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string result = real;
    std::free(real);
    return result;
}

bool udev_announces(const std::string& device) {
    const std::string resolved = resolve_device_path(device);
    // A box that is not plugged in can leave its path leading nowhere; the path is then judged as
    // written, so a watch can start before the device exists.
    const std::string path = resolved.empty() ? device : resolved;
    if (!starts_with(path, "/dev/")) return false;
    if (starts_with(path, "/dev/pts/") || path == "/dev/ptmx") return false;
    const std::string name = path.substr(path.rfind('/') + 1);
    return !starts_with(name, "rfcomm");
}

bool udev_running() {
    return ::access("/run/udev/control", F_OK) == 0;
}

namespace {

class TUdevTtyEvents final : public TTtyEventSource {
  public:
    // Takes over both references; the destructor releases the monitor before the context it was
    // made from.
    TUdevTtyEvents(udev* context, udev_monitor* monitor) : udev_(context), monitor_(monitor) {}
    ~TUdevTtyEvents() override {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }
    int fd() const override { return udev_monitor_get_fd(monitor_); }
    std::vector<TTtyEvent> take() override {
        std::vector<TTtyEvent> events;
        // The monitor's socket does not block: this takes what has arrived.
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            TTtyEvent event;
            if (const char* action = udev_device_get_action(device)) event.action = action;
            if (const char* node = udev_device_get_devnode(device)) event.devnode = node;
            event.devlinks = links_of(device);
            // The strings libudev returned belong to the device, so this release must come after
            // they have been copied into the event.
            udev_device_unref(device);
            events.push_back(std::move(event));
        }
        return events;
    }

  private:
    udev* udev_;
    udev_monitor* monitor_;
};

} // namespace

std::unique_ptr<TTtyEventSource> udev_tty_events() {
    if (!udev_running()) return nullptr;
    udev* context = udev_new();
    if (context == nullptr) return nullptr;
    // The "udev" source delivers events after the daemon has applied its rules, so an added
    // device's links exist by then. The filter is set before receiving is enabled, so that other
    // subsystems' events are not queued.
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor != nullptr) udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<TUdevTtyEvents>(context, monitor);
}

TSerialDeviceWatch::TSerialDeviceWatch(const std::string& device, TChanged changed)
    : TSerialDeviceWatch(device, std::move(changed), udev_announces(device) ? udev_tty_events() : nullptr) {}

TSerialDeviceWatch::TSerialDeviceWatch(std::string device, TChanged changed,
                                       std::unique_ptr<TTtyEventSource> source)
    : device_(std::move(device)), resolved_(resolve_device_path(device_)), changed_(std::move(changed)),
      source_(std::move(source)) {
    // The notifier needs an event loop on this thread.
    if (!source_ || QAbstractEventDispatcher::instance(QThread::currentThread()) == nullptr) return;
    notifier_ = std::make_unique<QSocketNotifier>(source_->fd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { receive(); });
}

TSerialDeviceWatch::~TSerialDeviceWatch() {
    notifier_.reset(); // before the source's descriptor goes
    source_.reset();
}

// On "add" the path is resolved again before comparing. Say /home/u/box links to /dev/ttyUSB0,
// absent at start, so resolved_ is "": when ttyUSB0 is added it becomes /dev/ttyUSB0 and the event
// matches. On "remove" the old value is kept, because the link may lead nowhere by then, and it
// still equals the event's node.
void TSerialDeviceWatch::take(const TTtyEvent& event) {
    // A link of the user's leads to the node again once udev has made the node's links.
    if (event.action == "add")
        if (std::string now = resolve_device_path(device_); !now.empty()) resolved_ = std::move(now);
    const SerialDeviceChange change = serial_device_change(device_, resolved_, event);
    if (change != SerialDeviceChange::none && changed_) changed_(change);
}

void TSerialDeviceWatch::receive() {
    for (const TTtyEvent& event : source_->take())
        take(event);
}
