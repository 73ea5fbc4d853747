#pragma once
// The telescope server of the planetarium link (the messages of Stellarium's protocol
// and their byte writer are in link/stellarium_protocol.h).
//
// TTCP_Server serves the telescope position to planetarium clients (Stellarium's
// TelescopeControl plug-in first) in the binary telescope-server protocol: every
// position message handed to SendData goes to every connected client; what the
// clients send is read in blocks of 20 bytes and thrown away. The same server thread
// also hosts the text protocols (LX200, Basic Encoder) on ports of their own: each of
// their clients talks to a session object made by that protocol's factory.
//
// Client rules, the same on every port: sockets never block; a client that does not
// take what it is sent is dropped; at most "TCP_Max_Clients" clients per port; when
// "TCP_Clients" holds addresses, only those may connect. A port that cannot be
// listened on (taken by another program or a second copy) is retried every few
// seconds, and the views are told why (server_status, WM_SERVER_MESSAGE).
//
// The server runs on a thread of its own with a Qt event loop. Nothing in this
// header needs Qt: callers (the control loop, its lifecycle, tests) use plain C++,
// but a QCoreApplication (or QApplication) must exist while a server runs.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/client_addresses.h"
#include "link/protocol_session.h"
#include "link/server_protocols.h"
#include "link/stellarium_protocol.h"

// ---- Server ---------------------------------------------------------------------

class TTCP_Server {
  public:
    enum class State {
        Starting,  // in the pause before listening
        Listening, // accepting clients
        Retrying,  // the port cannot be listened on now (taken): tried again every few seconds
        Failed,    // no valid port: nothing listens, nothing is retried
        Stopped,   // after Stop
    };

    // Starts the server thread and returns at once: the thread waits `pause` (one
    // second by default) and then listens on every IPv4 and IPv6 address of `port`
    // for Stellarium's protocol. A port outside 0 to 65535 is never listened on; the
    // user is told once with a message box and the rest of the program runs. A port
    // that cannot be listened on (taken) is retried every LISTEN_RETRY; server_status
    // tells why meanwhile. Port 0 lets the system choose a free port (see
    // listening_port).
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

    // Also serves `protocol` (lx200 or encoder) on `port` of every IPv4 and IPv6
    // address, on the same thread and under the same client rules: each client gets a
    // session from `factory`, and what the session returns is written back to it. Port
    // 0 lets the system choose (tests); a port outside 0 to 65535 is told once and never
    // listened on. Listening begins after the constructor's pause (at once when that is
    // over). Any thread; once per protocol (a second call for the same protocol is
    // ignored); stellarium is the constructor's.
    void host(TProtocol protocol, int32_t port, TSessionFactory factory);
    // The same from the protocol's port parameter ("LX200_Port", "Encoder_Port") as the
    // store holds it now: 0 switches the protocol off; a text that is not a port number
    // is told once, naming the parameter, and nothing listens for that protocol.
    void host_from_parameter(TProtocol protocol, TSessionFactory factory);
    // Receives each whole 20-byte block a Stellarium client sends (a goto request), on
    // the server thread, after the block has been consumed as before. Set it before
    // clients connect.
    using TBlockHandler = std::function<void(const uint8_t* block, std::size_t size)>;
    void set_block_handler(TBlockHandler handler);
    // Told (on the server thread) each time a client of any protocol joins, so that a
    // control loop that sleeps while nobody is connected serves it at once. Any thread;
    // nullptr: none.
    void set_client_listener(std::function<void()> listener);

    // Closes every client connection (each one's disconnect message is posted and it
    // leaves the list), stops listening on every port and ends the server thread.
    // Returns when all of that is done. Idempotent; call it from any thread but the
    // server's own.
    void Stop();

    // Writes the first 24 bytes of `buffer` to every connected Stellarium client on the
    // caller's thread, without blocking (from SHARED_WRITE_CLIENTS clients on, pool
    // threads share the writing), and returns: it never waits for a client. The server
    // thread is woken only for bytes a full socket left over. A buffer shorter than 24
    // bytes is not sent. A client that cannot take a
    // message at once keeps only the newest one (besides the rest of a message partly
    // written): it never gets a stale position. A client that falls behind is
    // disconnected: a byte written to it MAX_CLIENT_LAG ago is still not taken by its
    // side of the connection (it stopped reading, or its link is dead).
    void SendData(const std::vector<uint8_t>& buffer);

    // ---- Observation (status displays, tests, benchmarks) ----
    // State of the Stellarium port.
    State state() const;
    // Listening state of one port (the Stellarium one without argument). Posted as
    // WM_SERVER_MESSAGE to "Main_view" (1: listening, 0: not) whenever it changes.
    TServerStatus server_status(TProtocol protocol = TProtocol::stellarium) const;
    // Waits until the port is listening or has failed (at most `timeout`);
    // the port it listens on, or -1.
    int32_t wait_listening(std::chrono::milliseconds timeout) const;
    int32_t wait_listening(TProtocol protocol, std::chrono::milliseconds timeout) const;
    // The port listened on, or -1 when not listening.
    int32_t listening_port(TProtocol protocol = TProtocol::stellarium) const;
    // Number of clients in the connection list, every protocol.
    std::size_t connection_count() const;
    // The same per protocol. WM_TCP_MESSAGE (1: a client connected, 0: one left) is
    // posted to "Main_view" for a client of any protocol; the views read the counts here.
    TClientCounts client_counts() const;
    // The clients' own (remote) port numbers, in the order of the connection list.
    std::vector<uint16_t> connection_peer_ports() const;
    // Position messages handed over and not yet written by the server thread.
    std::size_t pending_messages() const;
    // Whether the server thread looks at the clients' lag once a second: only while a
    // client is behind (bytes waiting for room, or unacknowledged for a quarter second);
    // otherwise the writers look at it as they write, at most once a second per client.
    bool lag_sweep_running() const;
    // Threads that write position messages beside the sender: none until a message goes
    // to more than 64 Stellarium clients, then up to three (one fewer than the cores).
    std::size_t fan_out_threads() const;
    // For each Stellarium client in list order, the bytes it sent that wait unread (a
    // block of fewer than 20). Asks the server thread and waits for its answer.
    std::vector<int64_t> unread_input_bytes() const;
    // Connections accepted and closed at once (over the bound, or not in "TCP_Clients").
    std::size_t refused_count() const;
    // Times accepting paused because the process or the system ran out of descriptors.
    std::size_t accept_pauses() const;

    // Limits on a client that does not read (see SendData).
    static constexpr std::chrono::milliseconds MAX_CLIENT_LAG{5000};
    // Replaces MAX_CLIENT_LAG for this server (tests and benchmarks); any thread.
    void set_max_client_lag(std::chrono::milliseconds lag);
    // Bytes a session's answers may pile up in this process for a client that does
    // not read; beyond it the client is dropped.
    static constexpr std::size_t MAX_UNSENT_BYTES = std::size_t{64} * 1024;
    // Position messages queued for the server thread beyond which new ones are dropped
    // (the server thread is stuck); keeps the control loop's memory bounded.
    static constexpr std::size_t MAX_PENDING_MESSAGES = 1024;
    // Clients per port when "TCP_Max_Clients" holds no positive number.
    static constexpr int32_t DEFAULT_MAX_CLIENTS = 64;
    // Replaces "TCP_Max_Clients" for this server (tests and benchmarks); 0 goes back
    // to the parameter. Any thread.
    void set_max_clients(std::size_t clients);
    // Connections from one address on one port when "TCP_Max_Per_Address" holds no
    // positive number; more are closed at once.
    static constexpr int32_t DEFAULT_MAX_PER_ADDRESS = 8;
    // Replaces "TCP_Max_Per_Address" for this server (tests and benchmarks that connect
    // many clients from loopback); 0 goes back to the parameter. Any thread.
    void set_max_per_address(std::size_t connections);
    // An LX200 or Basic Encoder client that has not sent a whole command for this long,
    // or holds part of one for PARTIAL_COMMAND_LIMIT, is closed (Stellarium clients send
    // nothing and are closed only when they stop reading).
    static constexpr std::chrono::milliseconds IDLE_CLIENT_LIMIT{60000};
    static constexpr std::chrono::milliseconds PARTIAL_COMMAND_LIMIT{10000};
    // Replace IDLE_CLIENT_LIMIT and PARTIAL_COMMAND_LIMIT for this server (tests); any thread.
    void set_idle_limits(std::chrono::milliseconds idle, std::chrono::milliseconds partial);
    // Pause between attempts to listen on a port that is taken.
    static constexpr std::chrono::milliseconds LISTEN_RETRY{3000};
    // How long accepting pauses when descriptors run out.
    static constexpr std::chrono::milliseconds ACCEPT_PAUSE{500};
    // Replace LISTEN_RETRY and ACCEPT_PAUSE for this server (tests); before listening.
    void set_listen_retry(std::chrono::milliseconds retry);
    void set_accept_pause(std::chrono::milliseconds pause);

    class Impl; // the Qt side, in IPConnect.cpp (its thread in link/tcp_server_thread.h, its clients
                // in link/tcp_client_list.h)

  private:
    std::unique_ptr<Impl> impl_;
};

// Closes every client of every telescope server in the process and stops the servers
// (see TTCP_Server::Stop). The exit save calls it first, so that the descriptors the
// clients held are free for writing the configuration; the server's own Stop later does
// nothing.
void stop_servers();
