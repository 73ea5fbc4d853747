/*
 * Waits with poll() on two descriptors at once, the device node and an eventfd, so that cancel()
 * on another thread can end a read. Both are opened in the constructor, and read() refuses to
 * start unless both are valid.
 */
#include "hardware/hid_read_wait.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace hid {

TReadWait::TReadWait(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TReadWait::~TReadWait() {
    if (fd_ >= 0) ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void TReadWait::cancel() {
    if (wake_fd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

int TReadWait::read(uint8_t* buffer, size_t size, int timeout_ms) {
    if (!valid()) return -1;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready;
    do
        ready = ::poll(fds, 2, timeout_ms < 0 ? -1 : timeout_ms);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    // The wake-up is tested before the node, so a report that arrived together with a cancel stays
    // unread for the next call. Reading the eventfd resets its counter to 0, so several cancels
    // before one read end only that read.
    if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
        return 0;
    }
    if (ready == 0) return 0;
    if (fds[0].revents & POLLIN) {
        ssize_t n;
        do
            n = ::read(fd_, buffer, size);
        while (n < 0 && errno == EINTR);
        if (n >= 0) return static_cast<int>(n);
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    // POLLERR, POLLHUP, POLLNVAL: the device went away.
    return -1;
}

} // namespace hid
