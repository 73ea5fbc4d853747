#pragma once
// What planetarium clients cause (a sync, a site they set, a setting that was not taken),
// told to the user without ever opening a window: the views read the latest notice on
// their timers and show it on the message line, the status panel and the console. The
// same text again is counted ("... (12 times)") instead of being told once more, so that
// a client that syncs a hundred times a second costs one line, not a hundred windows.
// Plain C++, any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace notices {

// A notice from a client's request (any thread).
void tell(const std::string& text);

struct TNotice {
    std::string text;    // as told
    uint64_t times = 0;  // how often in a row this text came (0: no notice yet)
    uint64_t serial = 0; // grows with every tell
    // The text to show: "text" the first time, "text (12 times)" after.
    std::string shown() const;
};
// The latest notice (times 0 when there was none).
TNotice latest();

// What one view shows of the notices: a new text at once, the count of a repeated one at
// most once a second (repeat_interval), so that a flood of the same request is a count that
// grows, not a stream of lines.
class TReader {
  public:
    explicit TReader(std::chrono::steady_clock::duration repeat_interval = std::chrono::seconds(1))
        : repeat_interval_(repeat_interval) {}
    // The text to show now, if anything is new to show.
    std::optional<std::string> take(std::chrono::steady_clock::time_point now);
    // True while a notice (or a newer count) has not been shown by this reader.
    bool unshown() const { return latest().serial != shown_serial_; }

  private:
    std::chrono::steady_clock::duration repeat_interval_;
    uint64_t shown_serial_ = 0;
    std::string shown_text_;
    std::chrono::steady_clock::time_point shown_at_{};
};

// Called after every tell, on the teller's thread (a view that sleeps wakes itself
// from it); nothing to remove it.
void set_listener(std::function<void()> listener);

// Back to no notice (tests).
void reset();

} // namespace notices
