/*
 * Simulates HID devices in memory. Each plugged device is a shared Slot in a list kept in
 * enumeration order, and each open handle registers its own report queue there, so injecting a
 * report copies it into the registered queues and wakes the readers. Writes go the other way: they
 * are logged by path, then passed to a handler if one is set. One mutex guards this state and one
 * condition variable signals its changes, while a pipe tells the hot-plug watcher about plugging
 * and unplugging. Methods ending in _locked expect the caller to hold the mutex.
 */
#include "hardware/hid_backend_fake.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace hid {

namespace {
constexpr size_t QueueLimit = 64; // reports per open handle, as hidraw keeps
}

// Handles share ownership of the slot, so it outlives its removal from the device list and an open
// handle can still see that plugged has become false. The queue pointers aim into the handles
// themselves, so each handle must take its pointer out before it dies.
struct FakeBackend::Slot {
    Device device;
    bool plugged = true;
    struct Queue {
        std::deque<std::vector<uint8_t>> reports;
        bool waiting = false;
        bool cancelled = false; // cancel_read: the next (or present) read returns 0
    };
    std::vector<Queue*> handles;
};

class FakeBackend::FakeHandle : public Handle {
  public:
    FakeHandle(FakeBackend& owner, std::shared_ptr<Slot> slot) : owner_(owner), slot_(std::move(slot)) {
        slot_->handles.push_back(&queue_); // the owner's mutex is held by open()
        ++owner_.live_handles_;
    }
    ~FakeHandle() override {
        std::lock_guard lock(owner_.mutex_);
        auto& handles = slot_->handles;
        handles.erase(std::remove(handles.begin(), handles.end(), &queue_), handles.end());
        --owner_.live_handles_;
        owner_.changed_.notify_all();
    }

    int read(uint8_t* buffer, size_t size, int timeout_ms) override {
        std::unique_lock lock(owner_.mutex_);
        // Unplugging counts as ready too, so a blocked reader wakes and returns the error instead
        // of sleeping on.
        auto ready = [&] { return !slot_->plugged || !queue_.reports.empty() || queue_.cancelled; };
        if (!ready() && timeout_ms != 0) {
            queue_.waiting = true;
            owner_.changed_.notify_all();
            if (timeout_ms < 0)
                owner_.changed_.wait(lock, ready);
            else
                owner_.changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
            queue_.waiting = false;
        }
        // A cancel wins over everything else and is used up here, so a report already queued stays
        // for the next read. The unplug test follows before the queue is looked at: reports still
        // queued on a removed device are not delivered.
        if (queue_.cancelled) {
            queue_.cancelled = false;
            return 0;
        }
        if (!slot_->plugged) return -1;
        if (queue_.reports.empty()) return 0;
        std::vector<uint8_t> report = std::move(queue_.reports.front());
        queue_.reports.pop_front();
        owner_.changed_.notify_all();
        // The whole report has already left the queue, so what does not fit is lost: a 9-byte
        // transfer read with size 4 gives 4 bytes, and the other 5 do not come with the next read.
        const size_t n = std::min(size, report.size());
        std::copy(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(n), buffer);
        return static_cast<int>(n);
    }

    void cancel_read() override {
        std::lock_guard lock(owner_.mutex_);
        queue_.cancelled = true;
        owner_.changed_.notify_all();
    }

    int write(const uint8_t* data, size_t size) override {
        // The handler is copied under the lock but called after its release, because it may call
        // inject(), which takes the same non-recursive mutex. The write is logged before the call,
        // so it shows up in writes() even when the handler returns -1.
        WriteHandler handler;
        std::vector<uint8_t> transfer(data, data + size);
        {
            std::lock_guard lock(owner_.mutex_);
            if (!slot_->plugged) return -1;
            owner_.writes_[slot_->device.info.path].push_back(transfer);
            auto it = owner_.write_handlers_.find(slot_->device.info.path);
            if (it != owner_.write_handlers_.end()) handler = it->second;
            owner_.changed_.notify_all();
        }
        return handler ? handler(transfer) : static_cast<int>(size);
    }

    std::optional<Attributes> attributes() override {
        std::lock_guard lock(owner_.mutex_);
        if (!usable()) return std::nullopt;
        const auto& info = slot_->device.info;
        return Attributes{info.vendor_id, info.product_id, info.version_number};
    }
    std::optional<std::string> manufacturer_string() override { return text(&DeviceInfo::manufacturer); }
    std::optional<std::string> product_string() override { return text(&DeviceInfo::product); }
    std::optional<std::string> serial_number_string() override { return text(&DeviceInfo::serial_number); }
    std::optional<std::string> indexed_string(int index) override {
        std::lock_guard lock(owner_.mutex_);
        if (!usable()) return std::nullopt;
        auto it = slot_->device.indexed.find(index);
        if (it == slot_->device.indexed.end()) return std::nullopt;
        return it->second;
    }

  private:
    bool usable() const { return slot_->plugged && !slot_->device.fail_attributes; }
    std::optional<std::string> text(std::string DeviceInfo::*field) {
        std::lock_guard lock(owner_.mutex_);
        if (!usable()) return std::nullopt;
        return slot_->device.info.*field;
    }

    FakeBackend& owner_;
    std::shared_ptr<Slot> slot_;
    Slot::Queue queue_;
};

FakeBackend::FakeBackend() {
    // Both ends must be non-blocking: signalling happens with the mutex held and may not stall on
    // a full pipe, and take_changes() reads until nothing is left. Without a pipe change_fd()
    // returns -1, but changes are still counted.
    if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
}

FakeBackend::~FakeBackend() {
    if (pipe_[0] >= 0) close(pipe_[0]);
    if (pipe_[1] >= 0) close(pipe_[1]);
}

void FakeBackend::signal_change_locked() {
    ++changes_;
    if (pipe_[1] >= 0) {
        const char byte = 1;
        // A full pipe already wakes the watcher; the byte may be dropped.
        (void)!::write(pipe_[1], &byte, 1);
    }
    changed_.notify_all();
}

void FakeBackend::plug(const Device& device) {
    std::lock_guard lock(mutex_);
    plug_locked(devices_.size(), device);
}

void FakeBackend::plug_at(size_t position, const Device& device) {
    std::lock_guard lock(mutex_);
    plug_locked(position, device);
}

// The old device at the same path goes first, so position refers to the list without it. Clamping
// keeps that valid: replacing one of three devices through plug() passes 3, the list shrinks to 2,
// and the new slot goes in at index 2, the end.
void FakeBackend::plug_locked(size_t position, const Device& device) {
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        if ((*it)->device.info.path == device.info.path) {
            (*it)->plugged = false; // handles on the replaced device fail from now on
            devices_.erase(it);
            break;
        }
    }
    auto slot = std::make_shared<Slot>();
    slot->device = device;
    position = std::min(position, devices_.size());
    devices_.insert(devices_.begin() + static_cast<std::ptrdiff_t>(position), std::move(slot));
    signal_change_locked();
}

bool FakeBackend::unplug(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        if ((*it)->device.info.path == path) {
            (*it)->plugged = false;
            devices_.erase(it);
            signal_change_locked();
            return true;
        }
    }
    return false;
}

bool FakeBackend::present(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return std::any_of(devices_.begin(), devices_.end(),
                       [&](const auto& slot) { return slot->device.info.path == path; });
}

// Only handles open at this moment get the report; with none open it is dropped, and a handle
// opened later starts with an empty queue.
void FakeBackend::inject(const std::string& path, const std::vector<uint8_t>& transfer) {
    std::lock_guard lock(mutex_);
    for (const auto& slot : devices_) {
        if (slot->device.info.path != path) continue;
        for (Slot::Queue* queue : slot->handles)
            if (queue->reports.size() < QueueLimit) queue->reports.push_back(transfer);
    }
    changed_.notify_all();
}

void FakeBackend::inject(const std::string& path, uint8_t report_id, const std::array<uint8_t, 8>& data) {
    std::vector<uint8_t> transfer;
    transfer.reserve(9);
    transfer.push_back(report_id);
    transfer.insert(transfer.end(), data.begin(), data.end());
    inject(path, transfer);
}

// The log is keyed by path rather than by slot, so it survives unplugging and plugging in again
// until clear_writes() is called. The caller gets a copy.
std::vector<std::vector<uint8_t>> FakeBackend::writes(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = writes_.find(path);
    return it == writes_.end() ? std::vector<std::vector<uint8_t>>{} : it->second;
}

void FakeBackend::clear_writes(const std::string& path) {
    std::lock_guard lock(mutex_);
    writes_.erase(path);
}

void FakeBackend::set_write_handler(const std::string& path, WriteHandler handler) {
    std::lock_guard lock(mutex_);
    if (handler)
        write_handlers_[path] = std::move(handler);
    else
        write_handlers_.erase(path);
}

// Looks only at the device now present at the path. Handles left over from an unplugged or
// replaced device are counted by live_handles() alone.
int FakeBackend::open_handles(const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& slot : devices_)
        if (slot->device.info.path == path) return static_cast<int>(slot->handles.size());
    return 0;
}

int FakeBackend::waiting_readers(const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& slot : devices_)
        if (slot->device.info.path == path)
            return static_cast<int>(
                std::count_if(slot->handles.begin(), slot->handles.end(), [](const Slot::Queue* q) {
                    // A reader woken by a report but not yet run again waits for nothing.
                    return q->waiting && q->reports.empty() && !q->cancelled;
                }));
    return 0;
}

int FakeBackend::live_handles() const {
    std::lock_guard lock(mutex_);
    return live_handles_;
}

// Polls about every millisecond and calls pred without holding the mutex, since pred uses the
// public methods, which lock it themselves. The test comes before the deadline check, so pred runs
// at least once even with a timeout of 0.
bool FakeBackend::wait_until(const std::function<bool(const FakeBackend&)>& pred,
                             std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred(*this)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void FakeBackend::set_fail_enumeration(bool fail) {
    std::lock_guard lock(mutex_);
    fail_enumeration_ = fail;
}

int FakeBackend::changes_signalled() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

int FakeBackend::enumerations() const {
    std::lock_guard lock(mutex_);
    return enumerations_;
}

std::optional<std::vector<DeviceInfo>> FakeBackend::enumerate() {
    std::lock_guard lock(mutex_);
    // Counted before the failure test, so failed enumerations are included.
    ++enumerations_;
    if (fail_enumeration_) return std::nullopt;
    std::vector<DeviceInfo> list;
    list.reserve(devices_.size());
    for (const auto& slot : devices_)
        list.push_back(slot->device.info);
    return list;
}

std::unique_ptr<Handle> FakeBackend::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (const auto& slot : devices_) {
        if (slot->device.info.path != path) continue;
        if (slot->device.fail_open) return nullptr;
        return std::make_unique<FakeHandle>(*this, slot);
    }
    return nullptr;
}

int FakeBackend::change_fd() {
    return pipe_[0];
}

// Drains the pipe completely, so several changes since the last call collapse into one true; three
// plugs give true once, then false.
bool FakeBackend::take_changes() {
    if (pipe_[0] < 0) return false;
    bool any = false;
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(pipe_[0], buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return any;
}

} // namespace hid
