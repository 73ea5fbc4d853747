#include "link/IPConnect.h"

#include "config/params.h"
#include "platform/platform.h"
#include "shell/Signals.h"

#include <QHostAddress>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

// ---- Byte writers ------------------------------------------------------------

void writebuf(std::span<uint8_t> buf, int32_t base, int32_t len, uint32_t val) {
    if (len <= 0) return;
    if (base < 0 || static_cast<std::size_t>(base) + static_cast<std::size_t>(len) > buf.size())
        throw std::out_of_range("writebuf: bytes " + std::to_string(base) + " to " +
                                std::to_string(int64_t(base) + len - 1) + " lie outside a buffer of " +
                                std::to_string(buf.size()) + " bytes");
    for (int32_t n = 0; n < len; ++n) {
        buf[static_cast<std::size_t>(base + n)] = static_cast<uint8_t>(val & 255u);
        val >>= 8;
    }
}

void writedata(std::span<const uint8_t> /*buf*/, int32_t /*len*/) {}

// ---- Port parameter --------------------------------------------------------------

std::optional<int32_t> parse_port_text(const std::string& text) {
    int32_t value = 0;
    if (!parse_integer(text, value)) return std::nullopt;
    return value;
}

// ---- Server ---------------------------------------------------------------------

namespace {

// Bytes written to a client's socket that its peer has not yet acknowledged (the
// system's send queue, sent or not); 0 where the system cannot tell.
int64_t unacknowledged_bytes(QTcpSocket* socket) {
#ifdef __linux__
    int queued = 0;
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd >= 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) return queued;
#else
    (void)socket;
#endif
    return 0;
}

// Marks of the bytes written to one client and when they were written, so that the
// age of its oldest undelivered byte is known. Marks closer together than this are
// merged (the age is then overstated by at most this much): a few dozen per client.
constexpr auto MARK_SPACING = std::chrono::milliseconds(50);

struct WriteMark {
    uint64_t end; // the client's byte count written up to and including this mark
    std::chrono::steady_clock::time_point time;
};

struct ClientProgress {
    uint64_t written = 0; // bytes handed to the socket over the connection's life
    std::deque<WriteMark> marks;
};

void tell_bad_port(const std::string& what) {
    platform::message_box("The parameter \"TCP_Port\" holds " + what +
                              ", which is not a port number (0 to 65535). The telescope server does not "
                              "listen, so planetarium programs cannot connect; the rest of the program runs.",
                          "Telescope server");
}

} // namespace

// Threads meet only through this module's own mutexes and a wake-up pipe: the owner's
// threads queue tasks, write one byte to the pipe, and the server thread, whose event
// loop watches the pipe, runs them. Every Qt object of the server lives and dies on
// the server thread, so no Qt object is shared between threads.
class TTCP_Server::Impl {
  public:
    Impl(int32_t port, std::chrono::milliseconds pause) : port_(port), pause_(pause) {}

    ~Impl() {
        for (int fd : wake_pipe_)
            if (fd >= 0) ::close(fd);
    }

    // ---- Called on the owner's threads ----

    void start() {
        if (::pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
            wake_pipe_[0] = wake_pipe_[1] = -1;
            fail_at_once();
            return;
        }
        thread_ = std::thread([this] { run(); });
    }

    void fail_at_once() {
        std::lock_guard lock(state_mutex_);
        state_ = State::Failed;
        state_changed_.notify_all();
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
        if (state_ != State::Failed) state_ = State::Stopped;
        state_changed_.notify_all();
    }

    void send(const std::vector<uint8_t>& buffer) {
        if (buffer.size() < static_cast<std::size_t>(POSITION_MESSAGE_BYTES)) return;
        std::array<char, POSITION_MESSAGE_BYTES> message;
        std::copy_n(buffer.begin(), POSITION_MESSAGE_BYTES, message.begin());
        {
            std::lock_guard lock(task_mutex_);
            if (stopped_ || !thread_.joinable()) return;
            if (pending_.load(std::memory_order_relaxed) >= MAX_PENDING_MESSAGES) return;
            pending_.fetch_add(1, std::memory_order_relaxed);
            tasks_.push_back([this, message] {
                pending_.fetch_sub(1, std::memory_order_relaxed);
                write_all(message);
            });
            if (tasks_.size() > 1) return; // the server thread has been woken already
        }
        wake();
    }

    void set_max_client_lag(std::chrono::milliseconds lag) { max_lag_ = lag; }

    State state() const {
        std::lock_guard lock(state_mutex_);
        return state_;
    }

    int32_t wait_listening(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(state_mutex_);
        state_changed_.wait_for(lock, timeout, [this] { return state_ != State::Starting; });
        return state_ == State::Listening ? listening_port_ : -1;
    }

    int32_t listening_port() const {
        std::lock_guard lock(state_mutex_);
        return state_ == State::Listening ? listening_port_ : -1;
    }

    std::size_t connection_count() const {
        std::lock_guard lock(list_mutex_);
        return connections.size();
    }

    std::vector<uint16_t> connection_peer_ports() const {
        std::lock_guard lock(list_mutex_);
        std::vector<uint16_t> ports;
        for (const TTCPc& entry : connections)
            ports.push_back(entry.peer_port);
        return ports;
    }

    std::size_t pending_messages() const { return pending_.load(std::memory_order_relaxed); }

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
                    for (const TTCPc& entry : connections)
                        bytes.push_back(entry.conn->bytesAvailable());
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
    // ---- Server thread ----

    void wake() {
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing is lost.
        [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &byte, 1);
    }

    // The server thread: its event loop, its Qt objects, and their end.
    void run() {
        QEventLoop loop;
        loop_ = &loop;
        context_ = new QObject;
        auto* notifier = new QSocketNotifier(wake_pipe_[0], QSocketNotifier::Read, context_);
        QObject::connect(notifier, &QSocketNotifier::activated, context_, [this] { run_tasks(); });

        TCP_Serv = new QTcpServer(context_);
        // Room for a burst of clients (all planetariums reconnecting at once); with the
        // default of 50 a connection beyond it waits a second for its retry.
        TCP_Serv->setListenBacklogSize(1024);
        TCP_Serv->setMaxPendingConnections(1024);
        QObject::connect(TCP_Serv, &QTcpServer::newConnection, context_, [this] { accept(); });
        // The pause before listening runs here, not on the caller's thread, so the
        // user interface stays responsive; Stop during the pause cancels the listening.
        listen_timer_ = new QTimer(context_);
        listen_timer_->setSingleShot(true);
        listen_timer_->setTimerType(Qt::PreciseTimer); // never shorter than the pause
        QObject::connect(listen_timer_, &QTimer::timeout, context_, [this] { activate(); });
        listen_timer_->start(pause_);

        run_tasks(); // a Stop that came before the loop started
        if (!shut_down_) loop.exec();
        delete context_; // the sockets, the listener, the timer and the notifier with it
        context_ = nullptr;
        TCP_Serv = nullptr;
        listen_timer_ = nullptr;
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

    void activate() {
        const auto port = static_cast<quint16>(port_);
        // The dual-stack address takes every IPv6 and every IPv4 address at once;
        // a system without IPv6 gets IPv4 alone.
        bool ok = TCP_Serv->listen(QHostAddress::Any, port);
        if (!ok) ok = TCP_Serv->listen(QHostAddress::AnyIPv4, port);
        std::lock_guard lock(state_mutex_);
        if (state_ == State::Starting) {
            state_ = ok ? State::Listening : State::Failed;
            listening_port_ = ok ? TCP_Serv->serverPort() : -1;
        }
        state_changed_.notify_all();
    }

    void accept() {
        while (TCP_Serv && TCP_Serv->hasPendingConnections()) {
            QTcpSocket* socket = TCP_Serv->nextPendingConnection();
            if (!socket) break;
            IdTCPServer1Connect(socket);
        }
    }

    void IdTCPServer1Connect(QTcpSocket* socket) {
        socket->setParent(context_);
        // Position messages are small and should leave at once.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Client input is discarded; a small buffer keeps a flooding client cheap.
        socket->setReadBufferSize(4096);
        QObject::connect(socket, &QTcpSocket::readyRead, context_,
                         [this, socket] { IdTCPServer1Execute(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, context_,
                         [this, socket] { IdTCPServer1Disconnect(socket); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, context_, [this, socket] {
            if (socket->state() != QAbstractSocket::ConnectedState) IdTCPServer1Disconnect(socket);
        });
        {
            std::lock_guard lock(list_mutex_);
            connections.push_back(TTCPc{socket, 0, socket->peerPort()});
        }
        Signal("Main_view", WM_TCP_MESSAGE, 1);
        // Bytes that came with the connection itself.
        if (socket->bytesAvailable() > 0) IdTCPServer1Execute(socket);
        if (socket->state() != QAbstractSocket::ConnectedState) IdTCPServer1Disconnect(socket);
    }

    // Consumes whole 20-byte blocks and throws them away; a shorter rest waits for more.
    void IdTCPServer1Execute(QTcpSocket* socket) {
        const qint64 available = socket->bytesAvailable();
        const qint64 whole = available - available % CLIENT_BLOCK_BYTES;
        if (whole > 0) socket->skip(whole);
    }

    // Runs once for each client, whatever ended its connection.
    void IdTCPServer1Disconnect(QTcpSocket* socket) {
        {
            std::lock_guard lock(list_mutex_);
            auto it = std::find_if(connections.begin(), connections.end(),
                                   [socket](const TTCPc& entry) { return entry.conn == socket; });
            if (it == connections.end()) return;
            connections.erase(it); // later entries keep their order
        }
        Signal("Main_view", WM_TCP_MESSAGE, 0);
        progress_.erase(socket);
        socket->deleteLater(); // never freed while a handler of this pass may still use it
    }

    void write_all(const std::array<char, POSITION_MESSAGE_BYTES>& message) {
        std::vector<QTcpSocket*> clients;
        {
            std::lock_guard lock(list_mutex_);
            clients.reserve(connections.size());
            for (const TTCPc& entry : connections)
                if (entry.conn) clients.push_back(entry.conn);
        }
        const auto now = std::chrono::steady_clock::now();
        std::vector<QTcpSocket*> behind;
        // A write that fails ends that client alone (its disconnect handler runs,
        // from this walk or later); the walk itself goes on over the copy.
        for (QTcpSocket* socket : clients) {
            if (socket->state() != QAbstractSocket::ConnectedState) continue;
            socket->write(message.data(), POSITION_MESSAGE_BYTES);
            socket->flush(); // as much as the system takes now, without waiting
            if (is_behind(socket, now)) behind.push_back(socket);
        }
        for (QTcpSocket* socket : behind) {
            socket->abort();
            IdTCPServer1Disconnect(socket);
        }
    }

    // Records one position message written to `socket` and tells whether the client has
    // fallen too far behind: more than MAX_UNSENT_BYTES waiting in this process, or a byte
    // written more than max_lag_ ago still not taken by the client's side. Bytes that the
    // client's system has acknowledged count as delivered.
    bool is_behind(QTcpSocket* socket, std::chrono::steady_clock::time_point now) {
        ClientProgress& progress = progress_[socket];
        progress.written += POSITION_MESSAGE_BYTES;
        if (!progress.marks.empty() && now - progress.marks.back().time < MARK_SPACING)
            progress.marks.back().end = progress.written;
        else
            progress.marks.push_back({progress.written, now});

        const int64_t in_process = socket->bytesToWrite();
        if (static_cast<std::size_t>(in_process) > MAX_UNSENT_BYTES) return true;
        const auto outstanding = static_cast<uint64_t>(in_process + unacknowledged_bytes(socket));
        const uint64_t delivered = progress.written > outstanding ? progress.written - outstanding : 0;
        while (!progress.marks.empty() && progress.marks.front().end <= delivered)
            progress.marks.pop_front();
        return !progress.marks.empty() && now - progress.marks.front().time > max_lag_.load();
    }

    void shutdown() {
        shut_down_ = true;
        if (listen_timer_) listen_timer_->stop();
        std::vector<QTcpSocket*> clients;
        {
            std::lock_guard lock(list_mutex_);
            for (const TTCPc& entry : connections)
                clients.push_back(entry.conn);
        }
        for (QTcpSocket* socket : clients) {
            socket->abort();
            IdTCPServer1Disconnect(socket);
        }
        if (TCP_Serv) TCP_Serv->close();
        std::lock_guard lock(state_mutex_);
        state_ = State::Stopped;
        state_changed_.notify_all();
    }

    const int32_t port_;
    const std::chrono::milliseconds pause_;

    std::thread thread_;
    int wake_pipe_[2] = {-1, -1}; // read end watched by the server thread
    // Server thread only:
    QEventLoop* loop_ = nullptr;
    QObject* context_ = nullptr; // parent of every Qt object of the server
    QTcpServer* TCP_Serv = nullptr;
    QTimer* listen_timer_ = nullptr;
    bool shut_down_ = false;

    // The clients in order of connection. Changed only on the server thread; the lock
    // lets other threads look at it.
    std::vector<TTCPc> connections;
    mutable std::mutex list_mutex_;
    // What each client has been sent and what it has taken (server thread only).
    std::unordered_map<QTcpSocket*, ClientProgress> progress_;
    std::atomic<std::chrono::milliseconds> max_lag_{MAX_CLIENT_LAG};

    // Work for the server thread, queued by the owner's threads.
    std::mutex task_mutex_;
    std::deque<std::function<void()>> tasks_; // guarded by task_mutex_
    bool stopped_ = false;                    // guarded by task_mutex_
    std::atomic<std::size_t> pending_{0};

    mutable std::mutex state_mutex_;
    mutable std::condition_variable state_changed_;
    State state_ = State::Starting;
    int32_t listening_port_ = -1;
};

TTCP_Server::TTCP_Server(int32_t port, std::chrono::milliseconds pause)
    : impl_(std::make_unique<Impl>(port, pause)) {
    if (port < 0 || port > 65535) {
        tell_bad_port(std::to_string(port));
        impl_->fail_at_once();
        return;
    }
    impl_->start();
}

TTCP_Server::TTCP_Server(const std::string& port_text, std::chrono::milliseconds pause)
    : impl_(std::make_unique<Impl>(-1, pause)) {
    const std::optional<int32_t> port = parse_port_text(port_text);
    if (!port || *port < 0 || *port > 65535) {
        tell_bad_port("\"" + port_text + "\"");
        impl_->fail_at_once();
        return;
    }
    impl_ = std::make_unique<Impl>(*port, pause);
    impl_->start();
}

TTCP_Server::~TTCP_Server() {
    Stop();
}

void TTCP_Server::Start(int32_t /*port*/) {}
void TTCP_Server::Stop() {
    impl_->stop();
}
void TTCP_Server::SendData(const std::vector<uint8_t>& buffer) {
    impl_->send(buffer);
}
TTCP_Server::State TTCP_Server::state() const {
    return impl_->state();
}
int32_t TTCP_Server::wait_listening(std::chrono::milliseconds timeout) const {
    return impl_->wait_listening(timeout);
}
int32_t TTCP_Server::listening_port() const {
    return impl_->listening_port();
}
std::size_t TTCP_Server::connection_count() const {
    return impl_->connection_count();
}
std::vector<uint16_t> TTCP_Server::connection_peer_ports() const {
    return impl_->connection_peer_ports();
}
std::size_t TTCP_Server::pending_messages() const {
    return impl_->pending_messages();
}
void TTCP_Server::set_max_client_lag(std::chrono::milliseconds lag) {
    impl_->set_max_client_lag(lag);
}
std::vector<int64_t> TTCP_Server::unread_input_bytes() const {
    return impl_->unread_input_bytes();
}
