#pragma once
// A listening TCP socket on 127.0.0.1 for the stand-ins of the link tests (POSIX).

#include "support/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace link_test {

// Listens on 127.0.0.1 at `port` exactly (0: any port the system picks); the socket or -1.
inline int listen_on_loopback_at(int port, int& bound_port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    bound_port = ntohs(address.sin_port);
    return fd;
}

// Listens on 127.0.0.1 at `port` (0: a free one, never a port that free_port gave another
// test which may not have bound it yet); the socket, or -1 when it cannot listen there.
// bound_port is then the port it listens on.
inline int listen_on_loopback(int port, int& bound_port) {
    for (int attempt = 0; port == 0 && attempt < 100; ++attempt) {
        const int fd = listen_on_loopback_at(0, bound_port);
        if (fd < 0 || test_support::lock_port(bound_port)) return fd;
        ::close(fd); // that port is another test's: take another one
    }
    return listen_on_loopback_at(port, bound_port);
}

} // namespace link_test
