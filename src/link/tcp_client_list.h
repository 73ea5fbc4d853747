#pragma once
// Listening and the client list of the telescope server: its listening sockets (one per
// protocol, retried while the port is taken), the client rules applied at each connection
// ("TCP_Clients", "TCP_Max_Clients", "TCP_Max_Per_Address"), the connections in order of
// arrival, and the lag sweep that ends clients that fall behind. It lives on the server
// thread; other threads only look at the list (under its lock) or write position messages
// through it (with_clients).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/tcp_connection.h"

class QObject;
class QSocketNotifier;
class QTimer;

// One listening port.
struct TListener {
    TProtocol protocol = TProtocol::stellarium;
    int32_t port = 0; // wanted; 0: the system chooses
    TSessionFactory factory;
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    QTimer* retry_timer = nullptr;  // the next attempt to listen
    QTimer* resume_timer = nullptr; // the end of a pause for want of descriptors
    std::size_t clients = 0;
};

class TClientList final : public TConnectionOwner {
  public:
    // Told on the server thread when a port listens (`error` empty) or cannot (retried
    // every `retry_ms`).
    using TStatusReport = std::function<void(TProtocol protocol, TTCP_Server::State state, int32_t port,
                                             const std::string& error, int32_t retry_ms)>;
    TClientList(TConnectionLimits& limits, TStatusReport report)
        : limits_(limits), report_(std::move(report)) {}
    TClientList(const TClientList&) = delete;
    TClientList& operator=(const TClientList&) = delete;

    // ---- Server thread ----
    // Makes the list's Qt objects as children of `context` (the server thread's).
    void open(QObject* context);
    // A port to listen on: at once when listening has begun, else at begin_listening.
    void add_listener(TProtocol protocol, int32_t port, TSessionFactory factory);
    // The end of the pause before listening: every port added so far is listened on.
    void begin_listening();
    // Closes every client and stops listening; nothing more is written or accepted.
    void shutdown();
    bool shut_down() const { return shut_down_; }
    // After the Qt objects are gone: frees the dropped clients and closes the listeners.
    void close();
    // Watches the sockets of the clients that have bytes waiting for room, and ends those
    // whose write failed (both left by write_position on another thread).
    void watch_unsent();
    // For each Stellarium client in list order, the bytes of its unfinished block.
    std::vector<int64_t> unread_input_bytes();

    // TConnectionOwner: ends one client's connection, whatever the reason; once per
    // client. `reset` discards what the system still holds for it (a stalled or broken
    // peer) instead of an orderly close.
    void drop(TConnection& c, bool reset) override;
    // Starts the sweep (when a writer found a client behind).
    void start_sweep(bool wanted) override;
    void take_block(const uint8_t* block, std::size_t size) override;

    // ---- Any thread ----
    // Calls f(clients) with the list held still; false (and no call) once shut down.
    template <class F> bool with_clients(F f) {
        std::lock_guard lock(list_mutex_);
        if (stopping_.load()) return false;
        f(clients_);
        return true;
    }
    std::size_t position_clients() const { return position_clients_.load(std::memory_order_acquire); }
    std::size_t connection_count() const;
    TClientCounts client_counts() const;
    std::vector<uint16_t> connection_peer_ports() const;
    bool sweeping() const { return sweeping_.load(); }
    std::size_t refused_count() const { return refused_.load(); }
    std::size_t accept_pauses() const { return accept_pauses_.load(); }

    std::atomic<std::size_t> max_clients_override{0};
    std::atomic<std::size_t> max_per_address_override{0};
    std::atomic<std::chrono::milliseconds> listen_retry{TTCP_Server::LISTEN_RETRY};
    std::atomic<std::chrono::milliseconds> accept_pause{TTCP_Server::ACCEPT_PAUSE};
    TTCP_Server::TBlockHandler block_handler; // set before clients connect, then only read
    // Told on the server thread when a client of any protocol joins. Any thread.
    void set_client_listener(std::function<void()> listener);

  private:
    void activate(TListener& l);
    void pause_accepting(TListener& l);
    void accept_clients(TListener& l);
    bool client_allowed(const TAddress16& peer);
    std::size_t clients_from(const TListener& l, const TAddress16& peer);
    std::size_t max_per_address();
    std::size_t max_clients();
    void add_client(TListener& l, int fd, uint16_t peer_port, const TAddress16& peer);
    std::vector<TConnection*> client_list();
    void sweep();

    TConnectionLimits& limits_;
    const TStatusReport report_;
    // Server thread only:
    QObject* context_ = nullptr; // parent of the list's Qt objects
    QTimer* sweep_timer_ = nullptr;
    bool pause_over_ = false;
    bool shut_down_ = false;
    std::vector<std::unique_ptr<TListener>> listeners_;
    std::vector<std::unique_ptr<TConnection>> graveyard_;
    std::string addresses_text_;
    TClientAddresses addresses_;
    std::string addresses_told_;
    std::string max_clients_told_;
    std::string max_per_address_told_;

    // The clients in order of connection. Changed only on the server thread; the lock
    // lets other threads look at it.
    std::vector<std::unique_ptr<TConnection>> clients_;
    mutable std::mutex list_mutex_;
    std::atomic<bool> sweeping_{false}; // the sweep timer runs (tests)
    std::atomic<std::size_t> refused_{0};
    std::atomic<std::size_t> accept_pauses_{0};
    // Stellarium clients connected (any thread reads it; the server thread changes it).
    std::atomic<std::size_t> position_clients_{0};
    std::atomic<bool> stopping_{false}; // set when the server shuts down: nothing more is written
    std::mutex listener_mutex_;
    std::function<void()> client_listener_; // under listener_mutex_
};
