#pragma once
// One client connection of the telescope server: its socket, what waits to be written to
// it, what it sent, and how far behind it is. The server thread reads from it and writes
// what waits; the thread that sends a position message writes that message from its own
// thread (write_position), under the connection's write mutex. What the connection cannot
// decide alone (ending it, watching the clients' lag) it asks of its owner, the client list.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/IPConnect.h"

class QObject;
class QSocketNotifier;
struct TListener;

using TAddress16 = std::array<uint8_t, 16>;
using TPositionMessage = std::array<char, POSITION_MESSAGE_BYTES>;

// Limits every connection of one server follows; any thread reads and sets them.
struct TConnectionLimits {
    std::atomic<std::chrono::milliseconds> max_lag{TTCP_Server::MAX_CLIENT_LAG};
    std::atomic<std::chrono::milliseconds> idle_limit{TTCP_Server::IDLE_CLIENT_LIMIT};
    std::atomic<std::chrono::milliseconds> partial_limit{TTCP_Server::PARTIAL_COMMAND_LIMIT};
    std::atomic<bool> sweep_wanted{false}; // a writer found a client behind
};

class TConnection;

// What a connection asks of the list that holds it (on the server thread).
class TConnectionOwner {
  public:
    // Ends the connection and takes it off the list (see TClientList::drop).
    virtual void drop(TConnection& c, bool reset) = 0;
    // Starts the lag sweep when `wanted` (a client is behind).
    virtual void start_sweep(bool wanted) = 0;
    // A whole 20-byte block a Stellarium client sent.
    virtual void take_block(const uint8_t* block, std::size_t size) = 0;

  protected:
    ~TConnectionOwner() = default;
};

// How often each client's lag is looked at: by the thread that writes to it, at most
// once this often (not per message: that costs a system call per client), and by the
// server thread's sweep, which runs only while a client is behind.
inline constexpr auto SWEEP_PERIOD = std::chrono::milliseconds(1000);

class TConnection {
  public:
    TConnection(TConnectionOwner& owner, TConnectionLimits& limits) : owner_(owner), limits_(limits) {}
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Server thread: watches the socket for input (and, while something waits, for room).
    void watch(QObject* context);
    // Server thread: takes what the client sent. Stellarium's goto requests are consumed
    // in whole blocks of 20 bytes and handed to the owner; a session turns its bytes into
    // answers.
    void read();
    // Server thread: hands the system what waits for the client, as much as it takes now;
    // watches the socket for room while something is left.
    void flush();
    // Writes message `sequence` to a Stellarium client, unless it has it already (another
    // writer got there first). True when bytes were left for the server thread to watch,
    // or the write failed. `now`: when the message was handed over. Any thread.
    bool write_position(const TPositionMessage& message, uint64_t sequence,
                        std::chrono::steady_clock::time_point now);
    // Spreads the writers' lag checks of clients that connect together over the checks'
    // period: this client's first check comes `slot` tenths of the period early.
    void stagger_lag_check(std::size_t slot);
    // Server thread, after write_position left something: true when the write failed
    // (the owner ends the connection); otherwise watches the socket for room when bytes wait.
    bool watch_unsent();
    // Server thread, once per SWEEP_PERIOD while a client is behind: whether to end the
    // connection (too far behind, or an idle text-protocol client); `behind` is set when
    // the sweep must keep watching it.
    bool sweep(std::chrono::steady_clock::time_point now, bool& behind);
    // Server thread: closes the socket (`reset`: discarding what the system still holds).
    // The first call only; the owner takes the connection off its list.
    void close(bool reset);

    // Bytes of an unfinished 20-byte block (Stellarium clients). Server thread.
    std::size_t unread_block_bytes() const { return block_.size(); }

    TTCPc entry;
    TListener* listener = nullptr;
    std::unique_ptr<TProtocolSession> session;
    TClientIdentity identity; // the peer, for what its requests do
    TAddress16 peer{};        // the client's address (IPv4 as ::ffff:a.b.c.d)
    // Sessions: when the last whole command came.
    std::chrono::steady_clock::time_point last_command{};
    bool dropped = false; // under write_mutex_ when changed

  private:
    struct WriteMark {
        uint64_t end; // the client's byte count written up to and including this mark
        std::chrono::steady_clock::time_point time;
    };

    enum class Step { more, pause, ended }; // what reading does after a piece of input
    Step read_session(const char* data, std::size_t n);
    void read_blocks(const char* data, std::size_t n);
    void note_commands();
    bool is_idle(std::chrono::steady_clock::time_point now) const;
    void record_written(uint64_t bytes);
    bool is_behind(std::chrono::steady_clock::time_point now);
    bool lagging(std::chrono::steady_clock::time_point now) const;
    bool check_lag(std::chrono::steady_clock::time_point now);

    TConnectionOwner& owner_;
    TConnectionLimits& limits_;
    QSocketNotifier* reader_ = nullptr;
    QSocketNotifier* writer_ = nullptr;      // enabled while something waits to be written
    std::string unsent_;                     // bytes not yet taken by the system, in order
    bool unsent_started_ = false;            // a position message in `unsent_` is partly written
    std::optional<TPositionMessage> newest_; // the position to follow the partly written one
    std::string block_;                      // Stellarium: bytes of an unfinished 20-byte block
    bool closing_ = false;                   // the peer has closed its side: drop once all is written
    // Guards what write_position on another thread and the server thread both touch: the
    // unsent bytes, newest position, progress, the flags and the descriptor.
    std::mutex write_mutex_;
    uint64_t last_sequence_ = 0; // the last position message written or kept for it
    bool broken_ = false;        // write_position found the connection failed; the owner drops it
    uint64_t written_ = 0;       // bytes handed to the system over the connection's life
    std::deque<WriteMark> marks_;
    unsigned long long commands_ = 0;
    std::optional<std::chrono::steady_clock::time_point> partial_since_; // part of a command waits
    std::chrono::steady_clock::time_point lag_checked_{};                // under write_mutex_
    bool read_paused_ = false; // a session's answers wait to drain: its input is left in the system
};
