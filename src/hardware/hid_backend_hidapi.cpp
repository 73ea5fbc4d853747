// The real HID backend: hidapi over hidraw for the devices, a udev monitor of
// the "hidraw" subsystem for hot-plug.

#include "astro/utf8.h"
#include "hardware/hid_backend.h"
#include "hardware/hid_read_wait.h"
#include "hardware/hid_report.h"

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <atomic>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

namespace hid {
namespace {

// hidapi texts are wide (UTF-32 on Linux); the component works in UTF-8.
std::string to_utf8(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (; *text != 0; ++text) {
        // A wchar_t is a whole UTF-32 code point here, not a byte:
        // NOLINTNEXTLINE(bugprone-signed-char-misuse)
        append_utf8(out, static_cast<uint32_t>(*text));
    }
    return out;
}

// Whether the hidraw node's device numbers its reports; hidraw then puts the
// report number in front of the data, otherwise it leaves it out.
bool hidraw_uses_report_ids(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
    if (node.rfind("hidraw", 0) != 0) return false;
    std::ifstream in("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return descriptor_uses_report_ids(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class HidapiHandle : public Handle {
  public:
    // Reports are read from a descriptor of the node's own, which cancel_read can wake
    // (hidapi's read can only end with its timeout); hidraw gives every open descriptor
    // each report. Where the node cannot be opened again, hidapi reads.
    HidapiHandle(hid_device* device, bool numbered, const std::string& path)
        : device_(device), numbered_(numbered), wait_(path) {}
    ~HidapiHandle() override { hid_close(device_); }

    int read(uint8_t* buffer, size_t size, int timeout_ms) override {
        if (size == 0) return 0;
        if (numbered_) return read_report(buffer, size, timeout_ms);
        // Unnumbered reports arrive without their id: the transfer framing wants a 0 first.
        buffer[0] = 0;
        if (size == 1) return 1;
        const int n = read_report(buffer + 1, size - 1, timeout_ms);
        return n > 0 ? n + 1 : n;
    }

    void cancel_read() override { wait_.cancel(); }

    int write(const uint8_t* data, size_t size) override { return hid_write(device_, data, size); }

    std::optional<Attributes> attributes() override {
        hid_device_info* info = hid_get_device_info(device_);
        if (info == nullptr) return std::nullopt;
        return Attributes{info->vendor_id, info->product_id, info->release_number};
    }

    std::optional<std::string> manufacturer_string() override {
        return text([this](wchar_t* b, size_t n) { return hid_get_manufacturer_string(device_, b, n); });
    }
    std::optional<std::string> product_string() override {
        return text([this](wchar_t* b, size_t n) { return hid_get_product_string(device_, b, n); });
    }
    std::optional<std::string> serial_number_string() override {
        return text([this](wchar_t* b, size_t n) { return hid_get_serial_number_string(device_, b, n); });
    }
    std::optional<std::string> indexed_string(int index) override {
        return text(
            [this, index](wchar_t* b, size_t n) { return hid_get_indexed_string(device_, index, b, n); });
    }

  private:
    int read_report(uint8_t* buffer, size_t size, int timeout_ms) {
        if (wait_.valid()) return wait_.read(buffer, size, timeout_ms);
        // hidapi cannot be woken: a wait without end becomes one of a second at a time.
        return hid_read_timeout(device_, buffer, size, timeout_ms < 0 ? 1000 : timeout_ms);
    }

    template <typename Query> std::optional<std::string> text(Query query) {
        wchar_t buffer[256] = {};
        if (query(buffer, std::size(buffer)) != 0) return std::nullopt;
        buffer[std::size(buffer) - 1] = 0;
        return to_utf8(buffer);
    }

    hid_device* device_;
    bool numbered_;
    TReadWait wait_;
};

class HidapiBackend : public Backend {
  public:
    HidapiBackend() { initialised_ = hid_init() == 0; }
    ~HidapiBackend() override {
        if (monitor_ != nullptr) udev_monitor_unref(monitor_);
        if (udev_ != nullptr) udev_unref(udev_);
        hid_exit();
    }

    std::optional<std::vector<DeviceInfo>> enumerate() override {
        if (!initialised_) return std::nullopt;
        std::lock_guard lock(enumerate_mutex_);
        hid_device_info* list = hid_enumerate(0, 0);
        std::vector<DeviceInfo> devices;
        std::set<std::string> seen;
        for (hid_device_info* d = list; d != nullptr; d = d->next) {
            if (d->path == nullptr) continue;
            // hidraw lists one node per device; keep one entry per path.
            if (!seen.insert(d->path).second) continue;
            DeviceInfo info;
            info.path = d->path;
            info.vendor_id = d->vendor_id;
            info.product_id = d->product_id;
            info.version_number = d->release_number;
            info.manufacturer = to_utf8(d->manufacturer_string);
            info.product = to_utf8(d->product_string);
            info.serial_number = to_utf8(d->serial_number);
            info.usage_page = d->usage_page;
            info.usage = d->usage;
            devices.push_back(std::move(info));
        }
        hid_free_enumeration(list);
        return devices;
    }

    std::unique_ptr<Handle> open(const std::string& path) override {
        if (!initialised_) return nullptr;
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) return nullptr;
        return std::make_unique<HidapiHandle>(device, hidraw_uses_report_ids(path), path);
    }

    int change_fd() override {
        if (monitor_ == nullptr && !monitor_failed_) {
            udev_ = udev_new();
            if (udev_ != nullptr) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
            if (monitor_ != nullptr &&
                (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
                 udev_monitor_enable_receiving(monitor_) < 0)) {
                udev_monitor_unref(monitor_);
                monitor_ = nullptr;
            }
            monitor_failed_ = monitor_ == nullptr;
        }
        return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1;
    }

    bool take_changes() override {
        if (monitor_ == nullptr) return false;
        bool any = false;
        // The monitor socket does not block: this drains what has arrived.
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            any = true;
            udev_device_unref(device);
        }
        return any;
    }

  private:
    bool initialised_ = false;
    std::mutex enumerate_mutex_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    bool monitor_failed_ = false;
};

std::atomic<Backend*> installed{nullptr};

} // namespace

Backend& hidapi_backend() {
    static HidapiBackend backend;
    return backend;
}

Backend& backend() {
    Backend* b = installed.load();
    return b != nullptr ? *b : hidapi_backend();
}

void set_backend(Backend* replacement) {
    installed.store(replacement);
}

} // namespace hid
