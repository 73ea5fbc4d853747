#pragma once
// A free TCP port on loopback for a server that a test (or a benchmark) starts, the one helper
// every test takes its ports from: taken from the system, then released for the server to
// bind. Until this process ends it holds a lock on the port's file in /tmp/nebrulo-test-ports,
// and a port whose file another caller holds (this process or a suite run beside it) is passed
// over, so that no two tests are given the same port in the time between the release and the
// server's bind. Header only, so that a benchmark can use it without the test harness.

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
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        const int port = ntohs(address.sin_port);
        const bool mine = lock_port(port);
        ::close(fd);
        if (mine) return port;
    }
    return 0;
}

} // namespace test_support
