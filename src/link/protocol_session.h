#pragma once
// One client's conversation in a text protocol served by the telescope server
// (LX200, Basic Encoder). The server owns the sockets; a session only turns the
// bytes a client sent into the bytes to send back, so a codec is plain C++ and is
// tested without a socket.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TProtocolSession {
  public:
    virtual ~TProtocolSession(); // in protocol_session.cpp

    // Takes the next `n` bytes the client sent, in the order they came, split anywhere
    // (a command may end in a later call, one call may hold many commands), and returns
    // the bytes to write back to that client, possibly none. Called on the server
    // thread only, one call at a time per session; whatever it reads of the rest of
    // the program (the position, the site) must be safe to read from that thread.
    // The session bounds what it keeps of an unfinished command itself: a client that
    // never ends a command must not make it grow without limit. An exception ends that
    // client's connection and nothing else.
    virtual std::string feed(const char* data, size_t n) = 0;

    // Commands read to their end so far (answered or not). A client whose count stays
    // still for long sends nothing the session understands; the server closes it.
    virtual unsigned long long commands() const { return 0; }
    // True while the session holds the beginning of a command whose end has not come.
    virtual bool partial() const { return false; }
};

// Makes the session of one new connection (on the server thread). Returning nullptr
// refuses the connection.
using TSessionFactory = std::function<std::unique_ptr<TProtocolSession>()>;

// The client whose request the server thread is handling now: what a client's goto, sync
// or site does may depend on who sent it (the parameter "Client_Control", a limit per
// client, the name of an alignment point). Empty outside a client's call.
struct TClientIdentity {
    std::string address;                 // "192.168.1.20", "::1" (IPv4 without its IPv6 form)
    std::array<uint8_t, 16> address16{}; // IPv6 form, IPv4 as ::ffff:a.b.c.d
    uint16_t port = 0;                   // the peer's port: with the address, one connection
};
const TClientIdentity& current_client();
// Makes `client` the current client of this thread for as long as it lives.
class TCurrentClient {
  public:
    explicit TCurrentClient(const TClientIdentity& client);
    ~TCurrentClient();
    TCurrentClient(const TCurrentClient&) = delete;
    TCurrentClient& operator=(const TCurrentClient&) = delete;

  private:
    const TClientIdentity* previous_;
};
