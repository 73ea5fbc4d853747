#include "link/IPConnect.h"

#include "config/params.h"
#include "link/fan_out.h"
#include "link/tcp_client_list.h"
#include "link/tcp_port_status.h"
#include "link/tcp_server_thread.h"
#include "messages/Signals.h"
#include "platform/platform.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

// The server itself: the ports it hosts, the position it sends, the user told of a bad
// port. Its thread and task queue are link/tcp_server_thread.h's, its ports' states
// link/tcp_port_status.h's, the listening sockets and the clients link/tcp_client_list.h's,
// one connection link/tcp_connection.h's, and the writing of a position to many clients
// link/fan_out.h's.

namespace {

constexpr std::size_t PROTOCOLS = PROTOCOL_COUNT;
std::size_t index_of(TProtocol protocol) {
    return static_cast<std::size_t>(protocol);
}

void tell_bad_port(TProtocol protocol, const std::string& what) {
    platform::message_box(
        std::string("The parameter \"") + protocol_port_parameter(protocol) + "\" holds " + what +
            ", which is not a port number (0 to 65535). The telescope server does not "
            "listen there, so " +
            protocol_info(protocol).clients + " cannot connect; the rest of the program runs.",
        "Telescope server");
}

class TServerRegistry {
  public:
    void add(TTCP_Server::Impl* server) {
        std::lock_guard lock(mutex_);
        servers_.insert(server);
    }
    void remove(TTCP_Server::Impl* server) {
        std::lock_guard lock(mutex_);
        servers_.erase(server);
    }
    template <class F> void for_each(F f) {
        std::lock_guard lock(mutex_);
        for (TTCP_Server::Impl* server : servers_)
            f(server);
    }

  private:
    std::mutex mutex_;
    std::set<TTCP_Server::Impl*> servers_;
};

TServerRegistry& registry() {
    static TServerRegistry servers;
    return servers;
}

} // namespace

// Every Qt object and every socket of the server lives and dies on the server thread.
class TTCP_Server::Impl {
  public:
    Impl(std::chrono::milliseconds pause)
        : pause_(pause), list_(limits_, [this](TProtocol protocol, State state, int32_t port,
                                               const std::string& error, int32_t retry_ms) {
              set_status(protocol, state, true, state == State::Listening, port, error, true, retry_ms);
          }) {
        registry().add(this);
    }

    ~Impl() { registry().remove(this); }

    // ---- Called on the owner's threads ----

    // The Stellarium port: listened on after the pause, or never (a bad port, told by
    // the caller, with `reason` for the views).
    void start(std::optional<int32_t> port, const std::string& reason) {
        if (port) {
            host(TProtocol::stellarium, *port, {});
        } else {
            set_status(TProtocol::stellarium, State::Failed, true, false, -1, reason, false);
        }
        std::string error;
        if (!thread_.start([this](QObject* context) { begin(context); }, [this] { list_.close(); }, error)) {
            for (std::size_t i = 0; i < PROTOCOLS; ++i)
                if (statuses_.state(static_cast<TProtocol>(i)) == State::Starting)
                    set_status(static_cast<TProtocol>(i), State::Failed, true, false, -1, error, false);
        }
    }

    void host(TProtocol protocol, int32_t port, TSessionFactory factory) {
        const std::size_t i = index_of(protocol);
        thread_.post(
            [this, protocol, port, factory = std::move(factory)]() mutable {
                list_.add_listener(protocol, port, std::move(factory));
            },
            [&] {
                if (hosted_[i]) return false;
                hosted_[i] = true;
                set_status(protocol, State::Starting, true, false, port, "", false);
                return true;
            });
    }

    // A protocol that is not served: switched off, or no valid port (told by the caller).
    void host_nothing(TProtocol protocol, bool failed, const std::string& reason) {
        const std::size_t i = index_of(protocol);
        thread_.while_open([&] {
            if (hosted_[i]) return;
            hosted_[i] = true;
            set_status(protocol, failed ? State::Failed : State::Stopped, failed, false, failed ? -1 : 0,
                       reason, false);
        });
    }

    void stop() {
        if (!thread_.stop([this] {
                shutdown();
                thread_.quit();
            }))
            return;
        statuses_.mark_stopped();
    }

    // The 24 bytes go to each Stellarium client's socket from the sending thread at
    // once (a write that never blocks), so the server thread does not wake for a
    // message that leaves whole. Only the rest of a partial write, or a message a full
    // socket did not take, is kept for the server thread, which is woken once to watch
    // that socket for room; a failed write is ended there too (see fan_out_position).
    void send(const std::vector<uint8_t>& buffer) {
        if (buffer.size() < static_cast<std::size_t>(POSITION_MESSAGE_BYTES)) return;
        // Nobody to send to: nothing to do, nobody woken.
        const std::size_t receivers = list_.position_clients();
        if (receivers == 0) return;
        TPositionMessage message;
        std::copy_n(buffer.begin(), POSITION_MESSAGE_BYTES, message.begin());
        const uint64_t sequence = ++message_sequence_;
        bool watch = false;
        // The list stays as it is while every writer goes through it.
        list_.with_clients([&](const std::vector<std::unique_ptr<TConnection>>& clients) {
            watch = fan_out_position(fan_out_, clients, message, sequence, receivers,
                                     receivers > SHARED_WRITE_CLIENTS ? fan_out_threads_setting() : 0);
        });
        if (watch) thread_.post_counted([this] { list_.watch_unsent(); });
    }

    void set_max_client_lag(std::chrono::milliseconds lag) { limits_.max_lag = lag; }
    void set_max_per_address(std::size_t connections) { list_.max_per_address_override = connections; }
    void set_idle_limits(std::chrono::milliseconds idle, std::chrono::milliseconds partial) {
        limits_.idle_limit = idle;
        limits_.partial_limit = partial;
    }
    void set_max_clients(std::size_t clients) { list_.max_clients_override = clients; }
    void set_listen_retry(std::chrono::milliseconds retry) { list_.listen_retry = retry; }
    void set_accept_pause(std::chrono::milliseconds pause) { list_.accept_pause = pause; }
    void set_block_handler(TBlockHandler handler) { list_.block_handler = std::move(handler); }
    void set_client_listener(std::function<void()> listener) {
        list_.set_client_listener(std::move(listener));
    }

    const TPortStatuses& statuses() const { return statuses_; }
    const TClientList& clients() const { return list_; }
    std::size_t pending_messages() const { return thread_.pending(); }
    std::size_t fan_out_threads() const { return fan_out_.threads(); }

    std::vector<int64_t> unread_input_bytes() {
        struct Answer {
            std::mutex mutex;
            std::condition_variable done_changed;
            bool done = false;
            std::vector<int64_t> bytes;
        };
        auto answer = std::make_shared<Answer>();
        const bool asked = thread_.post(
            [this, answer] {
                std::vector<int64_t> bytes = list_.unread_input_bytes();
                std::lock_guard answer_lock(answer->mutex);
                answer->bytes = std::move(bytes);
                answer->done = true;
                answer->done_changed.notify_all();
            },
            [this] { return thread_.running() && !thread_.on_this_thread(); });
        if (!asked) return {};
        std::unique_lock lock(answer->mutex);
        answer->done_changed.wait_for(lock, std::chrono::seconds(10), [&] { return answer->done; });
        return answer->bytes;
    }

  private:
    // "TCP_Fanout_Threads": the pool's writers beside the sender, 0 (or empty) for the
    // automatic count; bad text is told once and counts as 0. Read at each message the
    // pool shares.
    int32_t fan_out_threads_setting() {
        const std::string text = Get_param("TCP_Fanout_Threads");
        int32_t value = 0;
        if (text.empty() ||
            (parse_integer(text, value) && value >= 0 && value <= static_cast<int32_t>(MAX_FAN_OUT_HELPERS)))
            return value;
        std::lock_guard lock(fan_out_told_mutex_);
        if (text != fan_out_told_) {
            fan_out_told_ = text;
            platform::message_box("The parameter \"TCP_Fanout_Threads\" holds \"" + text +
                                      "\", which is not a number of writing threads (0 to " +
                                      std::to_string(MAX_FAN_OUT_HELPERS) +
                                      "). The telescope server picks the number from the computer's cores.",
                                  "Telescope server");
        }
        return 0;
    }

    // ---- Server thread ----

    // Records the state of a port; posts WM_SERVER_MESSAGE when what the views show
    // changed (`post`). Any thread.
    void set_status(TProtocol protocol, State state, bool enabled, bool listening, int32_t port,
                    const std::string& error, bool post, int32_t retry_ms = 0) {
        const bool changed = statuses_.set(protocol, state, enabled, listening, port, error, retry_ms);
        if (changed && post) Signal("Main_view", WM_SERVER_MESSAGE, listening ? 1 : 0);
    }

    // The start of the server thread: the pause before listening, and the list's Qt objects.
    void begin(QObject* context) {
        // The pause before listening runs here, not on the caller's thread, so the
        // user interface stays responsive; Stop during the pause cancels the listening.
        pause_timer_ = new QTimer(context);
        pause_timer_->setSingleShot(true);
        pause_timer_->setTimerType(Qt::PreciseTimer); // never shorter than the pause
        QObject::connect(pause_timer_, &QTimer::timeout, context, [this] { list_.begin_listening(); });
        pause_timer_->start(pause_);
        list_.open(context);
    }

    void shutdown() {
        if (pause_timer_) pause_timer_->stop();
        list_.shutdown();
        statuses_.mark_stopped();
    }

    const std::chrono::milliseconds pause_;

    TPortStatuses statuses_;
    QTimer* pause_timer_ = nullptr; // server thread only
    TConnectionLimits limits_;
    TClientList list_;
    TFanOutPool fan_out_;                       // writers beside the sender above SHARED_WRITE_CLIENTS
    std::mutex fan_out_told_mutex_;             // guards fan_out_told_
    std::string fan_out_told_;                  // the bad "TCP_Fanout_Threads" text last told
    std::atomic<uint64_t> message_sequence_{0}; // position messages handed to send()
    bool hosted_[PROTOCOLS] = {};               // guarded by the queue's lock (thread_)
    // Last, so that it goes first: its queued tasks use the members above.
    TServerThread thread_;
};

namespace {
std::string not_a_port(TProtocol protocol, const std::string& shown) {
    return std::string("\"") + protocol_port_parameter(protocol) + "\" holds " + shown +
           ", which is not a port number";
}
} // namespace

TTCP_Server::TTCP_Server(int32_t port, std::chrono::milliseconds pause)
    : impl_(std::make_unique<Impl>(pause)) {
    if (port < 0 || port > 65535) {
        tell_bad_port(TProtocol::stellarium, std::to_string(port));
        impl_->start(std::nullopt, not_a_port(TProtocol::stellarium, std::to_string(port)));
        return;
    }
    impl_->start(port, "");
}

TTCP_Server::TTCP_Server(const std::string& port_text, std::chrono::milliseconds pause)
    : impl_(std::make_unique<Impl>(pause)) {
    const std::optional<int32_t> port = parse_port_text(port_text);
    if (!port || *port < 0 || *port > 65535) {
        tell_bad_port(TProtocol::stellarium, "\"" + port_text + "\"");
        impl_->start(std::nullopt, not_a_port(TProtocol::stellarium, "\"" + port_text + "\""));
        return;
    }
    impl_->start(*port, "");
}

TTCP_Server::~TTCP_Server() {
    Stop();
}

void TTCP_Server::Start(int32_t /*port*/) {}

void TTCP_Server::host(TProtocol protocol, int32_t port, TSessionFactory factory) {
    if (protocol == TProtocol::stellarium) return;
    if (port < 0 || port > 65535) {
        tell_bad_port(protocol, std::to_string(port));
        impl_->host_nothing(protocol, true, not_a_port(protocol, std::to_string(port)));
        return;
    }
    impl_->host(protocol, port, std::move(factory));
}

void TTCP_Server::set_block_handler(TBlockHandler handler) {
    impl_->set_block_handler(std::move(handler));
}

void TTCP_Server::host_from_parameter(TProtocol protocol, TSessionFactory factory) {
    if (protocol == TProtocol::stellarium) return;
    const std::string text = Get_param(protocol_port_parameter(protocol));
    const std::optional<int32_t> port = parse_port_text(text);
    if (!port || *port < 0 || *port > 65535) {
        tell_bad_port(protocol, "\"" + text + "\"");
        impl_->host_nothing(protocol, true, not_a_port(protocol, "\"" + text + "\""));
        return;
    }
    if (*port == 0) {
        impl_->host_nothing(protocol, false, "");
        return;
    }
    impl_->host(protocol, *port, std::move(factory));
}

void TTCP_Server::Stop() {
    impl_->stop();
}
void TTCP_Server::SendData(const std::vector<uint8_t>& buffer) {
    impl_->send(buffer);
}
TTCP_Server::State TTCP_Server::state() const {
    return impl_->statuses().state(TProtocol::stellarium);
}
TServerStatus TTCP_Server::server_status(TProtocol protocol) const {
    return impl_->statuses().status(protocol);
}
int32_t TTCP_Server::wait_listening(std::chrono::milliseconds timeout) const {
    return impl_->statuses().wait_listening(TProtocol::stellarium, timeout);
}
int32_t TTCP_Server::wait_listening(TProtocol protocol, std::chrono::milliseconds timeout) const {
    return impl_->statuses().wait_listening(protocol, timeout);
}
int32_t TTCP_Server::listening_port(TProtocol protocol) const {
    return impl_->statuses().listening_port(protocol);
}
void TTCP_Server::set_client_listener(std::function<void()> listener) {
    impl_->set_client_listener(std::move(listener));
}
std::size_t TTCP_Server::connection_count() const {
    return impl_->clients().connection_count();
}
TClientCounts TTCP_Server::client_counts() const {
    return impl_->clients().client_counts();
}
std::vector<uint16_t> TTCP_Server::connection_peer_ports() const {
    return impl_->clients().connection_peer_ports();
}
std::size_t TTCP_Server::pending_messages() const {
    return impl_->pending_messages();
}
std::size_t TTCP_Server::fan_out_threads() const {
    return impl_->fan_out_threads();
}
bool TTCP_Server::lag_sweep_running() const {
    return impl_->clients().sweeping();
}
std::vector<int64_t> TTCP_Server::unread_input_bytes() const {
    return impl_->unread_input_bytes();
}
std::size_t TTCP_Server::refused_count() const {
    return impl_->clients().refused_count();
}
std::size_t TTCP_Server::accept_pauses() const {
    return impl_->clients().accept_pauses();
}
void TTCP_Server::set_max_client_lag(std::chrono::milliseconds lag) {
    impl_->set_max_client_lag(lag);
}
void TTCP_Server::set_max_per_address(std::size_t connections) {
    impl_->set_max_per_address(connections);
}

void TTCP_Server::set_idle_limits(std::chrono::milliseconds idle, std::chrono::milliseconds partial) {
    impl_->set_idle_limits(idle, partial);
}

void TTCP_Server::set_max_clients(std::size_t clients) {
    impl_->set_max_clients(clients);
}
void TTCP_Server::set_listen_retry(std::chrono::milliseconds retry) {
    impl_->set_listen_retry(retry);
}
void TTCP_Server::set_accept_pause(std::chrono::milliseconds pause) {
    impl_->set_accept_pause(pause);
}

void stop_servers() {
    registry().for_each([](TTCP_Server::Impl* server) { server->stop(); });
}
