#include "messages/Signals.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

struct wh {
    std::string name;
    std::string upper_name; // the name in upper case, for the lookup
    TReceiver* handle;
};

// A readers-writer lock that lets a waiting writer in ahead of new readers.
// Posts (readers) come from any thread at any rate; a receiver leaving the
// registry (a writer) must not wait for a gap between them, which a
// reader-preferring lock (std::shared_mutex on glibc) may never give it.
class TRegistryLock {
  public:
    void lock_shared() {
        std::unique_lock lock(mutex_);
        admitted_.wait(lock, [&] { return !writing_ && writers_waiting_ == 0; });
        ++readers_;
    }
    void unlock_shared() {
        std::lock_guard lock(mutex_);
        if (--readers_ == 0 && writers_waiting_ > 0) admitted_.notify_all();
    }
    void lock() {
        std::unique_lock lock(mutex_);
        ++writers_waiting_;
        admitted_.wait(lock, [&] { return !writing_ && readers_ == 0; });
        --writers_waiting_;
        writing_ = true;
    }
    void unlock() {
        std::lock_guard lock(mutex_);
        writing_ = false;
        admitted_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable admitted_;
    int readers_ = 0;
    int writers_waiting_ = 0;
    bool writing_ = false;
};

struct SignalsState {
    TRegistryLock lock;
    std::vector<wh> Win_hnd;
};

SignalsState& state() {
    static SignalsState s;
    return s;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// Whether `name` in upper case is `upper_name`, without making the upper-case copy
// (the control loop posts several times a cycle).
bool matches_upper(const std::string& upper_name, const std::string& name) {
    if (upper_name.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (static_cast<unsigned char>(upper_name[i]) != std::toupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// The receiver registered last under the name, compared in upper case; the caller
// holds the lock.
TReceiver* handle(const std::string& wanted) {
    TReceiver* result = nullptr;
    for (const wh& entry : state().Win_hnd)
        if (matches_upper(entry.upper_name, wanted)) result = entry.handle; // the last registration wins
    return result;
}

struct SharedGuard {
    explicit SharedGuard(TRegistryLock& l) : lock(l) { lock.lock_shared(); }
    ~SharedGuard() { lock.unlock_shared(); }
    TRegistryLock& lock;
};

} // namespace

void Add_handle(const std::string& name, TReceiver* window) {
    std::string upper_name = upper(name);
    std::lock_guard lock(state().lock);
    state().Win_hnd.push_back({name, std::move(upper_name), window});
}

TReceiver* find_handle(const std::string& name) {
    SharedGuard guard(state().lock);
    return handle(name);
}

void Signal(const std::string& window, uint32_t signal, uint32_t param) {
    // The post happens under the shared lock, so a receiver cannot be destroyed
    // between its lookup and the post (remove_handle takes the lock exclusively).
    SharedGuard guard(state().lock);
    if (TReceiver* receiver = handle(window)) receiver->post(signal, param);
}

void remove_handle(TReceiver* window) {
    if (!window) return;
    std::lock_guard lock(state().lock);
    for (wh& entry : state().Win_hnd)
        if (entry.handle == window) entry.handle = nullptr;
}

TReceiver::~TReceiver() {
    remove_handle(this);
}

void clear_handles() {
    std::lock_guard lock(state().lock);
    state().Win_hnd.clear();
}
