#pragma once
// A free TCP port on loopback for a server that a test (or a benchmark) starts, the one helper
// every test takes its ports from. The port stays bound by this process, never listening and
// with SO_REUSEADDR, until the process ends: the system then gives it to no other socket that
// asks for any port (another test's listener, a connection's own end), while the server, which
// binds with SO_REUSEADDR as servers do, can still listen on it. A lock on the port's file in
// /tmp/nebrulo-test-ports, held as long, keeps other callers of free_port (this process or a
// suite run beside it) from being given it too. Header only, so that a benchmark can use it
// without the test harness.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace test_support {

// Takes the lock of `port` for this process: false when another caller (in this process or
// another) holds it, that is when the port was given to another test that has not yet bound
// it. The lock lasts as long as this process. True when no lock can be had here at all.
inline bool lock_port(int port) {
    const std::string folder = "/tmp/nebrulo-test-ports";
    if (::mkdir(folder.c_str(), 0777) == 0) ::chmod(folder.c_str(), 01777);
    const std::string lock = folder + "/" + std::to_string(port);
    // Left open on purpose when taken: the lock lasts as long as this process.
    const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd < 0) return true;
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return true;
    ::close(lock_fd);
    return false;
}

inline int free_port() {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        const int port = ntohs(address.sin_port);
        if (lock_port(port)) return port; // fd left open on purpose: the port stays held
        ::close(fd);
    }
    return 0;
}

} // namespace test_support
