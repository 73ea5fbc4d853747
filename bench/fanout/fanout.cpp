// Fan-out of the telescope server: many loopback clients each receive every position
// message, while a sender paced like the control loop hands one message per cycle.
//
// Scenarios, each for the same number of cycles:
//   alone     the sender with the server running and no client (the baseline)
//   clients   N reading clients
//   stalled   N reading clients and one more that never reads
//   lx200     100 LX200 clients each polling ":GR#:GD#" 10 times a second (a real LX200
//             session per client), the sender going on as before
//   qt        N reading clients of the same fan-out written on Qt Network (a QTcpServer
//             and its sockets in a thread of their own, each message handed to that
//             thread's event loop), for comparison with the clients run
// For each: the sender's cycle period (median, 99th percentile, maximum), the time the
// SendData call takes, whether every reading client got every message in order, and
// (stalled) when the stalled client was dropped; for lx200 also the time from a poll to
// its complete answer (goal: 2 ms at the 99th percentile). The clients and qt runs also
// give the fan-out time (from the SendData call until the last client has the message)
// and the processor time of the whole program per second of the run (the readers' share
// is the same in both).
//
// Run: build-bench/bin/fanout [clients=500] [cycles=1500] [cycle_ms=10]

#include "link/IPConnect.h"
#include "link/lx200.h"

#include "../../tests/integration/child_process.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int connect_client(int port, int receive_buffer_bytes = 0) {
    return child_process::connect_loopback(port, false, receive_buffer_bytes);
}

// An epoll set of the sockets, each readable one told by its index.
int epoll_of(const std::vector<int>& fds) {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fds[i], &event);
    }
    return epoll;
}

// Reads every client with one epoll loop and checks that each one's messages carry the
// sequence numbers 0, 1, 2, ... in the RA field. With `messages` > 0 it notes when the
// last client received each message.
class Readers {
  public:
    explicit Readers(std::vector<int> fds, uint32_t messages = 0)
        : fds_(std::move(fds)), state_(fds_.size()), last_arrival_(messages) {
        epoll_ = epoll_of(fds_);
        thread_ = std::thread([this] { run(); });
    }
    ~Readers() {
        running_ = false;
        thread_.join();
        ::close(epoll_);
        for (int fd : fds_)
            ::close(fd);
    }
    // Number of clients that have received exactly `count` messages, all in order.
    std::size_t complete(uint32_t count) const {
        std::size_t n = 0;
        for (const auto& s : state_)
            if (!s.broken.load() && s.messages.load() == count) ++n;
        return n;
    }
    // Steady-clock nanoseconds when the last client received message i (0: not yet).
    int64_t last_arrival(uint32_t i) const { return i < last_arrival_.size() ? last_arrival_[i].load() : 0; }
    std::size_t broken() const {
        std::size_t n = 0;
        for (const auto& s : state_)
            n += s.broken.load() ? 1 : 0;
        return n;
    }

  private:
    struct State {
        std::atomic<uint32_t> messages{0};
        std::atomic<bool> broken{false};
        uint8_t partial[24]{};
        std::size_t partial_bytes = 0;
        uint32_t noted = 0; // messages whose arrival is noted
    };

    void run() {
        std::vector<epoll_event> events(256);
        uint8_t buffer[65536];
        while (running_) {
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
            for (int e = 0; e < n; ++e) {
                const std::size_t i = events[static_cast<std::size_t>(e)].data.u64;
                const ssize_t got = ::recv(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT);
                if (got <= 0) {
                    if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                        state_[i].broken = true;
                        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fds_[i], nullptr);
                    }
                    continue;
                }
                consume(state_[i], buffer, static_cast<std::size_t>(got));
                const uint32_t received = state_[i].messages.load();
                // Every message up to the last one this client completed has reached it now.
                for (uint32_t m = state_[i].noted; m < received && m < last_arrival_.size(); ++m)
                    last_arrival_[m].store(now_ns(), std::memory_order_relaxed);
                state_[i].noted = received;
            }
        }
    }

    static void consume(State& s, const uint8_t* bytes, std::size_t size) {
        while (size > 0) {
            const std::size_t take = std::min(size, 24 - s.partial_bytes);
            std::memcpy(s.partial + s.partial_bytes, bytes, take);
            s.partial_bytes += take;
            bytes += take;
            size -= take;
            if (s.partial_bytes < 24) break;
            s.partial_bytes = 0;
            uint32_t sequence;
            std::memcpy(&sequence, s.partial + 12, 4); // little-endian host
            if (s.partial[0] != 24 || sequence != s.messages.load()) s.broken = true;
            s.messages.fetch_add(1);
        }
    }

    std::vector<int> fds_;
    std::vector<State> state_;
    std::vector<std::atomic<int64_t>> last_arrival_;
    int epoll_ = -1;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The same fan-out written on Qt Network, as the server would be without its own sockets:
// a QTcpServer and its QTcpSockets live in a thread of their own; send() hands each
// message to that thread's event loop, which writes it to every socket.
class QtFanout {
  public:
    QtFanout() {
        context_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                server_ = new QTcpServer(&context_);
                server_->setMaxPendingConnections(1 << 16);
                QObject::connect(server_, &QTcpServer::newConnection, &context_, [this] {
                    while (QTcpSocket* socket = server_->nextPendingConnection()) {
                        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                        sockets_.push_back(socket);
                    }
                    count_ = sockets_.size();
                });
                server_->listen(QHostAddress::LocalHost, 0);
                port_ = server_->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~QtFanout() {
        QMetaObject::invokeMethod(
            &context_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    int port() const { return port_; }
    std::size_t connection_count() const { return count_.load(); }
    void send(const std::vector<uint8_t>& message) {
        const QByteArray bytes(reinterpret_cast<const char*>(message.data()),
                               static_cast<qsizetype>(message.size()));
        QMetaObject::invokeMethod(
            &context_,
            [this, bytes] {
                for (QTcpSocket* socket : sockets_)
                    socket->write(bytes);
            },
            Qt::QueuedConnection);
    }

  private:
    QThread thread_;
    QObject context_;
    QTcpServer* server_ = nullptr;     // the thread's
    std::vector<QTcpSocket*> sockets_; // the thread's, children of the server
    std::atomic<std::size_t> count_{0};
    int port_ = 0;
};

// LX200 clients that poll ":GR#:GD#" each `period`, spread evenly, and time each answer
// (two texts ending with '#') from the poll's send.
class Pollers {
  public:
    Pollers(std::vector<int> fds, std::chrono::milliseconds period)
        : fds_(std::move(fds)), period_(period), state_(fds_.size()) {
        epoll_ = epoll_of(fds_);
        thread_ = std::thread([this] { run(); });
    }
    ~Pollers() {
        running_ = false;
        thread_.join();
        ::close(epoll_);
        for (int fd : fds_)
            ::close(fd);
    }
    // Answer times in microseconds, and the polls that got no whole answer before the next.
    std::vector<double> latencies() {
        std::lock_guard lock(mutex_);
        return latencies_;
    }
    std::size_t missed() const { return missed_.load(); }

  private:
    struct State {
        Clock::time_point next{};
        Clock::time_point sent{};
        bool waiting = false;
        int marks = 0; // '#' of the answer read so far
    };

    void run() {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < state_.size(); ++i)
            state_[i].next = start + period_ * static_cast<int64_t>(i) / static_cast<int64_t>(state_.size());
        std::vector<epoll_event> events(256);
        char buffer[4096];
        while (running_) {
            const auto now = Clock::now();
            auto next_due = now + 50ms;
            for (std::size_t i = 0; i < state_.size(); ++i) {
                State& s = state_[i];
                if (s.next <= now) {
                    if (s.waiting) ++missed_;
                    s.sent = Clock::now();
                    s.waiting = true;
                    s.marks = 0;
                    [[maybe_unused]] const ssize_t n = ::send(fds_[i], ":GR#:GD#", 8, MSG_NOSIGNAL);
                    s.next += period_;
                }
                next_due = std::min(next_due, s.next);
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_due - Clock::now());
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                       static_cast<int>(std::max<int64_t>(0, wait.count())));
            for (int e = 0; e < n; ++e) {
                const std::size_t i = events[static_cast<std::size_t>(e)].data.u64;
                const ssize_t got = ::recv(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT);
                if (got <= 0) continue;
                State& s = state_[i];
                s.marks += static_cast<int>(std::count(buffer, buffer + got, '#'));
                if (s.waiting && s.marks >= 2) {
                    s.waiting = false;
                    std::lock_guard lock(mutex_);
                    latencies_.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s.sent).count());
                }
            }
        }
    }

    std::vector<int> fds_;
    std::chrono::milliseconds period_;
    std::vector<State> state_;
    int epoll_ = -1;
    std::atomic<bool> running_{true};
    std::atomic<std::size_t> missed_{0};
    std::mutex mutex_;
    std::vector<double> latencies_;
    std::thread thread_;
};

struct Figures {
    double period_median_ms = 0, period_p99_ms = 0, period_max_ms = 0;
    double send_median_us = 0, send_p99_us = 0;
    double cpu_ms_per_s = 0;      // processor time of the whole program per second of the run
    std::vector<int64_t> sent_ns; // steady-clock time of each SendData call
};

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The control loop's pacing: sleeps until the next deadline, then sends one message.
// `each_cycle` runs after the send (outside the measured call).
template <class Send, class F>
Figures run_sender_with(Send send, uint32_t cycles, std::chrono::milliseconds cycle, F each_cycle) {
    Figures f;
    f.sent_ns.reserve(cycles);
    const double cpu_start = cpu_seconds();
    const auto run_start = Clock::now();
    std::vector<double> periods, sends;
    periods.reserve(cycles);
    sends.reserve(cycles);
    std::vector<uint8_t> message(POSITION_MESSAGE_BYTES, 0);
    writebuf(message, 0, 2, 24);
    auto deadline = Clock::now() + cycle;
    Clock::time_point last{};
    for (uint32_t i = 0; i < cycles; ++i) {
        std::this_thread::sleep_until(deadline);
        const auto start = Clock::now();
        if (i > 0) periods.push_back(std::chrono::duration<double, std::milli>(start - last).count());
        last = start;
        writebuf(message, 12, 4, i);
        f.sent_ns.push_back(now_ns());
        send(message);
        sends.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        deadline += cycle;
        each_cycle(i);
    }
    f.cpu_ms_per_s = (cpu_seconds() - cpu_start) * 1000.0 /
                     std::chrono::duration<double>(Clock::now() - run_start).count();
    f.period_median_ms = percentile(periods, 0.5);
    f.period_p99_ms = percentile(periods, 0.99);
    f.period_max_ms = *std::max_element(periods.begin(), periods.end());
    f.send_median_us = percentile(sends, 0.5);
    f.send_p99_us = percentile(sends, 0.99);
    return f;
}

template <class F>
Figures run_sender(TTCP_Server& server, uint32_t cycles, std::chrono::milliseconds cycle, F each_cycle) {
    return run_sender_with([&server](const std::vector<uint8_t>& m) { server.SendData(m); }, cycles, cycle,
                           each_cycle);
}

// From each SendData call until the last reading client had that message: median and 99th
// percentile, microseconds; and the processor time.
void print_fanout(const Figures& f, const Readers& readers) {
    std::vector<double> delays;
    for (uint32_t i = 0; i < f.sent_ns.size(); ++i)
        if (const int64_t arrived = readers.last_arrival(i); arrived > 0)
            delays.push_back(static_cast<double>(arrived - f.sent_ns[i]) / 1000.0);
    std::printf(
        "         fan-out to the last client median %.0f us, p99 %.0f us; processor %.0f ms per second\n",
        percentile(delays, 0.5), percentile(delays, 0.99), f.cpu_ms_per_s);
}

void print(const char* name, const Figures& f) {
    std::printf("%-8s period median %.3f ms, p99 %.3f ms, max %.3f ms; SendData median %.1f us, p99 %.1f us\n",
                name, f.period_median_ms, f.period_p99_ms, f.period_max_ms, f.send_median_us, f.send_p99_us);
}

template <class F> bool wait_for(F condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int clients = argc > 1 ? std::atoi(argv[1]) : 500;
    const auto cycles = static_cast<uint32_t>(argc > 2 ? std::atoi(argv[2]) : 1500);
    const std::chrono::milliseconds cycle(argc > 3 ? std::atoi(argv[3]) : 10);

    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::printf("fan-out: %d clients, %u cycles of %lld ms, lag limit %lld ms\n", clients, cycles,
                static_cast<long long>(cycle.count()),
                static_cast<long long>(TTCP_Server::MAX_CLIENT_LAG.count()));

    int failures = 0;
    auto make_server = [clients] {
        auto server = std::make_unique<TTCP_Server>(0, 0ms);
        // Beyond the default bound of clients per port: the stalled one comes on top.
        server->set_max_clients(static_cast<std::size_t>(clients) + 1);
        server->set_max_per_address(static_cast<std::size_t>(clients) + 1); // all from loopback
        if (server->wait_listening(10s) <= 0) {
            std::fprintf(stderr, "the server does not listen\n");
            std::exit(2);
        }
        return server;
    };
    auto connect_all = [&](TTCP_Server& server, int n) {
        std::vector<int> fds;
        for (int i = 0; i < n; ++i) {
            const int fd = connect_client(server.listening_port());
            if (fd < 0) {
                std::fprintf(stderr, "client %d cannot connect: %s\n", i, std::strerror(errno));
                std::exit(2);
            }
            fds.push_back(fd);
        }
        return fds;
    };

    Figures alone;
    {
        auto server = make_server();
        alone = run_sender(*server, cycles, cycle, [](uint32_t) {});
        print("alone", alone);
    }

    Figures with_clients;
    {
        auto server = make_server();
        Readers readers(connect_all(*server, clients), cycles);
        if (!wait_for([&] { return server->connection_count() == static_cast<std::size_t>(clients); }, 30s)) {
            std::fprintf(stderr, "only %zu clients in the list\n", server->connection_count());
            return 2;
        }
        with_clients = run_sender(*server, cycles, cycle, [](uint32_t) {});
        const bool all = wait_for([&] { return readers.complete(cycles) == static_cast<std::size_t>(clients); }, 30s);
        print("clients", with_clients);
        std::printf("         %zu of %d clients received all %u messages in order\n", readers.complete(cycles), clients,
                    cycles);
        print_fanout(with_clients, readers);
        failures += all ? 0 : 1;
    }

    // The same clients on Qt Network's sockets: for comparison, no goal.
    {
        QtFanout qt;
        std::vector<int> fds;
        for (int i = 0; i < clients; ++i) {
            const int fd = connect_client(qt.port());
            if (fd < 0) {
                std::fprintf(stderr, "client %d cannot connect to the Qt server: %s\n", i,
                             std::strerror(errno));
                return 2;
            }
            fds.push_back(fd);
        }
        Readers readers(std::move(fds), cycles);
        if (!wait_for([&] { return qt.connection_count() == static_cast<std::size_t>(clients); }, 30s)) {
            std::fprintf(stderr, "only %zu clients on the Qt server\n", qt.connection_count());
            return 2;
        }
        const Figures f = run_sender_with([&qt](const std::vector<uint8_t>& m) { qt.send(m); }, cycles, cycle,
                                          [](uint32_t) {});
        wait_for([&] { return readers.complete(cycles) == static_cast<std::size_t>(clients); }, 30s);
        print("qt", f);
        std::printf("         %zu of %d clients received all %u messages in order\n",
                    readers.complete(cycles), clients, cycles);
        print_fanout(f, readers);
    }

    Figures stalled;
    {
        auto server = make_server();
        Readers readers(connect_all(*server, clients));
        const int stalled_fd = connect_client(server->listening_port(), 4096);
        if (stalled_fd < 0) return 2;
        if (!wait_for([&] { return server->connection_count() == static_cast<std::size_t>(clients) + 1; }, 30s)) {
            std::fprintf(stderr, "only %zu clients in the list\n", server->connection_count());
            return 2;
        }
        int dropped_at = -1;
        stalled = run_sender(*server, cycles, cycle, [&](uint32_t i) {
            if (dropped_at < 0 && server->connection_count() == static_cast<std::size_t>(clients))
                dropped_at = static_cast<int>(i);
        });
        const bool all = wait_for([&] { return readers.complete(cycles) == static_cast<std::size_t>(clients); }, 30s);
        print("stalled", stalled);
        std::printf("         %zu of %d reading clients received all %u messages in order; ", readers.complete(cycles),
                    clients, cycles);
        if (dropped_at >= 0)
            std::printf("the stalled client was dropped after cycle %d (%.1f s)\n", dropped_at,
                        static_cast<double>(dropped_at) * static_cast<double>(cycle.count()) / 1000.0);
        else
            std::printf("the stalled client was not dropped within the run\n");
        ::close(stalled_fd);
        failures += all ? 0 : 1;
    }

    Figures polled;
    {
        constexpr int pollers = 100;
        auto server = make_server();
        TLX200Provider provider = [] {
            TLX200Snapshot snapshot;
            snapshot.has_position = true;
            snapshot.RA = 54000;
            snapshot.Dec = -36000;
            return snapshot;
        };
        server->host(TProtocol::lx200, 0,
                     [provider] { return std::make_unique<TLX200Session>(provider, TLX200Sink{}); });
        const int port = server->wait_listening(TProtocol::lx200, 10s);
        if (port <= 0) {
            std::fprintf(stderr, "the LX200 port does not listen\n");
            return 2;
        }
        std::vector<int> fds;
        for (int i = 0; i < pollers; ++i) {
            const int fd = connect_client(port);
            if (fd < 0) return 2;
            fds.push_back(fd);
        }
        if (!wait_for([&] { return server->client_counts().of(TProtocol::lx200) == static_cast<std::size_t>(pollers); }, 30s)) {
            std::fprintf(stderr, "only %zu LX200 clients in the list\n", server->client_counts().of(TProtocol::lx200));
            return 2;
        }
        Pollers polling(std::move(fds), 100ms);
        polled = run_sender(*server, cycles, cycle, [](uint32_t) {});
        const std::vector<double> latencies = polling.latencies();
        print("lx200", polled);
        const double p99 = percentile(latencies, 0.99);
        std::printf("         %zu answers to %d LX200 clients polling 10/s: median %.1f us, p99 %.1f us, max %.1f us; "
                    "%zu polls unanswered before the next (goal: p99 at most 2 ms)\n",
                    latencies.size(), pollers, percentile(latencies, 0.5), p99,
                    latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()), polling.missed());
        if (latencies.empty() || p99 > 2000.0 || polling.missed() > 0) ++failures;
    }

    const double growth = with_clients.period_p99_ms - alone.period_p99_ms;
    const double growth_polled = polled.period_p99_ms - alone.period_p99_ms;
    const double growth_stalled = stalled.period_p99_ms - alone.period_p99_ms;
    std::printf("p99 period growth: %.3f ms with %d clients, %.3f ms with one stalled more (goal: at most 1 ms)\n",
                growth, clients, growth_stalled);
    std::printf("p99 period growth with %d LX200 clients polling: %.3f ms (goal: at most 1 ms)\n", 100, growth_polled);
    if (growth > 1.0 || growth_stalled > 1.0 || growth_polled > 1.0) ++failures;
    std::printf("%s\n", failures == 0 ? "PASS" : "FAIL");
    return failures == 0 ? 0 : 1;
}
