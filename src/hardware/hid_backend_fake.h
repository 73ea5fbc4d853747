#pragma once
// An in-process HID backend for tests and the box simulator: devices are plugged
// and unplugged by calls, input reports are injected, output reports are captured
// (or answered by a write handler). All members are safe to call from any thread.
//
// Like hidraw, every open handle has its own input queue: an injected report goes
// to every handle open on that device at that moment; a queue holds at most 64
// reports, further ones are dropped until it is read. Unplugging a device makes
// reads and writes on its open handles fail.
//
// Plugging a simulated device in (the box simulator, whole-path tests):
//   hid::FakeBackend fake;                     // outlives every HID component
//   hid::set_backend(&fake);                   // before THidDevices is created
//   hid::FakeBackend::Device box;
//   box.info = {"/dev/hidraw-sim", 0x04d8, 0x003f, 0x0100, "maker", "box", "1"};
//   fake.plug(box);                            // the watch sees a device change
//   fake.set_write_handler(box.info.path, [&](const std::vector<uint8_t>& t) {
//       // t = report id, d0..d7: answer a configuration query by injecting
//       fake.inject(box.info.path, 0, reply_bytes);
//       return static_cast<int>(t.size());
//   });
//   fake.inject(box.info.path, 0, position_bytes); // a report from the box
//   ...
//   hid::set_backend(nullptr);                 // after the components are gone
// The read thread of a connected THidDevice picks injected reports up within
// its read timeout and hands them to the user-interface thread's event loop.

#include "hardware/hid_backend.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace hid {

class FakeBackend : public Backend {
  public:
    struct Device {
        DeviceInfo info;                    // path, ids, texts, usage
        std::map<int, std::string> indexed; // texts by string index
        bool fail_open = false;             // open() returns nullptr
        bool fail_attributes = false;       // attributes() and texts fail
    };
    // Called for every write to the device (report id first) instead of the
    // default (accept all bytes); returns what write() returns. Runs on the
    // writer's thread with no lock held, so it may inject reports.
    using WriteHandler = std::function<int(const std::vector<uint8_t>& transfer)>;

    FakeBackend();
    ~FakeBackend() override;

    // Plugs a device in at the end of the enumeration order (or at position, 0 =
    // first) and signals a device change. A present path is replaced.
    void plug(const Device& device);
    void plug_at(size_t position, const Device& device);
    // Removes the device and signals a device change; false when not present.
    bool unplug(const std::string& path);
    bool present(const std::string& path) const;

    // Queues a transfer (report id first, any length) to every open handle of the device.
    void inject(const std::string& path, const std::vector<uint8_t>& transfer);
    void inject(const std::string& path, uint8_t report_id, const std::array<uint8_t, 8>& data);

    // Writes seen so far on the device (report id first), oldest first.
    std::vector<std::vector<uint8_t>> writes(const std::string& path) const;
    void clear_writes(const std::string& path);
    void set_write_handler(const std::string& path, WriteHandler handler);

    // Handles open on the device now.
    int open_handles(const std::string& path) const;
    // Handles on the device that are blocked in read() now with nothing to read (the read
    // thread waits for the next report).
    int waiting_readers(const std::string& path) const;
    // Handles open now on every device, unplugged ones included.
    int live_handles() const;
    // Waits until pred(*this) holds or the time is up; true when it holds.
    bool wait_until(const std::function<bool(const FakeBackend&)>& pred,
                    std::chrono::milliseconds timeout) const;

    void set_fail_enumeration(bool fail);
    // Device changes signalled so far.
    int changes_signalled() const;
    // Calls of enumerate() so far.
    int enumerations() const;

    // Backend
    std::optional<std::vector<DeviceInfo>> enumerate() override;
    std::unique_ptr<Handle> open(const std::string& path) override;
    int change_fd() override;
    bool take_changes() override;

  private:
    class FakeHandle;
    struct Slot;
    friend class FakeHandle;
    void signal_change_locked();
    void plug_locked(size_t position, const Device& device);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::shared_ptr<Slot>> devices_; // enumeration order
    std::map<std::string, std::vector<std::vector<uint8_t>>> writes_;
    std::map<std::string, WriteHandler> write_handlers_;
    bool fail_enumeration_ = false;
    int changes_ = 0;
    int live_handles_ = 0;
    int enumerations_ = 0;
    int pipe_[2] = {-1, -1};
};

} // namespace hid
