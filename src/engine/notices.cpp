/*
 * Keeps one latest notice for the whole process. tell() replaces or counts it under one mutex,
 * then runs the listener under another, and each TReader compares serial numbers to find out
 * whether its view has something to show.
 */
#include "engine/notices.h"

#include <mutex>

namespace notices {

namespace {

struct TState {
    std::mutex mutex;
    TNotice latest;
    std::mutex listener_mutex; // held while the listener runs, so that it is never removed meanwhile
    std::function<void()> listener;
};

TState& state() {
    static TState s;
    return s;
}

} // namespace

void tell(const std::string& text) {
    TState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.latest.times > 0 && s.latest.text == text) {
            ++s.latest.times;
        } else {
            s.latest.text = text;
            s.latest.times = 1;
        }
        ++s.latest.serial;
    }
    // The notice is unlocked by now, so the listener may call latest(). It must not call tell() or
    // set_listener(), which would lock this mutex a second time.
    std::lock_guard lock(s.listener_mutex);
    if (s.listener) s.listener();
}

void set_listener(std::function<void()> listener) {
    TState& s = state();
    std::lock_guard lock(s.listener_mutex);
    s.listener = std::move(listener);
}

std::string TNotice::shown() const {
    if (times <= 1) return text;
    return text + " (" + std::to_string(times) + " times)";
}

TNotice latest() {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    return s.latest;
}

std::optional<std::string> TReader::take(std::chrono::steady_clock::time_point now) {
    const TNotice n = latest();
    if (n.times == 0 || n.serial == shown_serial_) return std::nullopt;
    // The same text again: its count, once the interval since the last line has passed.
    if (n.text == shown_text_ && n.times > 1 && now - shown_at_ < repeat_interval_) return std::nullopt;
    // A repeat held back above leaves the serial alone, so a later take still shows it, with the
    // count reached by then.
    shown_serial_ = n.serial;
    shown_text_ = n.text;
    shown_at_ = now;
    return n.shown();
}

void reset() {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    s.latest = TNotice{};
}

} // namespace notices
