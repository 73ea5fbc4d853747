#pragma once
// A blocking read of a device node that another thread can end at once: the read waits
// in poll() on the node and on an event descriptor that cancel() signals, so that the
// reading thread sleeps until a report comes or it is told to stop, with no timed wake.
// Plain POSIX (Linux: eventfd).

#include <cstddef>
#include <cstdint>
#include <string>

namespace hid {

class TReadWait {
  public:
    // Opens `path` for reading (non-blocking, close-on-exec); valid() tells whether it is open.
    explicit TReadWait(const std::string& path);
    ~TReadWait();
    TReadWait(const TReadWait&) = delete;
    TReadWait& operator=(const TReadWait&) = delete;

    bool valid() const { return fd_ >= 0 && wake_fd_ >= 0; }
    // Reads one report into buffer: waits at most timeout_ms milliseconds (0: do not
    // wait; negative: until a report comes or cancel()). Returns the bytes read, 0 when
    // none came in time or the wait was cancelled (a cancel before the read ends the
    // next read at once, once), -1 when the device is gone or the read fails.
    int read(uint8_t* buffer, size_t size, int timeout_ms);
    // Ends a read that waits on another thread. Any thread.
    void cancel();

  private:
    int fd_ = -1;
    int wake_fd_ = -1;
};

} // namespace hid
