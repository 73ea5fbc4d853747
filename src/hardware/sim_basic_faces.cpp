// The box simulator's Basic Encoder faces.

#include "hardware/sim_basic_faces.h"

#include "hardware/basic_encoder_box.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hardware {

// Serves one simulated box to several clients at once, each link on a thread of its own that reads
// request bytes and writes back what answer() makes of them. open_pty() starts a serving thread
// directly; listen_tcp() starts an accepting thread that adds one serving thread per client.
// mutex_ guards the lists of threads and descriptors, which the accepting thread extends too. The
// loops poll for at most 200 ms at a time so that they notice stopping_, and stop() joins the
// threads before it closes their descriptors.
TBasicFaces::TBasicFaces(std::shared_ptr<TBoxSimulator> box) : box_(std::move(box)) {}

TBasicFaces::~TBasicFaces() {
    stop();
}

// Requests are single bytes, so no framing is needed and nothing is carried over to the next call.
// With counts 100 and 200, "Q\rH" gives the answer for 100 and 200, then the one for the counts
// per turn; the "\r" adds nothing. The plug is looked at for each byte, so unplugging midway
// silences the rest.
std::string TBasicFaces::answer(std::string& pending) {
    std::string replies;
    for (char c : pending) {
        if (!box_ || !box_->plugged()) continue; // an unplugged box is silent
        if (c == 'Q') {
            const auto [first, second] = box_->reported_counts();
            replies += basic_encoder_answer(first, second);
        } else if (c == 'H') {
            replies += basic_encoder_answer(box_->counts_per_turn(), box_->counts_per_turn());
        }
        // Anything else (resolutions sent with 'R', line ends, noise) is not asked of it.
    }
    pending.clear();
    return replies;
}

std::string TBasicFaces::open_pty(std::string& error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        // The reason is taken from errno before close(), which may change it.
        error = std::strerror(errno);
        if (master >= 0) ::close(master);
        return "";
    }
    char name[128] = {};
    if (::ptsname_r(master, name, sizeof name) != 0) {
        error = std::strerror(errno);
        ::close(master);
        return "";
    }
    // The simulator keeps the other end open too, so that a client that closes and opens
    // it again finds the face still there; raw, so that nothing is echoed.
    const int keeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keeper >= 0) {
        termios raw{};
        if (::tcgetattr(keeper, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(keeper, TCSANOW, &raw);
        }
    }
    std::lock_guard lock(mutex_);
    fds_.push_back(master);
    if (keeper >= 0) fds_.push_back(keeper);
    threads_.emplace_back([this, master] { serve(master, false); });
    return name;
}

int TBasicFaces::listen_tcp(int port, std::string& error) {
    std::lock_guard lock(mutex_);
    if (tcp_port_ > 0) return tcp_port_;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
        error = std::strerror(errno);
        if (listener >= 0) ::close(listener);
        return 0;
    }
    // With port 0 the system chose the port, so the real one is read back from the socket.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    tcp_port_ = ntohs(address.sin_port);
    fds_.push_back(listener);
    threads_.emplace_back([this, listener] { accept_clients(listener); });
    return tcp_port_;
}

void TBasicFaces::accept_clients(int listener) {
    while (!stopping_) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        // stop() sets stopping_ before it takes the mutex. Under the lock, either this client's
        // thread gets into the list that stop() will join, or the flag is seen here and the client
        // is dropped.
        if (stopping_) {
            ::close(client);
            break;
        }
        fds_.push_back(client);
        threads_.emplace_back([this, client] { serve(client, true); });
    }
}

void TBasicFaces::serve(int fd, bool socket) {
    std::string pending;
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0 && !socket && errno == EIO) continue; // no client on the terminal at the moment
        // On a socket 0 means that the client has closed. The descriptor stays in fds_ until
        // stop() closes it, so its number cannot be reused while it is listed.
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        const std::string replies = answer(pending);
        size_t sent = 0;
        while (sent < replies.size()) {
            // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE,
            // which by default ends the process. A short write goes on from sent.
            const ssize_t w = socket ? ::send(fd, replies.data() + sent, replies.size() - sent, MSG_NOSIGNAL)
                                     : ::write(fd, replies.data() + sent, replies.size() - sent);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            sent += static_cast<size_t>(w);
        }
    }
}

void TBasicFaces::stop() {
    stopping_ = true;
    std::vector<std::thread> threads;
    {
        // The list is taken out under the lock but joined without it: accept_clients() may need
        // the mutex to finish, and holding it here would deadlock.
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    std::lock_guard lock(mutex_);
    for (int fd : fds_)
        ::close(fd);
    fds_.clear();
}

} // namespace hardware
