#pragma once
// The telescope server and the wire writers of the planetarium link.
//
// TTCP_Server serves the telescope position to planetarium clients (Stellarium's
// TelescopeControl plug-in first) in the binary telescope-server protocol: every
// position message handed to SendData goes to every connected client; what the
// clients send is read in blocks of 20 bytes and thrown away.
//
// The server runs on a thread of its own with a Qt event loop. Nothing in this
// header needs Qt: callers (the control loop, its lifecycle, tests) use plain C++,
// but a QCoreApplication (or QApplication) must exist while a server runs.
//
// Wire unit of angles: 2^32 for the full circle, little-endian on the wire.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QTcpSocket;

// Size of one position message, server to client, in bytes.
constexpr int32_t POSITION_MESSAGE_BYTES = 24;
// Clients' input is consumed and discarded in blocks of this many bytes (a goto request).
constexpr int32_t CLIENT_BLOCK_BYTES = 20;

// ---- Byte writers ------------------------------------------------------------

// Writes `len` bytes of `val` into `buf` from index `base` on, lowest byte first:
// byte base+n := val and 255, then val := val shifted right by 8 (as unsigned 32-bit,
// so bytes beyond the fourth are 0). The span form serves every byte array; the
// indices must lie inside it, else std::out_of_range is thrown and nothing is written.
void writebuf(std::span<uint8_t> buf, int32_t base, int32_t len, uint32_t val);

// Form for a byte array of fixed size (a value of signed 32-bit integer).
template <std::size_t N> void writebuf(std::array<uint8_t, N>& buf, int32_t base, int32_t len, int32_t val) {
    writebuf(std::span<uint8_t>(buf), base, len, static_cast<uint32_t>(val));
}

// Form for a growable byte array; the indices must lie inside its current length.
inline void writebuf(std::vector<uint8_t>& buf, int32_t base, int32_t len, uint32_t val) {
    writebuf(std::span<uint8_t>(buf), base, len, val);
}

// Takes a message and its length in bytes and does nothing: notices composed by the
// control loop (the Sun state) have no receiver, so nothing is sent.
void writedata(std::span<const uint8_t> buf, int32_t len);

// ---- Port parameter --------------------------------------------------------------

// Reads a port number as the integer parameters are read (parse_integer): the value as a
// signed 32-bit number, nullopt when the text is not such a number. No port range check.
std::optional<int32_t> parse_port_text(const std::string& text);

// ---- Server ---------------------------------------------------------------------

// One connected client, in the order of connection.
struct TTCPc {
    QTcpSocket* conn = nullptr; // the client's socket; lives on the server thread
    uint32_t hndl = 0;          // a handle slot, not used
    uint16_t peer_port = 0;     // the client's own port, kept for status displays and tests
};

class TTCP_Server {
  public:
    enum class State {
        Starting,  // in the pause before listening
        Listening, // accepting clients
        Failed,    // listening impossible (port taken, bad port): nothing listens
        Stopped,   // after Stop
    };

    // Starts the server thread and returns at once: the thread waits `pause` (one
    // second by default) and then listens on every IPv4 and IPv6 address of `port`.
    // A port outside 0 to 65535 is never listened on; the user is told once with a
    // message box and the rest of the program runs. A port that cannot be listened
    // on (taken) is not reported. Port 0 lets the system choose a free port
    // (see listening_port).
    explicit TTCP_Server(int32_t port, std::chrono::milliseconds pause = std::chrono::milliseconds(1000));

    // The same from the text of the parameter "TCP_Port": a text that is not a number
    // is never listened on, and the user is told once, naming the parameter and its text.
    explicit TTCP_Server(const std::string& port_text,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(1000));

    // Stops (see Stop) if that has not been done.
    ~TTCP_Server();

    TTCP_Server(const TTCP_Server&) = delete;
    TTCP_Server& operator=(const TTCP_Server&) = delete;

    // No action: the constructor already starts listening.
    void Start(int32_t port);

    // Closes every client connection (each one's disconnect message is posted and it
    // leaves the list), stops listening and ends the server thread. Returns when all
    // of that is done. Idempotent; call it from any thread but the server's own.
    void Stop();

    // Hands the first 24 bytes of `buffer` to the server thread, which writes them to
    // every connected client, and returns at once: it never waits for a client. A
    // buffer shorter than 24 bytes is not sent. A client that falls behind is
    // disconnected: a byte written to it MAX_CLIENT_LAG ago is still not taken by its
    // side of the connection (it stopped reading, or its link is dead), or more than
    // MAX_UNSENT_BYTES wait in this process for it.
    void SendData(const std::vector<uint8_t>& buffer);

    // ---- Observation (status displays, tests, benchmarks) ----
    State state() const;
    // Waits until the server is listening or has failed (at most `timeout`);
    // the port it listens on, or -1.
    int32_t wait_listening(std::chrono::milliseconds timeout) const;
    // The port listened on, or -1 when not listening.
    int32_t listening_port() const;
    // Number of clients in the connection list.
    std::size_t connection_count() const;
    // The clients' own (remote) port numbers, in the order of the connection list.
    std::vector<uint16_t> connection_peer_ports() const;
    // Position messages handed over and not yet written by the server thread.
    std::size_t pending_messages() const;
    // For each client in list order, the bytes it sent that wait unread (a block of
    // fewer than 20). Asks the server thread and waits for its answer.
    std::vector<int64_t> unread_input_bytes() const;

    // Limits on a client that does not read (see SendData).
    static constexpr std::chrono::milliseconds MAX_CLIENT_LAG{5000};
    // Replaces MAX_CLIENT_LAG for this server (tests and benchmarks); any thread.
    void set_max_client_lag(std::chrono::milliseconds lag);
    static constexpr std::size_t MAX_UNSENT_BYTES = 64 * 1024;
    // Position messages queued for the server thread beyond which new ones are dropped
    // (the server thread is stuck); keeps the control loop's memory bounded.
    static constexpr std::size_t MAX_PENDING_MESSAGES = 1024;

    class Impl; // the Qt side, in IPConnect.cpp

  private:
    std::unique_ptr<Impl> impl_;
};
