#include "link/IPConnect.h"

#include "config/params.h"
#include "platform/platform.h"
#include "shell/Signals.h"

#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

// ---- Byte writers ------------------------------------------------------------

// ---- Port parameter --------------------------------------------------------------

std::optional<int32_t> parse_port_text(const std::string& text) {
    int32_t value = 0;
    if (!parse_integer(text, value)) return std::nullopt;
    return value;
}

// ---- Names and texts -----------------------------------------------------------------

namespace {
// One row per served protocol, in the order of TProtocol's values.
constexpr std::array<TProtocolInfo, PROTOCOL_COUNT> PROTOCOL_TABLE = {{
    {TProtocol::stellarium, "stellarium", "TCP_Port", "Telescope server", "planetarium programs"},
    {TProtocol::lx200, "lx200", "LX200_Port", "Telescope server (LX200)", "LX200 clients (SkySafari, INDI)"},
    {TProtocol::encoder, "encoder", "Encoder_Port", "Telescope server (Basic Encoder)",
     "setting-circle apps (Basic Encoder)"},
}};
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < PROTOCOL_TABLE.size(); ++i)
        if (static_cast<std::size_t>(PROTOCOL_TABLE[i].protocol) != i) return false;
    return true;
}
static_assert(rows_in_order(), "protocol_table() is indexed by TProtocol");
} // namespace

const std::array<TProtocolInfo, PROTOCOL_COUNT>& protocol_table() {
    return PROTOCOL_TABLE;
}

const TProtocolInfo& protocol_info(TProtocol protocol) {
    for (const TProtocolInfo& info : protocol_table())
        if (info.protocol == protocol) return info;
    return protocol_table().front();
}

const TProtocolInfo* protocol_info_named(const std::string& name) {
    for (const TProtocolInfo& info : protocol_table())
        if (name == info.name) return &info;
    return nullptr;
}

const char* protocol_name(TProtocol protocol) {
    return protocol_info(protocol).name;
}

const char* protocol_port_parameter(TProtocol protocol) {
    return protocol_info(protocol).port_parameter;
}

namespace {

// The protocol as the user knows it, and who connects with it.
const char* protocol_title(TProtocol protocol) {
    switch (protocol) {
    case TProtocol::lx200:
        return "LX200";
    case TProtocol::encoder:
        return "Basic Encoder";
    default:
        return "Stellarium";
    }
}

const char* protocol_clients(TProtocol protocol) {
    return protocol_info(protocol).clients;
}

} // namespace

std::string server_status_text(const TServerStatus& status) {
    // Switched off, listening, or still in the pause before listening: nothing to say.
    if (!status.enabled || status.listening || status.error.empty()) return "";
    std::string text = std::string("Telescope server (") + protocol_title(status.protocol) + ") ";
    if (status.port < 0) return text + "does not listen: " + status.error + ".";
    text += "cannot listen on port " + std::to_string(status.port) + ": " + status.error + ".";
    if (status.retry_ms > 0) {
        const int32_t tenths = (status.retry_ms + 50) / 100;
        text += " Trying again every " + std::to_string(tenths / 10) +
                (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s.";
    }
    return text;
}

// ---- Server ---------------------------------------------------------------------

namespace {

using Address16 = std::array<uint8_t, 16>;
using Message = std::array<char, POSITION_MESSAGE_BYTES>;

constexpr std::size_t PROTOCOLS = 3;
std::size_t index_of(TProtocol protocol) {
    return static_cast<std::size_t>(protocol);
}

// Bytes written to a client's socket that its peer has not yet acknowledged (the
// system's send queue, sent or not); 0 where the system cannot tell.
int64_t unacknowledged_bytes(int fd) {
#ifdef __linux__
    int queued = 0;
    if (fd >= 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) return queued;
#else
    (void)fd;
#endif
    return 0;
}

// Marks of the bytes written to one client and when they were written, so that the
// age of its oldest undelivered byte is known. Marks closer together than this are
// merged (the age is then overstated by at most this much): a few dozen per client.
constexpr auto MARK_SPACING = std::chrono::milliseconds(50);
// How often each client's lag is looked at: by the thread that writes to it, at most
// once this often (not per message: that costs a system call per client), and by the
// server thread's sweep, which runs only while a client is behind.
constexpr auto SWEEP_PERIOD = std::chrono::milliseconds(1000);
// A client is behind while bytes wait for room in this process, or a byte written this
// long ago is not yet acknowledged by its side; the sweep then watches it.
constexpr auto BEHIND_AFTER = std::chrono::milliseconds(250);
// From this many Stellarium clients on, the server thread shares the writing of each
// position with the thread that sends it.
constexpr std::size_t SHARED_WRITE_CLIENTS = 64;
// Connections taken per wake-up of a listener; the rest on the next (other work between).
constexpr int ACCEPTS_PER_WAKE = 64;
// Bytes read from one client per wake-up.
constexpr std::size_t READ_CHUNK_BYTES = 4096;
// A text-protocol client is read in smaller pieces (a byte of Basic Encoder input may
// ask for 15 bytes of answer), and no more while this many bytes of its answers wait in
// this process: it is read again once they have gone (back-pressure on pipelined writes).
constexpr std::size_t SESSION_READ_BYTES = 1024;
constexpr std::size_t SESSION_PAUSE_BYTES = 16 * 1024;
constexpr int READS_PER_WAKE = 16;

struct WriteMark {
    uint64_t end; // the client's byte count written up to and including this mark
    std::chrono::steady_clock::time_point time;
};

struct ClientProgress {
    uint64_t written = 0; // bytes handed to the system over the connection's life
    std::deque<WriteMark> marks;
};

// Writers that share one round of work with the thread that starts it: the round's
// chunks are taken one at a time by whoever is free, and run() returns once every chunk
// is done. The threads are started on first use and sleep between rounds.
class TFanOutPool {
  public:
    ~TFanOutPool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    std::size_t threads() const {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

    // Runs work(0) to work(chunks - 1) on this thread and on up to `helpers` pool threads.
    // One round at a time (callers wait their turn).
    void run(std::size_t chunks, std::size_t helpers, const std::function<void(std::size_t)>& work) {
        std::lock_guard turn(run_mutex_);
        uint64_t round;
        {
            std::lock_guard lock(mutex_);
            while (threads_.size() < helpers) {
                try {
                    threads_.emplace_back([this] { loop(); });
                } catch (const std::system_error&) {
                    // No thread to be had now (the system is out of them): the helpers are
                    // only help, this thread writes every chunk the pool does not take.
                    break;
                }
            }
            work_fn_ = &work;
            chunks_ = chunks;
            next_ = 0;
            done_ = 0;
            round = ++round_;
        }
        if (helpers > 0) work_.notify_all();
        drain(round);
        std::unique_lock lock(mutex_);
        done_cv_.wait(lock, [this] { return done_ == chunks_; });
        work_fn_ = nullptr;
    }

  private:
    void drain(uint64_t round) {
        for (;;) {
            std::size_t chunk;
            const std::function<void(std::size_t)>* work;
            {
                std::lock_guard lock(mutex_);
                if (round_ != round || next_ >= chunks_) return;
                chunk = next_++;
                work = work_fn_;
            }
            (*work)(chunk);
            std::lock_guard lock(mutex_);
            if (++done_ == chunks_) done_cv_.notify_all();
        }
    }

    void loop() {
        pthread_setname_np(pthread_self(), "tcp_fanout");
        uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stop_ || round_ != seen; });
            if (stop_) return;
            seen = round_;
            lock.unlock();
            drain(seen);
            lock.lock();
        }
    }

    std::mutex run_mutex_;
    mutable std::mutex mutex_;
    std::condition_variable work_, done_cv_;
    std::vector<std::thread> threads_;
    const std::function<void(std::size_t)>* work_fn_ = nullptr;
    std::size_t chunks_ = 0, next_ = 0, done_ = 0;
    uint64_t round_ = 0;
    bool stop_ = false;
};

// Pool threads beside the sender: one fewer than the cores, at most three.
std::size_t fan_out_helpers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 3);
}

void tell_bad_port(TProtocol protocol, const std::string& what) {
    platform::message_box(std::string("The parameter \"") + protocol_port_parameter(protocol) + "\" holds " + what +
                              ", which is not a port number (0 to 65535). The telescope server does not "
                              "listen there, so " +
                              protocol_clients(protocol) + " cannot connect; the rest of the program runs.",
                          "Telescope server");
}

// A peer's address as text (an IPv4 peer in its own form) with its 16-byte form.
TClientIdentity identity_of(const Address16& peer) {
    TClientIdentity identity;
    identity.address16 = peer;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    char text[INET6_ADDRSTRLEN] = {};
    if (std::memcmp(peer.data(), mapped, 12) == 0)
        ::inet_ntop(AF_INET, peer.data() + 12, text, sizeof text);
    else
        ::inet_ntop(AF_INET6, peer.data(), text, sizeof text);
    identity.address = text;
    return identity;
}

// The 16-byte IPv6 form of a peer's address (IPv4 as ::ffff:a.b.c.d) and its port.
Address16 peer_address(const sockaddr_storage& address, uint16_t& port) {
    Address16 bytes{};
    port = 0;
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(bytes.data(), &v6.sin6_addr, 16);
        port = ntohs(v6.sin6_port);
    } else if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        bytes[10] = bytes[11] = 0xFF;
        std::memcpy(bytes.data() + 12, &v4.sin_addr, 4);
        port = ntohs(v4.sin_port);
    }
    return bytes;
}

// A listening socket on every address of `port`: the dual-stack IPv6 socket takes
// every IPv6 and every IPv4 address at once; a system without IPv6 gets IPv4 alone.
// -1 and the system's reason when neither can listen.
int open_listener(int32_t port, std::string& error) {
    auto attempt = [&](int family) -> int {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = std::strerror(errno);
            return -1;
        }
        const int one = 1, zero = 0;
        // A restart binds at once although connections of the last run linger; two
        // listeners on one port are still refused.
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        int rc;
        if (family == AF_INET6) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_any;
            address.sin6_port = htons(static_cast<uint16_t>(port));
            rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(static_cast<uint16_t>(port));
            rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        // Room for a burst of clients (all planetariums reconnecting at once).
        if (rc == 0) rc = ::listen(fd, 1024);
        if (rc != 0) {
            error = std::strerror(errno);
            ::close(fd);
            return -1;
        }
        return fd;
    };
    const int fd = attempt(AF_INET6);
    return fd >= 0 ? fd : attempt(AF_INET);
}

int32_t bound_port(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
    uint16_t port = 0;
    peer_address(address, port);
    return port;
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

// Threads meet only through this module's own mutexes and a wake-up pipe: the owner's
// threads queue tasks, write one byte to the pipe, and the server thread, whose event
// loop watches the pipe, runs them. Every Qt object and every socket of the server
// lives and dies on the server thread.
class TTCP_Server::Impl {
  public:
    Impl(std::chrono::milliseconds pause) : pause_(pause) {
        for (std::size_t i = 0; i < PROTOCOLS; ++i) {
            statuses_[i].protocol = static_cast<TProtocol>(i);
            states_[i] = State::Stopped; // not hosted
        }
        registry().add(this);
    }

    ~Impl() {
        registry().remove(this);
        for (int fd : wake_pipe_)
            if (fd >= 0) ::close(fd);
    }

    // ---- Called on the owner's threads ----

    // The Stellarium port: listened on after the pause, or never (a bad port, told by
    // the caller, with `reason` for the views).
    void start(std::optional<int32_t> port, const std::string& reason) {
        if (port) {
            host(TProtocol::stellarium, *port, {});
        } else {
            set_status(TProtocol::stellarium, State::Failed, true, false, -1, reason, false);
        }
        if (::pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
            const std::string error = std::string("no wake-up pipe: ") + std::strerror(errno);
            wake_pipe_[0] = wake_pipe_[1] = -1;
            std::lock_guard lock(task_mutex_);
            stopped_ = true;
            tasks_.clear();
            for (std::size_t i = 0; i < PROTOCOLS; ++i)
                if (states_[i] == State::Starting)
                    set_status(static_cast<TProtocol>(i), State::Failed, true, false, -1, error, false);
            return;
        }
        thread_ = std::thread([this] {
            // Named for process listings and the idle benchmark (15 characters at most).
            pthread_setname_np(pthread_self(), "tcp_server");
            run();
        });
    }

    void host(TProtocol protocol, int32_t port, TSessionFactory factory) {
        const std::size_t i = index_of(protocol);
        {
            std::lock_guard lock(task_mutex_);
            if (stopped_ || hosted_[i]) return;
            hosted_[i] = true;
            set_status(protocol, State::Starting, true, false, port, "", false);
            tasks_.push_back([this, protocol, port, factory = std::move(factory)]() mutable {
                add_listener(protocol, port, std::move(factory));
            });
        }
        if (thread_.joinable()) wake();
    }

    // A protocol that is not served: switched off, or no valid port (told by the caller).
    void host_nothing(TProtocol protocol, bool failed, const std::string& reason) {
        std::lock_guard lock(task_mutex_);
        const std::size_t i = index_of(protocol);
        if (stopped_ || hosted_[i]) return;
        hosted_[i] = true;
        set_status(protocol, failed ? State::Failed : State::Stopped, failed, false, failed ? -1 : 0, reason, false);
    }

    void stop() {
        {
            std::lock_guard lock(task_mutex_);
            if (stopped_) return;
            stopped_ = true;
            if (thread_.joinable()) tasks_.push_back([this] {
                shutdown();
                if (loop_) loop_->quit();
            });
        }
        if (thread_.joinable()) {
            wake();
            if (thread_.get_id() == std::this_thread::get_id()) {
                thread_.detach(); // not meant to be called from here; the loop still ends
                return;
            }
            thread_.join();
        }
        std::lock_guard lock(state_mutex_);
        for (State& state : states_)
            if (state != State::Failed) state = State::Stopped;
        for (TServerStatus& status : statuses_)
            status.listening = false;
        state_changed_.notify_all();
    }

    // The 24 bytes go to each Stellarium client's socket from the sending thread at
    // once (a write that never blocks), so the server thread does not wake for a
    // message that leaves whole. Only the rest of a partial write, or a message a full
    // socket did not take, is kept for the server thread, which is woken once to watch
    // that socket for room; a failed write is ended there too. Above
    // SHARED_WRITE_CLIENTS clients the list is cut into one part per 64 clients, written
    // at the same time by the sender and up to three pool threads (woken only then), so
    // that the last client gets the message about as much sooner as there are writers.
    void send(const std::vector<uint8_t>& buffer) {
        if (buffer.size() < static_cast<std::size_t>(POSITION_MESSAGE_BYTES)) return;
        // Nobody to send to: nothing to do, nobody woken.
        const std::size_t receivers = position_clients_.load(std::memory_order_acquire);
        if (receivers == 0) return;
        Message message;
        std::copy_n(buffer.begin(), POSITION_MESSAGE_BYTES, message.begin());
        const uint64_t sequence = ++message_sequence_;
        if (receivers > SHARED_WRITE_CLIENTS) {
            std::atomic<bool> watch{false};
            {
                // The list stays as it is while every writer goes through its part.
                std::lock_guard list_lock(list_mutex_);
                if (stopping_.load()) return;
                const std::size_t n = clients_.size();
                const std::size_t parts =
                    std::min(1 + fan_out_helpers(), (n + SHARED_WRITE_CLIENTS - 1) / SHARED_WRITE_CLIENTS);
                fan_out_.run(parts, parts - 1, [&](std::size_t part) {
                    bool left = false;
                    for (std::size_t i = part * n / parts; i < (part + 1) * n / parts; ++i)
                        left |= write_one(*clients_[i], message, sequence);
                    if (left) watch = true;
                });
            }
            if (watch) post_task([this] { watch_unsent(); });
            return;
        }
        bool wake_server = false;
        {
            std::lock_guard list_lock(list_mutex_);
            if (stopping_.load()) return;
            for (const auto& client : clients_)
                wake_server |= write_one(*client, message, sequence);
        }
        if (wake_server) post_task([this] { watch_unsent(); });
    }

    // Hands a task to the server thread and wakes it (once for tasks that wait together).
    void post_task(std::function<void()> task) {
        {
            std::lock_guard lock(task_mutex_);
            if (stopped_ || !thread_.joinable()) return;
            pending_.fetch_add(1, std::memory_order_relaxed);
            tasks_.push_back([this, task = std::move(task)] {
                pending_.fetch_sub(1, std::memory_order_relaxed);
                task();
            });
            if (tasks_.size() > 1) return; // the server thread has been woken already
        }
        wake();
    }


    void set_max_client_lag(std::chrono::milliseconds lag) { max_lag_ = lag; }
    void set_max_per_address(std::size_t connections) { max_per_address_override_ = connections; }
    void set_idle_limits(std::chrono::milliseconds idle, std::chrono::milliseconds partial) {
        idle_limit_ = idle;
        partial_limit_ = partial;
    }
    void set_max_clients(std::size_t clients) { max_clients_override_ = clients; }
    void set_listen_retry(std::chrono::milliseconds retry) { listen_retry_ = retry; }
    void set_accept_pause(std::chrono::milliseconds pause) { accept_pause_ = pause; }

    State state(TProtocol protocol) const {
        std::lock_guard lock(state_mutex_);
        return states_[index_of(protocol)];
    }

    TServerStatus status(TProtocol protocol) const {
        std::lock_guard lock(state_mutex_);
        return statuses_[index_of(protocol)];
    }

    int32_t wait_listening(TProtocol protocol, std::chrono::milliseconds timeout) const {
        const std::size_t i = index_of(protocol);
        std::unique_lock lock(state_mutex_);
        state_changed_.wait_for(lock, timeout, [&] { return states_[i] != State::Starting; });
        return states_[i] == State::Listening ? statuses_[i].port : -1;
    }

    int32_t listening_port(TProtocol protocol) const {
        std::lock_guard lock(state_mutex_);
        const std::size_t i = index_of(protocol);
        return states_[i] == State::Listening ? statuses_[i].port : -1;
    }

    std::size_t connection_count() const {
        std::lock_guard lock(list_mutex_);
        return clients_.size();
    }

    TClientCounts client_counts() const {
        std::lock_guard lock(list_mutex_);
        TClientCounts counts;
        for (const auto& client : clients_) {
            ++counts.count;
            ++counts.of(client->entry.protocol);
        }
        return counts;
    }

    std::vector<uint16_t> connection_peer_ports() const {
        std::lock_guard lock(list_mutex_);
        std::vector<uint16_t> ports;
        for (const auto& client : clients_)
            ports.push_back(client->entry.peer_port);
        return ports;
    }

    std::size_t pending_messages() const { return pending_.load(std::memory_order_relaxed); }
    bool lag_sweep_running() const { return sweeping_.load(); }
    std::size_t fan_out_threads() const { return fan_out_.threads(); }
    std::size_t refused_count() const { return refused_.load(); }
    std::size_t accept_pauses() const { return accept_pauses_.load(); }

    std::vector<int64_t> unread_input_bytes() {
        struct Answer {
            std::mutex mutex;
            std::condition_variable done_changed;
            bool done = false;
            std::vector<int64_t> bytes;
        };
        auto answer = std::make_shared<Answer>();
        {
            std::lock_guard lock(task_mutex_);
            if (stopped_ || !thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return {};
            tasks_.push_back([this, answer] {
                std::vector<int64_t> bytes;
                {
                    std::lock_guard list_lock(list_mutex_);
                    for (const auto& client : clients_)
                        if (client->entry.protocol == TProtocol::stellarium) bytes.push_back(static_cast<int64_t>(client->block.size()));
                }
                std::lock_guard answer_lock(answer->mutex);
                answer->bytes = std::move(bytes);
                answer->done = true;
                answer->done_changed.notify_all();
            });
        }
        wake();
        std::unique_lock lock(answer->mutex);
        answer->done_changed.wait_for(lock, std::chrono::seconds(10), [&] { return answer->done; });
        return answer->bytes;
    }

  private:
    struct Listener {
        TProtocol protocol = TProtocol::stellarium;
        int32_t port = 0; // wanted; 0: the system chooses
        TSessionFactory factory;
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        QTimer* retry_timer = nullptr;  // the next attempt to listen
        QTimer* resume_timer = nullptr; // the end of a pause for want of descriptors
        std::size_t clients = 0;
    };

    struct Client {
        TTCPc entry;
        Listener* listener = nullptr;
        QSocketNotifier* reader = nullptr;
        QSocketNotifier* writer = nullptr; // enabled while something waits to be written
        std::unique_ptr<TProtocolSession> session;
        TClientIdentity identity;    // the peer, for what its requests do
        std::string unsent;          // bytes not yet taken by the system, in order
        bool unsent_started = false; // a position message in `unsent` is partly written
        std::optional<Message> newest; // the position to follow the partly written one
        std::string block;             // Stellarium: bytes of an unfinished 20-byte block
        bool closing = false;          // the peer has closed its side: drop once all is written
        bool dropped = false;          // under write_mutex when changed
        // Guards what send() on another thread and the server thread both touch: the
        // unsent bytes, newest position, progress, the flags above and the descriptor.
        std::mutex write_mutex;
        uint64_t last_sequence = 0; // the last position message written or kept for it
        bool broken = false;           // send() found the connection failed; the server thread drops it
        ClientProgress progress;
        Address16 peer{}; // the client's address (IPv4 as ::ffff:a.b.c.d)
        // Sessions: when the last whole command came, and since when part of one waits.
        unsigned long long commands = 0;
        std::chrono::steady_clock::time_point last_command{};
        std::optional<std::chrono::steady_clock::time_point> partial_since;
        std::chrono::steady_clock::time_point lag_checked{}; // under write_mutex
        bool read_paused = false; // a session's answers wait to drain: its input is left in the system
    };

    // ---- Server thread ----

    void wake() {
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing is lost.
        [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &byte, 1);
    }

    // Records the state of a port; posts WM_SERVER_MESSAGE when what the views show
    // changed (`post`). Any thread.
    void set_status(TProtocol protocol, State state, bool enabled, bool listening, int32_t port,
                    const std::string& error, bool post, int32_t retry_ms = 0) {
        bool changed;
        {
            std::lock_guard lock(state_mutex_);
            const std::size_t i = index_of(protocol);
            TServerStatus& status = statuses_[i];
            changed = status.enabled != enabled || status.listening != listening || status.port != port ||
                      status.error != error;
            status.enabled = enabled;
            status.listening = listening;
            status.port = port;
            status.error = error;
            status.retry_ms = retry_ms;
            states_[i] = state;
            state_changed_.notify_all();
        }
        if (changed && post) Signal("Main_view", WM_SERVER_MESSAGE, listening ? 1 : 0);
    }

    // The server thread: its event loop, its Qt objects, and their end.
    void run() {
        QEventLoop loop;
        loop_ = &loop;
        context_ = new QObject;
        auto* notifier = new QSocketNotifier(wake_pipe_[0], QSocketNotifier::Read, context_);
        QObject::connect(notifier, &QSocketNotifier::activated, context_, [this] { run_tasks(); });

        // The pause before listening runs here, not on the caller's thread, so the
        // user interface stays responsive; Stop during the pause cancels the listening.
        pause_timer_ = new QTimer(context_);
        pause_timer_->setSingleShot(true);
        pause_timer_->setTimerType(Qt::PreciseTimer); // never shorter than the pause
        QObject::connect(pause_timer_, &QTimer::timeout, context_, [this] {
            pause_over_ = true;
            for (auto& listener : listeners_)
                activate(*listener);
        });
        pause_timer_->start(pause_);

        // Runs only while a client is behind (started by a writer that finds one, stopped
        // by the sweep that finds none).
        sweep_timer_ = new QTimer(context_);
        sweep_timer_->setInterval(SWEEP_PERIOD);
        QObject::connect(sweep_timer_, &QTimer::timeout, context_, [this] { sweep(); });

        run_tasks(); // a Stop that came before the loop started
        if (!shut_down_) loop.exec();
        delete context_; // the notifiers and timers with it
        context_ = nullptr;
        graveyard_.clear();
        for (auto& listener : listeners_)
            if (listener->fd >= 0) ::close(listener->fd);
        listeners_.clear();
        loop_ = nullptr;
    }

    void run_tasks() {
        char drain[256];
        while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
        }
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(task_mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks)
            task();
    }

    void add_listener(TProtocol protocol, int32_t port, TSessionFactory factory) {
        if (shut_down_) return;
        auto listener = std::make_unique<Listener>();
        listener->protocol = protocol;
        listener->port = port;
        listener->factory = std::move(factory);
        Listener* l = listener.get();
        l->retry_timer = new QTimer(context_);
        l->retry_timer->setSingleShot(true);
        QObject::connect(l->retry_timer, &QTimer::timeout, context_, [this, l] { activate(*l); });
        l->resume_timer = new QTimer(context_);
        l->resume_timer->setSingleShot(true);
        QObject::connect(l->resume_timer, &QTimer::timeout, context_, [l] {
            if (l->notifier) l->notifier->setEnabled(true);
        });
        listeners_.push_back(std::move(listener));
        if (pause_over_) activate(*l);
    }

    void activate(Listener& l) {
        if (shut_down_ || l.fd >= 0) return;
        std::string error;
        const int fd = open_listener(l.port, error);
        if (fd < 0) {
            const auto retry = listen_retry_.load();
            set_status(l.protocol, State::Retrying, true, false, l.port, error, true,
                       static_cast<int32_t>(retry.count()));
            l.retry_timer->start(retry);
            return;
        }
        l.fd = fd;
        l.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, context_);
        QObject::connect(l.notifier, &QSocketNotifier::activated, context_, [this, &l] { accept_clients(l); });
        set_status(l.protocol, State::Listening, true, true, bound_port(fd), "", true);
    }

    // Stops taking connections for a moment: a connection that cannot be taken stays
    // pending and would wake the loop again at once.
    void pause_accepting(Listener& l) {
        if (l.notifier) l.notifier->setEnabled(false);
        ++accept_pauses_;
        l.resume_timer->start(accept_pause_.load());
    }

    void accept_clients(Listener& l) {
        for (int taken = 0; taken < ACCEPTS_PER_WAKE; ++taken) {
            sockaddr_storage address{};
            socklen_t size = sizeof address;
            const int fd = ::accept4(l.fd, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                switch (errno) {
                case EAGAIN:
#if EAGAIN != EWOULDBLOCK
                case EWOULDBLOCK:
#endif
                    return;
                // A connection that went away before it was taken: the next one.
                case EINTR:
                case ECONNABORTED:
                case EPROTO:
                case ENETDOWN:
                case ENOPROTOOPT:
                case EHOSTDOWN:
                case ENONET:
                case EHOSTUNREACH:
                case ENETUNREACH:
                case EPERM:
                    continue;
                default: // out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM), or worse
                    pause_accepting(l);
                    return;
                }
            }
            uint16_t peer_port = 0;
            const Address16 peer = peer_address(address, peer_port);
            if (!client_allowed(peer) || l.clients >= max_clients() || clients_from(l, peer) >= max_per_address()) {
                ++refused_; // counted first: the client may see the close at once
                ::close(fd);
                continue;
            }
            add_client(l, fd, peer_port, peer);
        }
    }

    // "TCP_Clients", read at each connection; the text is parsed again only when it changed.
    bool client_allowed(const Address16& peer) {
        const std::string text = Get_param("TCP_Clients");
        if (text != addresses_text_) {
            addresses_text_ = text;
            addresses_ = parse_client_addresses(text);
            if (!addresses_.unreadable.empty() && text != addresses_told_) {
                addresses_told_ = text;
                std::string items;
                for (const std::string& item : addresses_.unreadable)
                    items += (items.empty() ? "\"" : ", \"") + item + "\"";
                platform::message_box("The parameter \"TCP_Clients\" holds " + items +
                                          ", which is not an IPv4 or IPv6 address; it is ignored." +
                                          (addresses_.allowed.empty()
                                               ? " No address is left, so no client can connect until the "
                                                 "parameter holds addresses or nothing."
                                               : ""),
                                      "Telescope server");
            }
        }
        return addresses_.allows(peer);
    }

    // Clients of one listener that came from `peer`.
    std::size_t clients_from(const Listener& l, const Address16& peer) {
        std::lock_guard lock(list_mutex_);
        return static_cast<std::size_t>(std::count_if(clients_.begin(), clients_.end(), [&](const auto& c) {
            return c->listener == &l && !c->dropped && c->peer == peer;
        }));
    }

    // "TCP_Max_Per_Address", read at each connection.
    std::size_t max_per_address() {
        if (const std::size_t fixed = max_per_address_override_.load(); fixed > 0) return fixed;
        const std::string text = Get_param("TCP_Max_Per_Address");
        int32_t value = 0;
        if (parse_integer(text, value) && value > 0) return static_cast<std::size_t>(value);
        if (!text.empty() && text != max_per_address_told_) {
            max_per_address_told_ = text;
            platform::message_box("The parameter \"TCP_Max_Per_Address\" holds \"" + text +
                                      "\", which is not a number of connections (1 or more). The telescope "
                                      "server takes at most " +
                                      std::to_string(DEFAULT_MAX_PER_ADDRESS) +
                                      " connections from one address on each port.",
                                  "Telescope server");
        }
        return DEFAULT_MAX_PER_ADDRESS;
    }

    // "TCP_Max_Clients", read at each connection.
    std::size_t max_clients() {
        if (const std::size_t fixed = max_clients_override_.load(); fixed > 0) return fixed;
        const std::string text = Get_param("TCP_Max_Clients");
        int32_t value = 0;
        if (parse_integer(text, value) && value > 0) return static_cast<std::size_t>(value);
        if (!text.empty() && text != max_clients_told_) {
            max_clients_told_ = text;
            platform::message_box("The parameter \"TCP_Max_Clients\" holds \"" + text +
                                      "\", which is not a number of clients (1 or more). The telescope server "
                                      "takes at most " +
                                      std::to_string(DEFAULT_MAX_CLIENTS) + " clients on each port.",
                                  "Telescope server");
        }
        return DEFAULT_MAX_CLIENTS;
    }

    void add_client(Listener& l, int fd, uint16_t peer_port, const Address16& peer) {
        auto client = std::make_unique<Client>();
        client->entry = TTCPc{fd, 0, peer_port, l.protocol};
        client->listener = &l;
        client->peer = peer;
        client->last_command = std::chrono::steady_clock::now();
        client->identity = identity_of(peer);
        client->identity.port = peer_port;
        const TCurrentClient current(client->identity);
        if (l.factory) {
            try {
                client->session = l.factory();
            } catch (const std::exception&) {
                client->session.reset();
            }
            if (!client->session) {
                ++refused_;
                ::close(fd);
                return;
            }
        }
        // Position messages and answers are small and should leave at once.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Client* c = client.get();
        c->reader = new QSocketNotifier(fd, QSocketNotifier::Read, context_);
        QObject::connect(c->reader, &QSocketNotifier::activated, context_, [this, c] { read_from(*c); });
        c->writer = new QSocketNotifier(fd, QSocketNotifier::Write, context_);
        c->writer->setEnabled(false);
        QObject::connect(c->writer, &QSocketNotifier::activated, context_, [this, c] { flush(*c); });
        {
            std::lock_guard lock(list_mutex_);
            clients_.push_back(std::move(client));
        }
        if (!c->session) position_clients_.fetch_add(1, std::memory_order_release);
        ++l.clients;
        if (c->session) start_sweep(true); // its idle time is looked at by the sweep
        Signal("Main_view", WM_TCP_MESSAGE, 1);
    }

    // Takes what the client sent: Stellarium's goto requests are consumed in whole
    // blocks of 20 bytes and thrown away; a session turns its bytes into answers.
    void read_from(Client& c) {
        const TCurrentClient current(c.identity);
        char buffer[READ_CHUNK_BYTES];
        const std::size_t chunk = c.session ? SESSION_READ_BYTES : sizeof buffer;
        for (int round = 0; round < READS_PER_WAKE && !c.dropped; ++round) {
            const ssize_t n = ::recv(c.entry.conn, buffer, chunk, 0);
            if (n > 0) {
                if (!c.session) {
                    for (ssize_t i = 0; i < n; ++i) {
                        c.block += buffer[i];
                        if (c.block.size() < static_cast<std::size_t>(CLIENT_BLOCK_BYTES)) continue;
                        if (block_handler_)
                            block_handler_(reinterpret_cast<const uint8_t*>(c.block.data()), c.block.size());
                        c.block.clear();
                    }
                } else {
                    std::string answer;
                    try {
                        answer = c.session->feed(buffer, static_cast<std::size_t>(n));
                    } catch (const std::exception&) {
                        drop(c, true);
                        return;
                    }
                    note_commands(c);
                    c.unsent += answer;
                    if (c.unsent.size() > MAX_UNSENT_BYTES) {
                        drop(c, true); // it sends and never reads
                        return;
                    }
                    if (c.unsent.size() >= SESSION_PAUSE_BYTES) {
                        // Its answers have not drained: read no more until they have (flush
                        // reads on); one that never takes them falls behind the lag limit.
                        c.read_paused = true;
                        c.reader->setEnabled(false);
                        break;
                    }
                }
                if (static_cast<std::size_t>(n) < chunk) break; // taken all there was
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n == 0) {
                std::unique_lock lock(c.write_mutex);
                if (!c.unsent.empty() || c.newest) {
                    // The peer closed its side but may still read its last answers.
                    c.closing = true;
                    lock.unlock();
                    c.reader->setEnabled(false);
                    break;
                }
            }
            drop(c, n < 0);
            return;
        }
        bool waiting;
        {
            std::lock_guard lock(c.write_mutex);
            waiting = !c.unsent.empty();
        }
        if (waiting) flush(c);
    }

    // Hands the system what waits for the client, as much as it takes now; watches
    // the socket for room while something is left.
    void flush(Client& c) {
        std::unique_lock lock(c.write_mutex); // send() writes from another thread
        while (!c.dropped) {
            if (c.unsent.empty()) {
                if (!c.newest) break;
                c.unsent.assign(c.newest->data(), c.newest->size());
                c.unsent_started = false;
                c.newest.reset();
            }
            const ssize_t n = ::send(c.entry.conn, c.unsent.data(), c.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                record_written(c, static_cast<uint64_t>(n));
                c.unsent.erase(0, static_cast<std::size_t>(n));
                c.unsent_started = !c.unsent.empty();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            lock.unlock();
            drop(c, true); // reset or closed: this client alone ends
            return;
        }
        if (c.dropped) return;
        const bool waiting = !c.unsent.empty() || c.newest.has_value();
        const bool read_on = c.read_paused && !waiting && !c.closing;
        if (read_on) c.read_paused = false;
        lock.unlock();
        c.writer->setEnabled(waiting);
        if (read_on) c.reader->setEnabled(true); // its answers have gone: what it sent since is read
        start_sweep(waiting); // bytes wait for room: the client is behind
        if (!waiting && c.closing) drop(c, false);
    }

    void record_written(Client& c, uint64_t bytes) {
        ClientProgress& progress = c.progress;
        progress.written += bytes;
        const auto now = std::chrono::steady_clock::now();
        if (!progress.marks.empty() && now - progress.marks.back().time < MARK_SPACING)
            progress.marks.back().end = progress.written;
        else
            progress.marks.push_back({progress.written, now});
    }

    // Whether the client has fallen too far behind: a byte handed to the system more
    // than max_lag_ ago still not acknowledged by the client's side, or more answers
    // waiting in this process than MAX_UNSENT_BYTES.
    bool is_behind(Client& c, std::chrono::steady_clock::time_point now) {
        if (c.unsent.size() > MAX_UNSENT_BYTES) return true;
        ClientProgress& progress = c.progress;
        if (progress.marks.empty()) return false;
        const auto outstanding = static_cast<uint64_t>(unacknowledged_bytes(c.entry.conn));
        const uint64_t delivered = progress.written > outstanding ? progress.written - outstanding : 0;
        while (!progress.marks.empty() && progress.marks.front().end <= delivered)
            progress.marks.pop_front();
        return !progress.marks.empty() && now - progress.marks.front().time > max_lag_.load();
    }

    // Whether the client is behind (BEHIND_AFTER): the sweep must watch it. Under its
    // write_mutex; after is_behind, which has dropped the marks of delivered bytes.
    static bool lagging(const Client& c, std::chrono::steady_clock::time_point now) {
        return !c.unsent.empty() || c.newest.has_value() ||
               (!c.progress.marks.empty() && now - c.progress.marks.front().time > BEHIND_AFTER);
    }

    // The writer's look at a client's lag, at most once per SWEEP_PERIOD: true when the
    // client has fallen too far behind (it is then marked broken and the server thread
    // ends it); a client that is merely behind has the sweep started. Under write_mutex.
    bool check_lag(Client& c, std::chrono::steady_clock::time_point now) {
        if (now - c.lag_checked < SWEEP_PERIOD) return false;
        c.lag_checked = now;
        if (is_behind(c, now)) {
            c.broken = true;
            return true;
        }
        if (lagging(c, now)) sweep_wanted_.store(true, std::memory_order_relaxed);
        return false;
    }

    // Server thread: starts the sweep (when a writer found a client behind).
    void start_sweep(bool wanted) {
        if (wanted && sweep_timer_ && !shut_down_ && !sweep_timer_->isActive()) {
            sweep_timer_->start();
            sweeping_ = true;
        }
    }

    std::vector<Client*> client_list() {
        std::lock_guard lock(list_mutex_);
        std::vector<Client*> clients;
        clients.reserve(clients_.size());
        for (const auto& client : clients_)
            clients.push_back(client.get());
        return clients;
    }

    // Writes message `sequence` to one Stellarium client, unless it has it already
    // (the other writer got there first). True when bytes were left for the server
    // thread to watch, or the write failed. Any thread.
    bool write_one(Client& client, const Message& message, uint64_t sequence) {
        Client* c = &client;
        if (c->session) return false;
        std::lock_guard lock(c->write_mutex);
        if (c->dropped || c->closing || c->broken || c->last_sequence >= sequence) return false;
        c->last_sequence = sequence;
        if (check_lag(*c, std::chrono::steady_clock::now())) return true;
        const bool sweep_wanted = sweep_wanted_.load(std::memory_order_relaxed);
        if (!c->unsent.empty() || c->newest) {
            // Waiting for room already: keep only the newest besides a partial message.
            if (c->unsent_started) {
                c->newest = message;
            } else {
                c->unsent.assign(message.data(), message.size());
                c->newest.reset();
            }
            return false;
        }
        ssize_t n;
        do
            n = ::send(c->entry.conn, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(message.size())) {
            record_written(*c, static_cast<uint64_t>(n));
            return sweep_wanted; // the server thread starts the sweep
        }
        if (n > 0) {
            record_written(*c, static_cast<uint64_t>(n));
            c->unsent.assign(message.data() + n, message.size() - static_cast<std::size_t>(n));
            c->unsent_started = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            c->unsent.assign(message.data(), message.size());
            c->unsent_started = false;
        } else {
            c->broken = true; // reset or closed: this client alone ends
        }
        return true;
    }

    // Server thread: watches the sockets of the clients that have bytes waiting for
    // room, and ends those whose write failed (both left by send on another thread).
    void watch_unsent() {
        start_sweep(sweep_wanted_.exchange(false, std::memory_order_relaxed));
        std::vector<Client*> broken;
        for (Client* c : client_list()) {
            if (c->dropped) continue;
            bool waiting, failed;
            {
                std::lock_guard lock(c->write_mutex);
                failed = c->broken;
                waiting = !c->unsent.empty() || c->newest.has_value();
            }
            if (failed)
                broken.push_back(c);
            else if (waiting) {
                c->writer->setEnabled(true);
                start_sweep(true);
            }
        }
        for (Client* c : broken)
            drop(*c, true);
    }

    // After a session took bytes: a whole command came, or part of one began.
    void note_commands(Client& c) {
        const auto now = std::chrono::steady_clock::now();
        const unsigned long long commands = c.session->commands();
        if (commands != c.commands) {
            c.commands = commands;
            c.last_command = now;
            c.partial_since.reset(); // a part left over now began after that command
        }
        if (!c.session->partial())
            c.partial_since.reset();
        else if (!c.partial_since)
            c.partial_since = now;
    }

    // An LX200 or Basic Encoder client that sends no whole command, or sits on part of one.
    bool is_idle(const Client& c, std::chrono::steady_clock::time_point now) const {
        if (!c.session) return false;
        if (now - c.last_command > idle_limit_.load()) return true;
        return c.partial_since && now - *c.partial_since > partial_limit_.load();
    }

    // Every client's lag, once per SWEEP_PERIOD while one is behind: those too far behind
    // are ended; when none is behind any more the sweep stops.
    void sweep() {
        const auto now = std::chrono::steady_clock::now();
        bool any_behind = false;
        for (Client* c : client_list()) {
            bool behind;
            {
                std::lock_guard lock(c->write_mutex);
                behind = !c->dropped && is_behind(*c, now);
                if (!behind && !c->dropped) {
                    c->lag_checked = now;
                    any_behind |= lagging(*c, now);
                }
            }
            if (behind || (!c->dropped && is_idle(*c, now))) {
                drop(*c, true);
                continue;
            }
            // A text-protocol client is looked at while it is connected: it may fall idle.
            any_behind |= c->session != nullptr;
        }
        if (!any_behind && sweep_timer_) {
            sweep_timer_->stop();
            sweeping_ = false;
        }
    }

    // Ends one client's connection, whatever the reason; runs once per client. `reset`
    // discards what the system still holds for it (a stalled or broken peer) instead of
    // an orderly close.
    void drop(Client& c, bool reset) {
        if (c.dropped) return;
        std::unique_lock write_lock(c.write_mutex); // no send() on a descriptor being closed
        c.dropped = true;
        for (QSocketNotifier* notifier : {c.reader, c.writer}) {
            if (!notifier) continue;
            notifier->setEnabled(false);
            notifier->deleteLater(); // never freed while its own handler may still run
        }
        if (reset) {
            const linger option{1, 0};
            ::setsockopt(c.entry.conn, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        }
        ::close(c.entry.conn);
        write_lock.unlock();
        std::unique_ptr<Client> gone;
        {
            std::lock_guard lock(list_mutex_);
            auto it = std::find_if(clients_.begin(), clients_.end(),
                                   [&c](const std::unique_ptr<Client>& entry) { return entry.get() == &c; });
            if (it != clients_.end()) {
                gone = std::move(*it);
                clients_.erase(it); // later entries keep their order
            }
        }
        if (c.listener && c.listener->clients > 0) --c.listener->clients;
        if (!c.session) position_clients_.fetch_sub(1, std::memory_order_release);
        bool none_left;
        {
            std::lock_guard lock(list_mutex_);
            none_left = clients_.empty();
        }
        if (none_left && sweep_timer_) {
            sweep_timer_->stop();
            sweeping_ = false;
        }
        Signal("Main_view", WM_TCP_MESSAGE, 0);
        if (gone) {
            // Freed later: the handler that dropped it may still look at it.
            graveyard_.push_back(std::move(gone));
            if (graveyard_.size() == 1 && context_)
                QMetaObject::invokeMethod(context_, [this] { graveyard_.clear(); }, Qt::QueuedConnection);
        }
    }

    void shutdown() {
        shut_down_ = true;
        stopping_ = true;
        if (pause_timer_) pause_timer_->stop();
        if (sweep_timer_) sweep_timer_->stop();
        for (Client* c : client_list())
            drop(*c, true);
        for (auto& listener : listeners_) {
            listener->retry_timer->stop();
            listener->resume_timer->stop();
            if (listener->notifier) {
                listener->notifier->setEnabled(false);
                listener->notifier->deleteLater();
                listener->notifier = nullptr;
            }
            if (listener->fd >= 0) ::close(listener->fd);
            listener->fd = -1;
        }
        std::lock_guard lock(state_mutex_);
        for (std::size_t i = 0; i < PROTOCOLS; ++i) {
            if (states_[i] != State::Failed) states_[i] = State::Stopped;
            statuses_[i].listening = false;
        }
        state_changed_.notify_all();
    }

    const std::chrono::milliseconds pause_;

    std::thread thread_;
    int wake_pipe_[2] = {-1, -1}; // read end watched by the server thread
    // Server thread only:
    QEventLoop* loop_ = nullptr;
    QObject* context_ = nullptr; // parent of every Qt object of the server
    QTimer* pause_timer_ = nullptr;
    QTimer* sweep_timer_ = nullptr;
    bool pause_over_ = false;
    bool shut_down_ = false;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::vector<std::unique_ptr<Client>> graveyard_;
    std::string addresses_text_;
    TClientAddresses addresses_;
    std::string addresses_told_;
    std::string max_clients_told_;
    std::string max_per_address_told_;
    std::atomic<std::size_t> max_per_address_override_{0};
    std::atomic<std::chrono::milliseconds> idle_limit_{IDLE_CLIENT_LIMIT};
    std::atomic<std::chrono::milliseconds> partial_limit_{PARTIAL_COMMAND_LIMIT};

    // The clients in order of connection. Changed only on the server thread; the lock
    // lets other threads look at it.
    std::vector<std::unique_ptr<Client>> clients_;
    mutable std::mutex list_mutex_;

    std::atomic<std::chrono::milliseconds> max_lag_{MAX_CLIENT_LAG};
    std::atomic<bool> sweep_wanted_{false}; // a writer found a client behind
    std::atomic<bool> sweeping_{false};     // the sweep timer runs (tests)
    TFanOutPool fan_out_;                   // writers beside the sender above SHARED_WRITE_CLIENTS
    std::atomic<std::size_t> max_clients_override_{0};
    std::atomic<std::chrono::milliseconds> listen_retry_{LISTEN_RETRY};
    std::atomic<std::chrono::milliseconds> accept_pause_{ACCEPT_PAUSE};
    std::atomic<std::size_t> refused_{0};
    // Stellarium clients connected (any thread reads it; the server thread changes it).
    std::atomic<std::size_t> position_clients_{0};
    std::atomic<uint64_t> message_sequence_{0}; // position messages handed to send()
    std::atomic<bool> stopping_{false}; // set when the server shuts down: send() writes nothing more
    std::atomic<std::size_t> accept_pauses_{0};

    // Work for the server thread, queued by the owner's threads.
    std::mutex task_mutex_;
    std::deque<std::function<void()>> tasks_; // guarded by task_mutex_
  public:
    TTCP_Server::TBlockHandler block_handler_; // set before clients connect, then only read
    bool stopped_ = false;                    // guarded by task_mutex_
    bool hosted_[PROTOCOLS] = {};             // guarded by task_mutex_
    std::atomic<std::size_t> pending_{0};

    mutable std::mutex state_mutex_;
    mutable std::condition_variable state_changed_;
    State states_[PROTOCOLS];
    TServerStatus statuses_[PROTOCOLS];
};

namespace {
std::string not_a_port(TProtocol protocol, const std::string& shown) {
    return std::string("\"") + protocol_port_parameter(protocol) + "\" holds " + shown + ", which is not a port number";
}
} // namespace

TTCP_Server::TTCP_Server(int32_t port, std::chrono::milliseconds pause) : impl_(std::make_unique<Impl>(pause)) {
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
    impl_->block_handler_ = std::move(handler);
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
    return impl_->state(TProtocol::stellarium);
}
TServerStatus TTCP_Server::server_status(TProtocol protocol) const {
    return impl_->status(protocol);
}
std::vector<TServerStatus> TTCP_Server::server_statuses() const {
    std::vector<TServerStatus> statuses;
    for (const TProtocolInfo& info : protocol_table())
        statuses.push_back(impl_->status(info.protocol));
    return statuses;
}
int32_t TTCP_Server::wait_listening(std::chrono::milliseconds timeout) const {
    return impl_->wait_listening(TProtocol::stellarium, timeout);
}
int32_t TTCP_Server::wait_listening(TProtocol protocol, std::chrono::milliseconds timeout) const {
    return impl_->wait_listening(protocol, timeout);
}
int32_t TTCP_Server::listening_port(TProtocol protocol) const {
    return impl_->listening_port(protocol);
}
std::size_t TTCP_Server::connection_count() const {
    return impl_->connection_count();
}
TClientCounts TTCP_Server::client_counts() const {
    return impl_->client_counts();
}
std::vector<uint16_t> TTCP_Server::connection_peer_ports() const {
    return impl_->connection_peer_ports();
}
std::size_t TTCP_Server::pending_messages() const {
    return impl_->pending_messages();
}
std::size_t TTCP_Server::fan_out_threads() const {
    return impl_->fan_out_threads();
}
bool TTCP_Server::lag_sweep_running() const {
    return impl_->lag_sweep_running();
}
std::vector<int64_t> TTCP_Server::unread_input_bytes() const {
    return impl_->unread_input_bytes();
}
std::size_t TTCP_Server::refused_count() const {
    return impl_->refused_count();
}
std::size_t TTCP_Server::accept_pauses() const {
    return impl_->accept_pauses();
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
