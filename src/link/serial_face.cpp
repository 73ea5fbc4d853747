// A protocol served on a pseudo-terminal behind a stable link.

#include "link/serial_face.h"

#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string expand_home(const std::string& path) {
    if (path == "~" || path.rfind("~/", 0) == 0) {
        // With the home folder "/home/me", "~/x" becomes "/home/me/x"; "~bob/x" stays as it is,
        // and so does every path when the home folder is empty.
        const std::string home = platform::home_dir();
        if (!home.empty()) return home + path.substr(1);
    }
    return path;
}

TSerialFace::~TSerialFace() {
    stop();
}

bool TSerialFace::start(const std::string& link_path, const TSessionFactory& factory, std::string& error) {
    stop();
    const std::string link = expand_home(link_path);
    std::error_code ec;
    // Looks at the link itself, not its target, so a link whose old device is gone still counts as
    // one and can be replaced.
    const fs::file_status status = fs::symlink_status(link, ec);
    if (fs::exists(status) && !fs::is_symlink(status)) {
        error = "\"" + link + "\" exists and is not a link; it is left as it is";
        return false;
    }
    session_ = factory ? factory() : nullptr;
    if (!session_) {
        error = "no session to serve";
        return false;
    }
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        stop();
        return false;
    }
    // Raw, so that nothing the app sends is echoed back or held for a line end.
    keeper_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // While this end stays open, an app closing the device does not make reads on the master fail
    // with EIO.
    if (keeper_ >= 0) {
        termios raw{};
        if (::tcgetattr(keeper_, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(keeper_, TCSANOW, &raw);
        }
    }
    const fs::path parent = fs::path(link).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    // Each of these calls overwrites ec, so only create_symlink decides: a folder that could not
    // be made shows up as a link that could not be made.
    fs::remove(link, ec); // an old link (a regular file was refused above)
    fs::create_symlink(name, link, ec);
    if (ec) {
        error = "cannot link \"" + link + "\" to " + name + ": " + ec.message();
        stop();
        return false;
    }
    // Set only once the link exists, so that stop() after an earlier failure leaves the path
    // alone. The thread starts last because serve() uses master_ and session_ without a lock, and
    // stopping_ is still true from the stop() above.
    device_ = name;
    link_ = link;
    stopping_ = false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void TSerialFace::serve() {
    auto last_heard = std::chrono::steady_clock::now();
    // exchange returns the old value, so the callback runs on a change only, not for every read.
    const auto set_present = [this](bool present) {
        if (present_.exchange(present) != present && on_client_) on_client_(present);
    };
    while (!stopping_) {
        // The poll below wakes at least every 200 ms, so a silent app is noticed about 10.0 to
        // 10.2 seconds after its last bytes.
        if (present_ && std::chrono::steady_clock::now() - last_heard >= CLIENT_IDLE) set_present(false);
        pollfd p{master_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO)) continue;
        if (n <= 0) break;
        last_heard = std::chrono::steady_clock::now();
        set_present(true);
        std::string reply;
        try {
            reply = session_->feed(buffer, static_cast<size_t>(n));
        } catch (const std::exception&) {
            continue; // a command the session could not take: nothing is answered
        }
        size_t sent = 0;
        // A write may take only part of the reply; the loop goes on from there and drops the rest
        // on an error or a stop.
        while (sent < reply.size() && !stopping_) {
            const ssize_t w = ::write(master_, reply.data() + sent, reply.size() - sent);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            sent += static_cast<size_t>(w);
        }
    }
}

void TSerialFace::stop() {
    stopping_ = true;
    // The thread must end before the descriptors and the session it uses go away. Since on_client
    // runs on that thread, it must not call stop(): a thread cannot join itself.
    if (thread_.joinable()) thread_.join();
    if (!link_.empty()) {
        // Removed only while it still points at this face's terminal.
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(link_, ec)) && fs::read_symlink(link_, ec) == device_)
            fs::remove(link_, ec);
    }
    if (keeper_ >= 0) ::close(keeper_);
    if (master_ >= 0) ::close(master_);
    keeper_ = master_ = -1;
    device_.clear();
    link_.clear();
    session_.reset();
    present_ = false;
}
