// Fuzz target of what a planetarium client sends to the telescope server: arbitrary bytes
// in arbitrary pieces, ended by an orderly close or a reset. One server runs for the whole
// session, on loopback. After each input the server must have consumed exactly the whole
// 20-byte blocks (the rest waits), must still deliver a position message intact, and must
// take the client off its list; any of these failing, or a wait running out, aborts.
//
// Input: a sequence of pieces, each a header byte (bits 0-5: length 1 to 64; bit 6: wait
// until the server has read what came so far; bit 7 of the first byte: end by a reset)
// followed by up to that many data bytes.

#include "link/IPConnect.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

QCoreApplication* application = nullptr;
TTCP_Server* server = nullptr;
int port = -1;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "link fuzz: %s\n", what);
    std::abort();
}

template <class F> bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(200us);
    }
    return true;
}

int connect_client() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fault("cannot connect");
    return fd;
}

bool read_exact(int fd, uint8_t* bytes, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        const ssize_t r = ::recv(fd, bytes + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    application = new QCoreApplication(*argc, *argv);
    server = new TTCP_Server(0, 0ms);
    port = server->wait_listening(10s);
    if (port <= 0) fault("the server does not listen");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const int fd = connect_client();
    if (!eventually([] { return server->connection_count() == 1; })) fault("client not in the list");
    const bool reset = size > 0 && (data[0] & 0x80) != 0;
    std::size_t sent = 0;
    std::size_t i = 0;
    while (i < size) {
        const uint8_t header = data[i++];
        const std::size_t length = std::min<std::size_t>((header & 0x3F) + 1u, size - i);
        if (length > 0 && ::send(fd, data + i, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length))
            fault("send failed");
        i += length;
        sent += length;
        if (header & 0x40) {
            const std::vector<int64_t> waiting{static_cast<int64_t>(sent % CLIENT_BLOCK_BYTES)};
            if (!eventually([&] { return server->unread_input_bytes() == waiting; })) fault("input not consumed");
        }
    }
    const std::vector<int64_t> waiting{static_cast<int64_t>(sent % CLIENT_BLOCK_BYTES)};
    if (!eventually([&] { return server->unread_input_bytes() == waiting; })) fault("input not consumed");

    std::vector<uint8_t> message(POSITION_MESSAGE_BYTES, 0);
    writebuf(message, 0, 2, 24);
    writebuf(message, 12, 4, static_cast<uint32_t>(sent));
    server->SendData(message);
    uint8_t received[POSITION_MESSAGE_BYTES];
    if (!read_exact(fd, received, sizeof received)) fault("no position message");
    if (!std::equal(message.begin(), message.end(), received)) fault("position message changed");

    if (reset) {
        linger option{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
    ::close(fd);
    if (!eventually([] { return server->connection_count() == 0; })) fault("client left in the list");
    return 0;
}
