#pragma once
// The HID backend: the one way the HID component reaches the machine's HID
// devices. The real backend uses hidapi over hidraw and a udev monitor; tests and
// the box simulator install an in-process double (hid_backend_fake.h).
//
// Reports travel in the transfer framing of this system in both directions:
// byte 0 is the report id, then the data bytes (8 for the encoder box, so a
// transfer is 9 bytes). A backend whose platform leaves the report id out of
// input reports of devices without numbered reports puts a 0 in front.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hid {

// One HID interface as the enumeration finds it.
struct DeviceInfo {
    std::string path; // opaque, unique among the present interfaces ("/dev/hidraw3")
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t version_number = 0; // device release number, binary-coded decimal
    std::string manufacturer;    // UTF-8
    std::string product;         // UTF-8
    std::string serial_number;   // UTF-8
    uint16_t usage_page = 0;     // top-level collection, 0 when unknown
    uint16_t usage = 0;
};

// The identity record of an open device.
struct Attributes {
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t version_number = 0;
};

// An open device. Each handle belongs to one thread at a time; the read thread
// opens a handle of its own. Destroying the handle closes the device.
class Handle {
  public:
    virtual ~Handle() = default;
    // Reads one input report into buffer (report id first). Waits at most
    // timeout_ms milliseconds (0: do not wait; negative: until a report comes, the
    // device goes or cancel_read). Returns the number of bytes
    // stored, 0 when no report came in time, -1 on an error (device gone).
    virtual int read(uint8_t* buffer, size_t size, int timeout_ms) = 0;
    // Ends a read that waits on another thread: it returns 0 at once (a read that
    // has not begun yet returns 0 at once too, once). Any thread. Backends that
    // cannot interrupt a read do nothing; their read ends with its timeout.
    virtual void cancel_read() {}
    // Writes one output report (report id first), synchronously. Returns the
    // number of bytes written, or -1 on an error.
    virtual int write(const uint8_t* data, size_t size) = 0;
    // Identity of the open device; nullopt when the platform call fails.
    virtual std::optional<Attributes> attributes() = 0;
    // Texts of the open device (UTF-8); nullopt when the platform call fails.
    virtual std::optional<std::string> manufacturer_string() = 0;
    virtual std::optional<std::string> product_string() = 0;
    virtual std::optional<std::string> serial_number_string() = 0;
    virtual std::optional<std::string> indexed_string(int index) = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // The present HID interfaces in a stable order; nullopt when the platform
    // cannot list them.
    virtual std::optional<std::vector<DeviceInfo>> enumerate() = 0;
    // Opens the interface at path for reading and writing (shared with other
    // handles); nullptr on failure.
    virtual std::unique_ptr<Handle> open(const std::string& path) = 0;
    // Hot-plug watch, used on the user-interface thread: a file descriptor that
    // becomes readable when HID devices may have been added or removed, or -1
    // when the backend cannot watch.
    virtual int change_fd() = 0;
    // Reads the pending change notifications without blocking; true when at
    // least one of them concerned a HID device.
    virtual bool take_changes() = 0;
};

// The installed backend (the hidapi one unless a test or the simulator installed
// another). Safe to call from any thread.
Backend& backend();
// Installs a backend; nullptr restores the hidapi backend. The backend must
// outlive every handle it opened and every component that uses it; install it
// before the HID components are created.
void set_backend(Backend* replacement);
// The hidapi backend, created on first use.
Backend& hidapi_backend();

} // namespace hid
