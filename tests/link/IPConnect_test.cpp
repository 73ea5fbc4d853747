// The telescope server against plain-socket clients on loopback, and the wire writers.

#include "config/params.h"
#include "link/IPConnect.h"
#include "link/fan_out.h"
#include "messages/Signals.h"
#include "platform/platform.h"
#include "test_client.h"
#include "support/modules.h"
#include "support/qt_application.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <fstream>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <thread>
#include <set>
#include <random>

using namespace std::chrono_literals;

namespace {

// The server thread's event loop needs the application.
[[maybe_unused]] const bool qt = test_support::use_qt_application<QCoreApplication>();

// Stands in for the main window: records what is posted to "Main_view".
class Recorder : public TReceiver {
  public:
    void post(uint32_t message, uint32_t param) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({message, param});
    }
    std::vector<uint32_t> tcp_params() {
        std::lock_guard lock(mutex_);
        std::vector<uint32_t> params;
        for (auto [message, param] : messages_)
            if (message == WM_TCP_MESSAGE) params.push_back(param);
        return params;
    }
    std::vector<uint32_t> server_params() {
        std::lock_guard lock(mutex_);
        std::vector<uint32_t> params;
        for (auto [message, param] : messages_)
            if (message == WM_SERVER_MESSAGE) params.push_back(param);
        return params;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<uint32_t, uint32_t>> messages_;
};

struct Box {
    std::string text, caption;
};

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::reset_modules();
        Add_handle("Main_view", &recorder);
        platform::set_message_box_handler(
            [this](const std::string& text, const std::string& caption, platform::Buttons) {
                std::lock_guard lock(boxes_mutex);
                boxes.push_back({text, caption});
            });
    }
    void TearDown() override {
        server.reset(); // stops before the recorder goes
        platform::set_message_box_handler(nullptr);
        test_support::reset_modules();
    }

    // A server on a free port, without the start-up pause. These tests connect many
    // clients from loopback: the bound per address is lifted (it has tests of its own).
    int start_server(std::size_t per_address = 100000) {
        server = std::make_unique<TTCP_Server>(0, 0ms);
        server->set_max_per_address(per_address);
        return server->wait_listening(20s);
    }

    std::size_t box_count() {
        std::lock_guard lock(boxes_mutex);
        return boxes.size();
    }

    static std::vector<uint8_t> position(uint32_t ra, uint32_t dec) {
        std::vector<uint8_t> message(POSITION_MESSAGE_BYTES, 0);
        writebuf(message, 0, 2, 24);
        writebuf(message, 12, 4, ra);
        writebuf(message, 16, 4, dec);
        return message;
    }

    Recorder recorder;
    std::mutex boxes_mutex;
    std::vector<Box> boxes;
    std::unique_ptr<TTCP_Server> server;
};

std::size_t open_fds() {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

std::size_t threads() {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

} // namespace

// ---- Wire writers ---------------------------------------------------------------

TEST(WireWriters, WriteLowestByteFirst) {
    std::vector<uint8_t> buf(8, 0xAA);
    writebuf(buf, 1, 4, 0x80000001u);
    EXPECT_EQ(buf, (std::vector<uint8_t>{0xAA, 0x01, 0x00, 0x00, 0x80, 0xAA, 0xAA, 0xAA}));

    // Bytes beyond the fourth of a 32-bit value are zero, also for a negative value.
    std::array<uint8_t, 8> fixed{};
    fixed.fill(0x55);
    writebuf(fixed, 0, 6, -2);
    EXPECT_EQ(fixed, (std::array<uint8_t, 8>{0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x55, 0x55}));

    // The position message's length field, and the sign pattern of a negative declination.
    std::vector<uint8_t> message(24, 0);
    writebuf(message, 0, 2, 24);
    writebuf(message, 16, 4, 0xF8E38E39u);
    EXPECT_EQ(message[0], 0x18);
    EXPECT_EQ(message[1], 0x00);
    EXPECT_EQ((std::vector<uint8_t>(message.begin() + 16, message.begin() + 20)),
              (std::vector<uint8_t>{0x39, 0x8E, 0xE3, 0xF8}));
}

TEST(WireWriters, IndicesOutsideTheArrayWriteNothing) {
    std::vector<uint8_t> buf(4, 7);
    EXPECT_THROW(writebuf(buf, 2, 4, 0), std::out_of_range);
    EXPECT_THROW(writebuf(buf, -1, 2, 0), std::out_of_range);
    EXPECT_EQ(buf, (std::vector<uint8_t>{7, 7, 7, 7}));
    std::vector<uint8_t> empty;
    EXPECT_THROW(writebuf(empty, 0, 1, 0), std::out_of_range);
    EXPECT_NO_THROW(writebuf(empty, 0, 0, 0));
}

TEST(PortText, ReadLikeIntegerParameters) {
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"10000", 10000}, {"  10000", 10000}, {"+80", 80},    {"$2710", 10000},   {"0x2710", 10000},
        {"X2710", 10000}, {"0", 0},           {"-1", -1},     {"70000", 70000},   {"$FFFFFFFF", -1},
        {"", {}},         {"abc", {}},        {"10000 ", {}}, {"10 000", {}},     {"$", {}},
        {"0x", {}},       {"1e4", {}},        {"-", {}},      {"$1FFFFFFFF", {}}, {"99999999999", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_port_text(c.text), c.value) << "text \"" << c.text << "\"";
}

// ---- Listening ----------------------------------------------------------------------

TEST_F(ServerTest, BadPortIsToldOnceAndNothingListens) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {{"70000", "\"70000\""}, {"-1", "\"-1\""}, {"abc", "\"abc\""}, {"", "\"\""}};
    for (const auto& c : cases) {
        boxes.clear();
        TTCP_Server bad(c.text, 0ms);
        EXPECT_EQ(bad.wait_listening(1s), -1) << c.text;
        EXPECT_EQ(bad.state(), TTCP_Server::State::Failed) << c.text;
        bad.SendData(position(1, 2)); // the rest goes on
        bad.Stop();
        ASSERT_EQ(box_count(), 1u) << c.text;
        EXPECT_NE(boxes[0].text.find("\"TCP_Port\""), std::string::npos) << boxes[0].text;
        EXPECT_NE(boxes[0].text.find(c.shown), std::string::npos) << boxes[0].text;
    }
    boxes.clear();
    TTCP_Server out_of_range(65536, 0ms);
    EXPECT_EQ(out_of_range.wait_listening(1s), -1);
    EXPECT_EQ(box_count(), 1u);
}

TEST_F(ServerTest, ListensOnIPv4AndIPv6AfterThePause) {
    const auto before = std::chrono::steady_clock::now();
    server = std::make_unique<TTCP_Server>(0, 1000ms);
    const auto returned_after = std::chrono::steady_clock::now() - before;
    // The pause runs on the server thread: the caller gets control back at once.
    if (returned_after < 900ms) {
        EXPECT_EQ(server->state(), TTCP_Server::State::Starting);
    }
    const int port = server->wait_listening(20s);
    ASSERT_GT(port, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 1000ms);

    TestClient v4;
    ASSERT_TRUE(v4.connect_to(port, false));
    TestClient v6;
    const bool have_ipv6 = v6.connect_to(port, true);
    ASSERT_TRUE(eventually([&] { return server->connection_count() == (have_ipv6 ? 2u : 1u); }));
    if (!have_ipv6) GTEST_SKIP() << "no IPv6 loopback on this system; IPv4 checked";
}

// A port held by another program, and a second copy on the same port: the server says
// why and the port, keeps trying, and listens once the port is free; the first copy
// is not disturbed.
TEST_F(ServerTest, TakenPortIsToldAndRetriedUntilItIsFree) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 4), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int port = ntohs(address.sin_port);

    server = std::make_unique<TTCP_Server>(port, 100ms);
    server->set_listen_retry(100ms);
    EXPECT_EQ(server->wait_listening(20s), -1);
    EXPECT_EQ(server->state(), TTCP_Server::State::Retrying);
    const TServerStatus status = server->server_status();
    EXPECT_TRUE(status.enabled);
    EXPECT_FALSE(status.listening);
    EXPECT_EQ(status.port, port);
    EXPECT_EQ(status.error, std::strerror(EADDRINUSE));
    EXPECT_GT(status.retry_ms, 0); // tried again
    ASSERT_TRUE(eventually([&] { return recorder.server_params() == std::vector<uint32_t>{0}; }));
    server->SendData(position(1, 2)); // the rest goes on
    // Retries that fail alike are not posted again.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(recorder.server_params(), std::vector<uint32_t>{0});
    EXPECT_EQ(box_count(), 0u); // the views show it; no box every few seconds

    ::close(holder);
    ASSERT_TRUE(eventually([&] { return server->state() == TTCP_Server::State::Listening; }));
    EXPECT_EQ(server->listening_port(), port);
    EXPECT_TRUE(server->server_status().listening);
    EXPECT_EQ(server->server_status().error, "");
    ASSERT_TRUE(eventually([&] { return recorder.server_params() == (std::vector<uint32_t>{0, 1}); }));
    TestClient client;
    ASSERT_TRUE(client.connect_to(port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1u; }));

    // A second copy on the same port waits; the first one still serves.
    TTCP_Server second(port, 0ms);
    EXPECT_EQ(second.wait_listening(20s), -1);
    EXPECT_EQ(second.state(), TTCP_Server::State::Retrying);
    EXPECT_EQ(second.server_status().error, std::strerror(EADDRINUSE));
    const auto message = position(7, 8);
    server->SendData(message);
    EXPECT_EQ(client.read_exact(24, 10s), message);
    second.Stop();
    EXPECT_EQ(second.state(), TTCP_Server::State::Stopped);
}

TEST_F(ServerTest, StopDuringThePauseNeverListens) {
    server = std::make_unique<TTCP_Server>(0, 60000ms);
    server->Stop();
    EXPECT_EQ(server->state(), TTCP_Server::State::Stopped);
    EXPECT_EQ(server->wait_listening(1s), -1);
    server->SendData(position(1, 2));
    server->Stop(); // twice is harmless
}

// ---- Clients ------------------------------------------------------------------------

TEST_F(ServerTest, ClientReceivesEveryPositionAndConnectIsSignalled) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    TestClient client;
    ASSERT_TRUE(client.connect_to(port));
    ASSERT_TRUE(eventually([&] { return recorder.tcp_params() == std::vector<uint32_t>{1}; }));

    const auto first = position(0x80000000u, 0xC0000000u);
    server->SendData(first);
    EXPECT_EQ(client.read_exact(24, 10s), first);

    // Only the first 24 bytes of a longer buffer go out; a short buffer is not sent.
    auto longer = position(178956971u, 0x40000000u);
    longer.resize(40, 0xEE);
    server->SendData(std::vector<uint8_t>(10, 0xFF));
    server->SendData(longer);
    const auto got = client.read_exact(24, 10s);
    EXPECT_EQ(got, std::vector<uint8_t>(longer.begin(), longer.begin() + 24));
    EXPECT_EQ(got[0], 0x18);
    EXPECT_EQ(got[1], 0x00);
    for (int i = 2; i < 12; ++i)
        EXPECT_EQ(got[i], 0) << "byte " << i;
    for (int i = 20; i < 24; ++i)
        EXPECT_EQ(got[i], 0) << "byte " << i;
    EXPECT_TRUE(client.read_exact(1, 200ms).empty()); // nothing more came
}

// Context switches (voluntary and not) of this process's thread of that name; -1
// when there is none.
long thread_switches(const std::string& name) {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    long found = -1;
    while (dirent* entry = readdir(dir)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string comm_name;
        if (!std::getline(comm, comm_name) || comm_name != name) continue;
        std::ifstream status(task + "/status");
        long switches = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stol(line.substr(line.find(':') + 1));
        found = switches;
    }
    closedir(dir);
    return found;
}

TEST_F(ServerTest, WithoutAClientTheServerThreadSleepsThroughTheMessages) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    std::this_thread::sleep_for(50ms); // the thread settles in its wait
    const long before = thread_switches("tcp_server");
    ASSERT_GE(before, 0);
    for (uint32_t i = 0; i < 300; ++i) {
        server->SendData(position(i, 0));
        std::this_thread::sleep_for(1ms);
    }
    // No message woke it (a wake per message would be 300).
    EXPECT_LE(thread_switches("tcp_server") - before, 5);
    EXPECT_EQ(server->pending_messages(), 0u);

    // A client that connects gets the next message whole.
    TestClient client;
    ASSERT_TRUE(client.connect_to(port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1u; }));
    server->SendData(position(7, 8));
    EXPECT_EQ(client.read_exact(24, 10s), position(7, 8));
    EXPECT_TRUE(client.read_exact(1, 100ms).empty());
}

// Beyond 64 clients the list is written in parts by the sender and pool threads at
// once: still every message once, whole and in order. Up to 64 the sender writes alone
// and no pool thread exists.
TEST_F(ServerTest, ManyReadingClientsGetEveryMessageWholeAndOnce) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    server->set_max_clients(200);
    std::vector<std::unique_ptr<TestClient>> clients(150);
    for (std::size_t k = 0; k < 64; ++k) {
        clients[k] = std::make_unique<TestClient>();
        ASSERT_TRUE(clients[k]->connect_to(port));
    }
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 64u; }));
    server->SendData(position(99, 99));
    for (std::size_t k = 0; k < 64; ++k)
        ASSERT_EQ(clients[k]->read_exact(24, 10s), position(99, 99)) << "client " << k;
    EXPECT_EQ(server->fan_out_threads(), 0u);
    for (std::size_t k = 64; k < clients.size(); ++k) {
        clients[k] = std::make_unique<TestClient>();
        ASSERT_TRUE(clients[k]->connect_to(port));
    }
    ASSERT_TRUE(eventually([&] { return server->connection_count() == clients.size(); }));
    for (uint32_t i = 0; i < 50; ++i)
        server->SendData(position(i, 1000 + i));
    for (std::size_t k = 0; k < clients.size(); ++k) {
        const auto got = clients[k]->read_exact(50 * 24, 10s);
        ASSERT_EQ(got.size(), 50u * 24) << "client " << k;
        for (uint32_t i = 0; i < 50; ++i)
            ASSERT_EQ(std::vector<uint8_t>(got.begin() + i * 24, got.begin() + i * 24 + 24),
                      position(i, 1000 + i))
                << "client " << k << " message " << i;
        EXPECT_TRUE(clients[k]->read_exact(1, k == 0 ? 200ms : 1ms).empty()) << "client " << k; // none twice
    }
    EXPECT_GE(server->fan_out_threads(), 1u); // five pieces of 32: the sender and up to four more
    EXPECT_LE(server->fan_out_threads(), std::min<std::size_t>(fan_out_helpers(), 4));
}

// The pool has one writer fewer than the cores the process may run on (the sender is the
// last), from one to three: a `taskset` of three cores gets two, not the computer's count.
TEST(FanOutWriters, OneFewerThanTheCoresThisThreadMayRunOn) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    const struct {
        std::size_t cores, helpers;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {8, 3}};
    for (const auto& c : cases) {
        if (c.cores > cpus.size()) continue; // more than this machine lets the test have
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < c.cores; ++i)
            CPU_SET(cpus[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(fan_out_helpers(), c.helpers) << c.cores << " cores";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

// A configured count holds whatever the cores (up to MAX_FAN_OUT_HELPERS); 0 leaves it to
// the cores.
TEST(FanOutWriters, AConfiguredCountHoldsWhateverTheCores) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const struct {
        int32_t configured;
        std::size_t helpers;
    } cases[] = {{0, 1}, {-2, 1}, {1, 1}, {6, 6}, {16, 16}, {17, 16}, {1000, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(fan_out_helpers(c.configured), c.helpers) << c.configured;
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

// Every chunk of a round is written in real time where the system allows it (so that the
// clients' readers it wakes on this computer do not take the core between two writes), and
// the sender is as it was once the round is over; without the right, the round runs as is.
TEST(FanOutWriters, ARoundRunsInRealTimeWhereAllowedAndTheSenderIsGivenBack) {
    bool allowed = false;
    std::thread([&] {
        sched_param p{};
        p.sched_priority = sched_get_priority_min(SCHED_FIFO);
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    }).join();
    int policy_before = -1;
    sched_param param_before{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy_before, &param_before), 0);
    TFanOutPool pool;
    std::mutex mutex;
    std::vector<int> policies;
    std::set<std::thread::id> writers;
    for (int round = 0; round < 3; ++round)
        pool.run(16, 2, [&](std::size_t) {
            std::lock_guard lock(mutex);
            policies.push_back(sched_getscheduler(0));
            writers.insert(std::this_thread::get_id());
        });
    EXPECT_EQ(policies.size(), 48u);
    for (const int policy : policies)
        EXPECT_EQ(policy, allowed ? SCHED_FIFO : policy_before);
    EXPECT_GE(writers.size(), 1u);
    int policy_after = -1;
    sched_param param_after{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy_after, &param_after), 0);
    EXPECT_EQ(policy_after, policy_before);
    EXPECT_EQ(param_after.sched_priority, param_before.sched_priority);
}

TEST_F(ServerTest, ConnectionListKeepsOrderAfterDisconnects) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    std::vector<TestClient> clients(4);
    std::vector<uint16_t> ports;
    for (auto& c : clients) {
        ASSERT_TRUE(c.connect_to(port));
        ports.push_back(c.local_port());
        // One at a time, so that the connection order is known.
        ASSERT_TRUE(eventually([&] { return server->connection_count() == ports.size(); }));
    }
    EXPECT_EQ(server->connection_peer_ports(), ports);

    clients[1].close(); // a middle one
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 3u; }));
    EXPECT_EQ(server->connection_peer_ports(), (std::vector<uint16_t>{ports[0], ports[2], ports[3]}));

    clients[0].reset(); // the first one, by a reset
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 2u; }));
    EXPECT_EQ(server->connection_peer_ports(), (std::vector<uint16_t>{ports[2], ports[3]}));

    // The lamp follows the last event: four connects, then two disconnects.
    EXPECT_EQ(recorder.tcp_params(), (std::vector<uint32_t>{1, 1, 1, 1, 0, 0}));

    // The others still get every message.
    const auto message = position(12345, 67890);
    server->SendData(message);
    EXPECT_EQ(clients[2].read_exact(24, 10s), message);
    EXPECT_EQ(clients[3].read_exact(24, 10s), message);
}

TEST_F(ServerTest, ClientInputIsConsumedInBlocksOfTwenty) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    TestClient client;
    ASSERT_TRUE(client.connect_to(port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1u; }));

    // A goto request changes nothing.
    std::vector<uint8_t> go_to(20, 0);
    writebuf(go_to, 0, 2, 20);
    writebuf(go_to, 12, 4, 0x40000000u);
    ASSERT_TRUE(client.send_bytes(go_to));
    ASSERT_TRUE(eventually([&] { return server->unread_input_bytes() == std::vector<int64_t>{0}; }));

    // 30 bytes: 20 are consumed at once, 10 wait for 10 more.
    ASSERT_TRUE(client.send_bytes(std::vector<uint8_t>(30, 0x5A)));
    ASSERT_TRUE(eventually([&] { return server->unread_input_bytes() == std::vector<int64_t>{10}; }));
    ASSERT_TRUE(client.send_bytes(std::vector<uint8_t>(10, 0x5A)));
    ASSERT_TRUE(eventually([&] { return server->unread_input_bytes() == std::vector<int64_t>{0}; }));

    // Garbage in quantity: still consumed, the connection and the position stream unaffected.
    std::mt19937 random(7);
    std::vector<uint8_t> garbage(100003);
    for (auto& b : garbage)
        b = static_cast<uint8_t>(random());
    ASSERT_TRUE(client.send_bytes(garbage));
    ASSERT_TRUE(
        eventually([&] { return server->unread_input_bytes() == std::vector<int64_t>{100003 % 20}; }));
    const auto message = position(1, 2);
    server->SendData(message);
    EXPECT_EQ(client.read_exact(24, 10s), message);
    EXPECT_EQ(recorder.tcp_params(), std::vector<uint32_t>{1});
}

TEST_F(ServerTest, StopClosesEveryClientAndStopsListening) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    TestClient a, b;
    ASSERT_TRUE(a.connect_to(port));
    ASSERT_TRUE(b.connect_to(port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 2u; }));

    server->Stop();
    EXPECT_EQ(server->connection_count(), 0u);
    EXPECT_EQ(server->state(), TTCP_Server::State::Stopped);
    EXPECT_EQ(recorder.tcp_params(), (std::vector<uint32_t>{1, 1, 0, 0}));
    EXPECT_TRUE(a.wait_closed(10s));
    EXPECT_TRUE(b.wait_closed(10s));
    TestClient late;
    EXPECT_FALSE(late.connect_to(port));
    server->SendData(position(1, 2)); // after Stop: nothing, no crash
}

// A client that stops reading is dropped once its unsent data has piled up; a client
// that is reset in the middle of the stream changes nothing for the others.
TEST_F(ServerTest, StalledAndBrokenClientsNeverHoldUpTheOthers) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    TestClient stalled, healthy, flaky;
    ASSERT_TRUE(stalled.connect_to(port, false, 4096));
    ASSERT_TRUE(healthy.connect_to(port));
    ASSERT_TRUE(flaky.connect_to(port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 3u; }));

    std::atomic<bool> reading{true};
    std::vector<uint8_t> stream; // everything the healthy client got, in order
    std::atomic<std::size_t> received{0};
    std::thread reader([&] {
        while (reading) {
            const auto bytes = healthy.read_exact(4096, 100ms);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            received = stream.size();
        }
    });

    // Send until the stalled client is dropped (its data cannot all fit in the system's
    // buffers), pacing so that nothing is dropped on the way in.
    uint32_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (sent > 1000 && server->connection_count() == 1u) break;
        if (server->pending_messages() > 200) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        server->SendData(position(sent, 0));
        if (++sent == 1000) flaky.reset();
    }
    ASSERT_TRUE(eventually([&] { return server->pending_messages() == 0; }));
    ASSERT_EQ(server->connection_peer_ports(), std::vector<uint16_t>{healthy.local_port()})
        << "sent " << sent;
    EXPECT_TRUE(eventually([&] { return received.load() == sent * 24u; }, 60s))
        << received.load() << " of " << sent * 24u;
    reading = false;
    reader.join();
    ASSERT_EQ(stream.size(), sent * 24u);
    for (uint32_t i = 0; i < sent; ++i) {
        const std::vector<uint8_t> got(stream.begin() + i * 24, stream.begin() + i * 24 + 24);
        ASSERT_EQ(got, position(i, 0)) << "message " << i;
    }
    EXPECT_TRUE(stalled.wait_closed(10s));
}

// At the real cadence a client that stops reading never fills this process's buffers;
// it is dropped once the bytes it was sent stay untaken for longer than the lag limit,
// and one that reads is kept however long the run.
TEST_F(ServerTest, ClientThatStopsReadingIsDroppedAfterTheLagLimit) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    // Long enough that the healthy client, read on this thread, never lags that far even
    // when the machine is busy and the thread waits its turn.
    constexpr auto lag = 3s;
    server->set_max_client_lag(lag);
    TestClient stalled, healthy;
    ASSERT_TRUE(stalled.connect_to(port, false, 4096));
    ASSERT_TRUE(healthy.connect_to(port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 2u; }));

    // More than the stalled client's receive buffer holds, far less than the byte limit.
    constexpr uint32_t burst = 1000;
    for (uint32_t i = 0; i < burst; ++i)
        server->SendData(position(i, 0));
    ASSERT_EQ(healthy.read_exact(burst * 24u, 20s).size(), burst * 24u);
    ASSERT_TRUE(eventually([&] { return server->pending_messages() == 0; }));
    const auto stalled_since = std::chrono::steady_clock::now();
    EXPECT_EQ(server->connection_count(), 2u) << "dropped by the byte limit, not by the lag";

    // The usual cadence: the stalled client goes after the lag limit, the healthy one stays.
    uint32_t sent = burst;
    auto dropped_after = std::chrono::steady_clock::duration::zero();
    while (std::chrono::steady_clock::now() - stalled_since < 60s) {
        server->SendData(position(sent++, 0));
        ASSERT_EQ(healthy.read_exact(24, 30s), position(sent - 1, 0));
        if (server->connection_count() == 1u) {
            dropped_after = std::chrono::steady_clock::now() - stalled_since;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(server->connection_peer_ports(), std::vector<uint16_t>{healthy.local_port()});
    EXPECT_GE(dropped_after, lag - 60ms); // not before the lag limit (marks are merged over 50 ms)
    EXPECT_TRUE(stalled.wait_closed(30s));
    EXPECT_EQ(recorder.tcp_params(), (std::vector<uint32_t>{1, 1, 0}));
}

// The server thread looks at the clients' lag only while one is behind: not for clients
// that read what they are sent, at once for one whose socket is full, and no more once
// that one has gone.
TEST_F(ServerTest, TheLagSweepRunsOnlyWhileAClientIsBehind) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    server->set_max_client_lag(2s);
    TestClient healthy;
    ASSERT_TRUE(healthy.connect_to(port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1u; }));
    for (uint32_t i = 0; i < 30; ++i) {
        server->SendData(position(i, 0));
        ASSERT_EQ(healthy.read_exact(24, 30s), position(i, 0));
        std::this_thread::sleep_for(50ms); // past the writers' look at the lag, once a second
    }
    EXPECT_FALSE(server->lag_sweep_running());

    TestClient stalled;
    ASSERT_TRUE(stalled.connect_to(port, false, 4096));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 2u; }));
    uint32_t sent = 30;
    // The program's cadence: the stalled client's buffers fill, its bytes stay
    // unacknowledged, the sweep watches it and it is ended after the lag limit.
    bool swept = false;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (server->connection_count() == 2u && std::chrono::steady_clock::now() < give_up) {
        for (int i = 0; i < 20; ++i)
            server->SendData(position(sent++, 0));
        ASSERT_EQ(healthy.read_exact(20 * 24u, 30s).size(), 20 * 24u);
        swept |= server->lag_sweep_running();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(swept);
    EXPECT_TRUE(stalled.wait_closed(30s));
    ASSERT_EQ(server->connection_peer_ports(), std::vector<uint16_t>{healthy.local_port()});
    // Nobody behind any more: the sweep stops, while the healthy client is still served.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (server->lag_sweep_running() && std::chrono::steady_clock::now() < until) {
        server->SendData(position(sent++, 0));
        ASSERT_EQ(healthy.read_exact(24, 30s), position(sent - 1, 0));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(server->lag_sweep_running());
}

// Thousands of connections, orderly and reset, leave no descriptor or thread behind.
TEST_F(ServerTest, ManyConnectionsLeakNothing) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    constexpr int rounds = 2000;
    // Closed clients not yet noticed must not meet the bound: every one is to be served.
    server->set_max_clients(rounds + 1);
    TestClient warm_up;
    ASSERT_TRUE(warm_up.connect_to(port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1u; }));
    warm_up.close();
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 0u; }));
    const std::size_t fds_before = open_fds();
    const std::size_t threads_before = threads();

    for (int i = 0; i < rounds; ++i) {
        TestClient c;
        ASSERT_TRUE(c.connect_to(port)) << "round " << i;
        if (i % 3 == 0) c.send_bytes(std::vector<uint8_t>(i % 50, 1));
        if (i % 2 == 0) c.reset();
        if (i % 100 == 0) server->SendData(position(1, 2));
    }
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 0u; }, 60s));
    ASSERT_TRUE(eventually([&] { return recorder.tcp_params().size() == 2 + 2u * rounds; }, 60s));
    EXPECT_TRUE(eventually([&] { return open_fds() <= fds_before; }, 20s))
        << open_fds() << " descriptors open, " << fds_before << " before";
    // The fan-out pool may have started (closed clients not yet noticed count towards its
    // 64): its threads stay asleep for the next positions and are no leak.
    EXPECT_EQ(threads(), threads_before + server->fan_out_threads());
}

// ---- Client rules: bound, address list, descriptors, newest position ------------------

TEST(ClientAddresses, ListsOfIPv4AndIPv6Addresses) {
    auto v4 = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        return std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
    };
    std::array<uint8_t, 16> loopback6{};
    loopback6[15] = 1;
    std::array<uint8_t, 16> link_local{0xFE, 0x80};
    link_local[15] = 1;
    const struct {
        const char* text;
        std::vector<std::array<uint8_t, 16>> allowed;
        std::vector<std::string> unreadable;
    } cases[] = {
        {"", {}, {}},
        {"  ,; \t", {}, {}},
        {"127.0.0.1", {v4(127, 0, 0, 1)}, {}},
        {"192.168.1.20,::1", {v4(192, 168, 1, 20), loopback6}, {}},
        {"192.168.1.20; [::1]  10.0.0.7", {v4(192, 168, 1, 20), loopback6, v4(10, 0, 0, 7)}, {}},
        {"fe80::1%eth0", {link_local}, {}},
        {"::ffff:127.0.0.1 127.0.0.1", {v4(127, 0, 0, 1)}, {}}, // the same address once
        {"localhost, 10.0.0.300, 1.2.3", {}, {"localhost", "10.0.0.300", "1.2.3"}},
        {"10.0.0.1,garbage", {v4(10, 0, 0, 1)}, {"garbage"}},
        {"[::1", {}, {"[::1"}},
    };
    for (const auto& c : cases) {
        const TClientAddresses list = parse_client_addresses(c.text);
        EXPECT_EQ(list.allowed, c.allowed) << c.text;
        EXPECT_EQ(list.unreadable, c.unreadable) << c.text;
    }
    EXPECT_TRUE(parse_client_addresses("").everyone());
    EXPECT_TRUE(parse_client_addresses("").allows(v4(1, 2, 3, 4)));
    const TClientAddresses some = parse_client_addresses("127.0.0.1 ::1");
    EXPECT_TRUE(some.allows(v4(127, 0, 0, 1)));
    EXPECT_TRUE(some.allows(loopback6));
    EXPECT_FALSE(some.allows(v4(127, 0, 0, 2)));
    // Nothing readable in a list that is not empty lets nobody in.
    EXPECT_FALSE(parse_client_addresses("localhost").everyone());
    EXPECT_FALSE(parse_client_addresses("localhost").allows(v4(127, 0, 0, 1)));
}

namespace {

// Sets parameters for one test and empties the store afterwards.
class ParameterScope {
  public:
    ParameterScope() { reset_params(); }
    ~ParameterScope() { reset_params(); }
    void set(const std::string& name, const std::string& value) { Param_Add(name, value, "connect", "", ""); }
};

} // namespace

// One client over the bound is taken and closed at once; the others stay, and a free
// place is taken again. The bound comes from "TCP_Max_Clients".
TEST_F(ServerTest, ClientsOverTheBoundAreRefusedAtOnce) {
    ParameterScope parameters;
    parameters.set("TCP_Max_Clients", "3");
    const int port = start_server();
    ASSERT_GT(port, 0);
    std::vector<TestClient> clients(3);
    for (auto& c : clients)
        ASSERT_TRUE(c.connect_to(port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 3u; }));

    TestClient over;
    ASSERT_TRUE(over.connect_to(port)); // the system takes it; the server closes it
    EXPECT_TRUE(over.wait_closed(10s));
    EXPECT_EQ(server->refused_count(), 1u);
    EXPECT_EQ(server->connection_count(), 3u);
    const auto message = position(3, 4);
    server->SendData(message);
    for (auto& c : clients)
        EXPECT_EQ(c.read_exact(24, 10s), message);

    clients[0].close();
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 2u; }));
    TestClient again;
    ASSERT_TRUE(again.connect_to(port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 3u; }));
    EXPECT_EQ(server->refused_count(), 1u);
    // No lamp for the refused one.
    EXPECT_TRUE(eventually([&] { return recorder.tcp_params() == std::vector<uint32_t>{1, 1, 1, 0, 1}; }));
}

// A value that is no number of clients is told once and the default bound holds.
TEST_F(ServerTest, UnreadableClientBoundFallsBackToTheDefault) {
    ParameterScope parameters;
    parameters.set("TCP_Max_Clients", "many");
    const int port = start_server();
    ASSERT_GT(port, 0);
    std::vector<TestClient> clients(TTCP_Server::DEFAULT_MAX_CLIENTS);
    for (auto& c : clients)
        ASSERT_TRUE(c.connect_to(port));
    ASSERT_TRUE(eventually([&] {
        return server->connection_count() == static_cast<std::size_t>(TTCP_Server::DEFAULT_MAX_CLIENTS);
    }));
    TestClient over;
    ASSERT_TRUE(over.connect_to(port));
    EXPECT_TRUE(over.wait_closed(10s));
    ASSERT_EQ(box_count(), 1u);
    EXPECT_NE(boxes[0].text.find("\"TCP_Max_Clients\""), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("\"many\""), std::string::npos) << boxes[0].text;
}

// "TCP_Fanout_Threads" sizes the pool at the next message it shares; text that is no count
// is told once and the cores decide.
TEST_F(ServerTest, TheFanOutThreadsParameterSizesThePool) {
    ParameterScope parameters;
    parameters.set("TCP_Fanout_Threads", "lots");
    const int port = start_server();
    ASSERT_GT(port, 0);
    server->set_max_clients(300);
    std::vector<std::unique_ptr<TestClient>> clients(224); // seven pieces of 32
    for (auto& c : clients) {
        c = std::make_unique<TestClient>();
        ASSERT_TRUE(c->connect_to(port));
    }
    ASSERT_TRUE(eventually([&] { return server->connection_count() == clients.size(); }));
    auto send_and_read = [&](uint32_t ra) {
        server->SendData(position(ra, 1));
        for (std::size_t k = 0; k < clients.size(); ++k)
            ASSERT_EQ(clients[k]->read_exact(24, 10s), position(ra, 1)) << "client " << k;
    };
    send_and_read(1);
    send_and_read(2);
    EXPECT_LE(server->fan_out_threads(), fan_out_helpers());
    ASSERT_EQ(box_count(), 1u);
    EXPECT_NE(boxes[0].text.find("\"TCP_Fanout_Threads\""), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("\"lots\""), std::string::npos) << boxes[0].text;
    parameters.set("TCP_Fanout_Threads", "6");
    send_and_read(3);
    EXPECT_EQ(server->fan_out_threads(), 6u);
    EXPECT_EQ(box_count(), 1u);
}

// "TCP_Clients" with addresses lets only those in; empty lets everyone in.
TEST_F(ServerTest, AddressListDecidesWhoMayConnect) {
    ParameterScope parameters;
    parameters.set("TCP_Clients", "");
    const int port = start_server();
    ASSERT_GT(port, 0);
    TestClient probe6;
    const bool have_ipv6 = probe6.connect_to(port, true);
    if (have_ipv6) {
        ASSERT_TRUE(eventually([&] { return server->connection_count() == 1u; }));
    }
    probe6.close();
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 0u; }));

    const struct {
        const char* list;
        bool v4_allowed, v6_allowed;
    } cases[] = {
        {"", true, true},           {"127.0.0.1", true, false},
        {"::1", false, true},       {"10.1.2.3, ::1;127.0.0.1", true, true},
        {"10.1.2.3", false, false}, {"localhost", false, false}, // told; nobody
    };
    for (const auto& c : cases) {
        Set_param("TCP_Clients", c.list, "connect");
        for (const bool ipv6 : {false, true}) {
            if (ipv6 && !have_ipv6) continue;
            const bool allowed = ipv6 ? c.v6_allowed : c.v4_allowed;
            TestClient client;
            ASSERT_TRUE(client.connect_to(port, ipv6)) << c.list;
            if (allowed) {
                EXPECT_TRUE(eventually([&] { return server->connection_count() == 1u; }))
                    << c.list << " " << ipv6;
                const auto message = position(5, 6);
                server->SendData(message);
                EXPECT_EQ(client.read_exact(24, 10s), message) << c.list << " " << ipv6;
                client.close();
                ASSERT_TRUE(eventually([&] { return server->connection_count() == 0u; }));
            } else {
                EXPECT_TRUE(client.wait_closed(10s)) << c.list << " " << ipv6;
                EXPECT_EQ(server->connection_count(), 0u) << c.list << " " << ipv6;
            }
        }
    }
    ASSERT_EQ(box_count(), 1u);
    EXPECT_NE(boxes[0].text.find("\"TCP_Clients\""), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("\"localhost\""), std::string::npos) << boxes[0].text;
    if (!have_ipv6) GTEST_SKIP() << "no IPv6 loopback on this system; IPv4 checked";
}

// With no descriptor left the listener pauses instead of waking again and again, and
// takes the waiting client once descriptors are free.
TEST_F(ServerTest, OutOfDescriptorsPausesAcceptingUntilThereAreSome) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    constexpr auto pause = 100ms;
    server->set_accept_pause(pause);
    TestClient client;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor number below the new limit in use, the client's socket included.
    int highest = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            highest = std::max(highest, std::atoi(entry->d_name));
        closedir(dir);
    }
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest + 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    int fd;
    while ((fd = ::dup(0)) >= 0)
        fillers.push_back(fd);
    ASSERT_FALSE(fillers.empty());
    ::close(fillers.back()); // room for the client's own socket alone
    fillers.pop_back();
    const bool connected = client.connect_to(port);
    const auto since = std::chrono::steady_clock::now();
    bool paused_twice = connected && eventually([&] { return server->accept_pauses() >= 2; });
    const auto elapsed = std::chrono::steady_clock::now() - since;
    const std::size_t pauses = server->accept_pauses();
    const std::size_t listed = server->connection_count();
    for (int filler : fillers)
        ::close(filler);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    ASSERT_TRUE(connected);
    ASSERT_TRUE(paused_twice);
    EXPECT_EQ(listed, 0u);
    // Each pause lasts its length (a coarse timer may end 5 % early): no spinning.
    EXPECT_LE(pauses, static_cast<std::size_t>(elapsed / (pause * 9 / 10)) + 3) << pauses;
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1u; }));
    const auto message = position(9, 10);
    server->SendData(message);
    EXPECT_EQ(client.read_exact(24, 10s), message);
}

// A client that cannot keep up gets the newest position, never a stale one: once it
// reads again it finds whole messages in order, ending with the last one sent.
TEST_F(ServerTest, SlowClientGetsOnlyTheNewestPosition) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    server->set_max_client_lag(600s);
    TestClient slow;
    ASSERT_TRUE(slow.connect_to(port, false, 4096));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1u; }));
    constexpr uint32_t count = 400000; // far beyond what the system buffers for it
    for (uint32_t i = 0; i < count; ++i) {
        while (server->pending_messages() > 500)
            std::this_thread::sleep_for(1ms);
        server->SendData(position(i, 0));
    }
    ASSERT_TRUE(eventually([&] { return server->pending_messages() == 0; }));
    EXPECT_EQ(server->connection_count(), 1u);

    std::vector<uint8_t> stream;
    for (;;) {
        const auto bytes = slow.read_exact(65536, 500ms);
        if (bytes.empty()) break;
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(stream.size() % 24, 0u);
    const std::size_t messages = stream.size() / 24;
    ASSERT_GT(messages, 0u);
    EXPECT_LT(messages, count); // the ones it could not take were replaced
    int64_t last = -1;
    for (std::size_t m = 0; m < messages; ++m) {
        uint32_t ra;
        std::memcpy(&ra, stream.data() + m * 24 + 12, 4);
        ASSERT_EQ(std::vector<uint8_t>(stream.begin() + m * 24, stream.begin() + m * 24 + 24),
                  position(ra, 0))
            << "message " << m;
        ASSERT_GT(int64_t(ra), last) << "message " << m;
        last = ra;
    }
    EXPECT_EQ(last, int64_t(count) - 1);
}

// The exit save's function closes every client of every server first.
TEST_F(ServerTest, StopServersClosesEveryClientOfEveryServer) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    TTCP_Server other(0, 0ms);
    const int other_port = other.wait_listening(20s);
    ASSERT_GT(other_port, 0);
    TestClient a, b;
    ASSERT_TRUE(a.connect_to(port));
    ASSERT_TRUE(b.connect_to(other_port));
    ASSERT_TRUE(
        eventually([&] { return server->connection_count() == 1u && other.connection_count() == 1u; }));
    stop_servers();
    EXPECT_EQ(server->connection_count(), 0u);
    EXPECT_EQ(other.connection_count(), 0u);
    EXPECT_EQ(server->state(), TTCP_Server::State::Stopped);
    EXPECT_EQ(other.state(), TTCP_Server::State::Stopped);
    EXPECT_TRUE(a.wait_closed(10s));
    EXPECT_TRUE(b.wait_closed(10s));
    server->Stop(); // later: nothing more
    EXPECT_EQ(recorder.tcp_params(), (std::vector<uint32_t>{1, 1, 0, 0}));
}

// ---- Hosted protocols ------------------------------------------------------------------

namespace {

// A stand-in codec: each command ends with '#' and is answered "[command]"; a command
// longer than 100 bytes is answered "[long N]" with its length, without keeping it.
class StubSession : public TProtocolSession {
  public:
    std::string feed(const char* data, size_t n) override {
        std::string answer;
        for (size_t i = 0; i < n; ++i) {
            if (data[i] == '#') {
                ++commands_;
                answer += length_ > 100 ? "[long " + std::to_string(length_) + "]" : "[" + command_ + "]";
                command_.clear();
                length_ = 0;
                continue;
            }
            if (data[i] == '!') throw std::runtime_error("a fault of the codec");
            ++length_;
            if (command_.size() < 100) command_ += data[i];
        }
        return answer;
    }
    unsigned long long commands() const override { return commands_; }
    bool partial() const override { return length_ > 0; }

  private:
    std::string command_;
    std::size_t length_ = 0;
    unsigned long long commands_ = 0;
};

TSessionFactory stub_factory() {
    return [] { return std::make_unique<StubSession>(); };
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string text_of(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class HostedTest : public ServerTest {
  protected:
    void start_hosting() {
        stellarium_port = start_server();
        server->host(TProtocol::lx200, 0, stub_factory());
        server->host(TProtocol::encoder, 0, stub_factory());
        lx200_port = server->wait_listening(TProtocol::lx200, 20s);
        encoder_port = server->wait_listening(TProtocol::encoder, 20s);
    }
    int stellarium_port = -1, lx200_port = -1, encoder_port = -1;
};

} // namespace

// Each protocol on a port of its own, IPv4 and IPv6, counted apart.
TEST_F(HostedTest, EachProtocolListensOnItsOwnPortAndIsCounted) {
    start_hosting();
    ASSERT_GT(stellarium_port, 0);
    ASSERT_GT(lx200_port, 0);
    ASSERT_GT(encoder_port, 0);
    EXPECT_NE(lx200_port, encoder_port);
    const TServerStatus lx200_status = server->server_status(TProtocol::lx200);
    EXPECT_EQ(lx200_status.protocol, TProtocol::lx200);
    EXPECT_TRUE(lx200_status.listening);
    EXPECT_EQ(lx200_status.port, lx200_port);
    EXPECT_EQ(server->server_status(TProtocol::encoder).port, encoder_port);

    TestClient stellarium, lx200, encoder, lx200_v6;
    ASSERT_TRUE(stellarium.connect_to(stellarium_port));
    ASSERT_TRUE(lx200.connect_to(lx200_port));
    ASSERT_TRUE(encoder.connect_to(encoder_port));
    const bool have_ipv6 = lx200_v6.connect_to(lx200_port, true);
    ASSERT_TRUE(eventually([&] { return server->connection_count() == (have_ipv6 ? 4u : 3u); }));
    const TClientCounts counts = server->client_counts();
    EXPECT_EQ(counts.count, have_ipv6 ? 4u : 3u);
    EXPECT_EQ(counts.of(TProtocol::stellarium), 1u);
    EXPECT_EQ(counts.of(TProtocol::lx200), have_ipv6 ? 2u : 1u);
    EXPECT_EQ(counts.of(TProtocol::encoder), 1u);

    ASSERT_TRUE(lx200.send_bytes(bytes_of(":GR#")));
    EXPECT_EQ(text_of(lx200.read_exact(5, 10s)), "[:GR]");
    ASSERT_TRUE(encoder.send_bytes(bytes_of("Q#")));
    EXPECT_EQ(text_of(encoder.read_exact(3, 10s)), "[Q]");
    if (have_ipv6) {
        ASSERT_TRUE(lx200_v6.send_bytes(bytes_of(":GD#")));
        EXPECT_EQ(text_of(lx200_v6.read_exact(5, 10s)), "[:GD]");
    }
    // Positions go to Stellarium's clients alone.
    const auto message = position(1, 2);
    server->SendData(message);
    EXPECT_EQ(stellarium.read_exact(24, 10s), message);
    EXPECT_TRUE(lx200.read_exact(1, 200ms).empty());
    EXPECT_TRUE(encoder.read_exact(1, 200ms).empty());

    lx200.close();
    ASSERT_TRUE(eventually([&] { return server->client_counts().of(TProtocol::lx200) == (have_ipv6 ? 1u : 0u); }));
    // The lamp is told of every client of every protocol.
    const std::size_t events = have_ipv6 ? 5 : 4;
    ASSERT_TRUE(eventually([&] { return recorder.tcp_params().size() == events; }));
    const auto lamp = recorder.tcp_params();
    EXPECT_EQ(lamp.back(), 0u);
    EXPECT_EQ(std::count(lamp.begin(), lamp.end(), 1u), have_ipv6 ? 4 : 3);
    if (!have_ipv6) GTEST_SKIP() << "no IPv6 loopback on this system; IPv4 checked";
}

// Commands split over reads, several in one read, a lone '#', a 64 KiB line: the
// session sees every byte in order and the connection stays.
TEST_F(HostedTest, SessionSeesEveryByteInOrderWhateverTheReads) {
    start_hosting();
    ASSERT_GT(lx200_port, 0);
    const struct {
        std::vector<std::string> pieces;
        std::string answer;
    } cases[] = {
        {{":GR#"}, "[:GR]"},
        {{":G", "R#"}, "[:GR]"},
        {{":", "G", "D", "#"}, "[:GD]"},
        {{":GR#:GD#:GA#"}, "[:GR][:GD][:GA]"},
        {{":GR#:G", "D#"}, "[:GR][:GD]"},
        {{"#"}, "[]"},
        {{":" + std::string(65536, 'x') + "#:GR#"}, "[long 65537][:GR]"},
        {{std::string(70000, 'y'), "#:GZ#"}, "[long 70000][:GZ]"},
    };
    TestClient client;
    ASSERT_TRUE(client.connect_to(lx200_port));
    for (const auto& c : cases) {
        for (const std::string& piece : c.pieces) {
            ASSERT_TRUE(client.send_bytes(bytes_of(piece)));
            std::this_thread::sleep_for(20ms); // so that the pieces come in reads of their own
        }
        EXPECT_EQ(text_of(client.read_exact(c.answer.size(), 10s)), c.answer) << c.answer;
    }
    EXPECT_TRUE(client.read_exact(1, 200ms).empty()); // nothing more
    EXPECT_EQ(server->client_counts().of(TProtocol::lx200), 1u);
}

// A client that sends and never reads is dropped; the others are answered all along.
TEST_F(HostedTest, ClientThatNeverReadsIsDroppedOthersUnaffected) {
    start_hosting();
    ASSERT_GT(lx200_port, 0);
    server->set_max_client_lag(300ms);
    TestClient deaf, healthy;
    ASSERT_TRUE(deaf.connect_to(lx200_port, false, 4096));
    ASSERT_TRUE(healthy.connect_to(lx200_port));
    ASSERT_TRUE(eventually([&] { return server->client_counts().of(TProtocol::lx200) == 2u; }));

    std::string burst;
    for (int i = 0; i < 20000; ++i)
        burst += ":GR#";
    ASSERT_TRUE(deaf.send_bytes(bytes_of(burst)));
    bool dropped = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!dropped && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(healthy.send_bytes(bytes_of(":GD#")));
        ASSERT_EQ(text_of(healthy.read_exact(5, 10s)), "[:GD]");
        dropped = server->client_counts().of(TProtocol::lx200) == 1u;
    }
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(deaf.wait_closed(10s));
    ASSERT_TRUE(healthy.send_bytes(bytes_of(":GA#")));
    EXPECT_EQ(text_of(healthy.read_exact(5, 10s)), "[:GA]");
}

// The bound holds per port; a session that fails ends its own connection alone; a
// factory that makes no session refuses the client.
TEST_F(HostedTest, BoundFaultsAndRefusalsStayWithTheirClient) {
    server = std::make_unique<TTCP_Server>(0, 0ms);
    server->set_max_clients(2);
    bool make = true;
    std::mutex make_mutex;
    server->host(TProtocol::lx200, 0, [&]() -> std::unique_ptr<TProtocolSession> {
        std::lock_guard lock(make_mutex);
        return make ? std::make_unique<StubSession>() : nullptr;
    });
    const int port = server->wait_listening(TProtocol::lx200, 20s);
    const int stellarium_port = server->wait_listening(20s);
    ASSERT_GT(port, 0);
    TestClient a, b, c;
    ASSERT_TRUE(a.connect_to(port));
    ASSERT_TRUE(b.connect_to(port));
    ASSERT_TRUE(eventually([&] { return server->client_counts().of(TProtocol::lx200) == 2u; }));
    ASSERT_TRUE(c.connect_to(port));
    EXPECT_TRUE(c.wait_closed(10s)); // over the bound of this port
    TestClient planetarium;
    ASSERT_TRUE(planetarium.connect_to(stellarium_port)); // another port: its own bound
    ASSERT_TRUE(eventually([&] { return server->client_counts().of(TProtocol::stellarium) == 1u; }));

    ASSERT_TRUE(a.send_bytes(bytes_of(":G!#")));
    EXPECT_TRUE(a.wait_closed(10s));
    ASSERT_TRUE(eventually([&] { return server->client_counts().of(TProtocol::lx200) == 1u; }));
    ASSERT_TRUE(b.send_bytes(bytes_of(":GR#")));
    EXPECT_EQ(text_of(b.read_exact(5, 10s)), "[:GR]");

    {
        std::lock_guard lock(make_mutex);
        make = false;
    }
    TestClient d;
    ASSERT_TRUE(d.connect_to(port));
    EXPECT_TRUE(d.wait_closed(10s));
    EXPECT_EQ(server->refused_count(), 2u);

    // A client that closes its side right after a command still gets the answer.
    {
        std::lock_guard lock(make_mutex);
        make = true;
    }
    TestClient brief;
    ASSERT_TRUE(brief.connect_to(port));
    ASSERT_TRUE(brief.send_bytes(bytes_of(":GV#")));
    ::shutdown(brief.fd(), SHUT_WR);
    EXPECT_EQ(text_of(brief.read_exact(5, 10s)), "[:GV]");
    EXPECT_TRUE(brief.wait_closed(10s));

    server->Stop();
    EXPECT_TRUE(b.wait_closed(10s));
    EXPECT_EQ(server->server_status(TProtocol::lx200).listening, false);
}

// "TCP_Max_Per_Address" connections from one address on each port; more are closed at
// once, the bound of another port is its own, and a place that comes free is taken again.
TEST_F(HostedTest, ConnectionsFromOneAddressAreBoundedOnEachPort) {
    ParameterScope parameters;
    parameters.set("TCP_Max_Per_Address", "2");
    stellarium_port = start_server(0); // the bound of the parameter
    server->host(TProtocol::lx200, 0, stub_factory());
    lx200_port = server->wait_listening(TProtocol::lx200, 20s);
    ASSERT_GT(lx200_port, 0);
    std::vector<TestClient> lx200(2), stellarium(2);
    for (auto& c : lx200)
        ASSERT_TRUE(c.connect_to(lx200_port));
    for (auto& c : stellarium)
        ASSERT_TRUE(c.connect_to(stellarium_port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 4u; }));
    for (const int port : {lx200_port, stellarium_port}) {
        TestClient over;
        ASSERT_TRUE(over.connect_to(port)); // the system takes it; the server closes it
        EXPECT_TRUE(over.wait_closed(30s)) << port;
    }
    EXPECT_EQ(server->refused_count(), 2u);
    // The ones inside the bound still talk.
    ASSERT_TRUE(lx200[1].send_bytes(bytes_of(":GR#")));
    EXPECT_EQ(text_of(lx200[1].read_exact(5, 30s)), "[:GR]");
    lx200[0].close();
    ASSERT_TRUE(eventually([&] { return server->client_counts().of(TProtocol::lx200) == 1u; }));
    TestClient again;
    ASSERT_TRUE(again.connect_to(lx200_port));
    ASSERT_TRUE(eventually([&] { return server->client_counts().of(TProtocol::lx200) == 2u; }));
    EXPECT_EQ(server->refused_count(), 2u);
    // With nothing readable in the parameter the bound is 8.
    parameters.set("TCP_Max_Per_Address", "");
    std::vector<TestClient> more(TTCP_Server::DEFAULT_MAX_PER_ADDRESS - 2);
    for (auto& c : more)
        ASSERT_TRUE(c.connect_to(stellarium_port));
    ASSERT_TRUE(eventually([&] {
        return server->client_counts().of(TProtocol::stellarium) ==
               static_cast<std::size_t>(TTCP_Server::DEFAULT_MAX_PER_ADDRESS);
    }));
    TestClient ninth;
    ASSERT_TRUE(ninth.connect_to(stellarium_port));
    EXPECT_TRUE(ninth.wait_closed(30s));
}

// A text-protocol client that sends no whole command for the idle limit, or sits on part
// of one for the partial limit, is closed; one that keeps sending commands stays, and so
// does a Stellarium client, which never sends anything.
TEST_F(HostedTest, IdleAndHalfSentTextClientsAreClosed) {
    start_hosting();
    ASSERT_GT(lx200_port, 0);
    constexpr auto idle = 4s, partial = 2s;
    server->set_idle_limits(idle, partial);
    TestClient silent, half, noise, busy, stellarium;
    ASSERT_TRUE(silent.connect_to(lx200_port));
    ASSERT_TRUE(half.connect_to(lx200_port));
    ASSERT_TRUE(noise.connect_to(encoder_port));
    ASSERT_TRUE(busy.connect_to(lx200_port));
    ASSERT_TRUE(stellarium.connect_to(stellarium_port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 5u; }));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(half.send_bytes(bytes_of(":GR"))); // never ends
    ASSERT_TRUE(noise.send_bytes(bytes_of("Q")));  // the stub takes it as part of a command
    // The busy one sends a whole command every half second, for longer than the idle limit.
    while (std::chrono::steady_clock::now() - start < idle + 2s) {
        ASSERT_TRUE(busy.send_bytes(bytes_of(":GD#")));
        ASSERT_EQ(text_of(busy.read_exact(5, 30s)), "[:GD]");
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(half.wait_closed(30s));
    EXPECT_TRUE(noise.wait_closed(30s));
    EXPECT_TRUE(silent.wait_closed(30s));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 2u; }));
    ASSERT_TRUE(busy.send_bytes(bytes_of(":GA#")));
    EXPECT_EQ(text_of(busy.read_exact(5, 30s)), "[:GA]");
    const auto message = position(1, 2);
    server->SendData(message);
    EXPECT_EQ(stellarium.read_exact(24, 30s), message);
}

// Many commands in one write are all answered: the server reads no more from the client
// while its answers have not drained, instead of dropping it; one that never reads its
// answers is closed once they stay untaken for the lag limit.
TEST_F(HostedTest, APipelinedFloodIsAnsweredWholeAndOneThatNeverReadsIsClosed) {
    start_hosting();
    ASSERT_GT(lx200_port, 0);
    constexpr std::size_t commands = 30000; // 150 KB of answers, far over what waits in the server
    std::string flood;
    for (std::size_t i = 0; i < commands; ++i)
        flood += ":GR#";
    TestClient reader;
    ASSERT_TRUE(reader.connect_to(lx200_port));
    bool sent = false;
    std::thread writer([&] { sent = reader.send_bytes(bytes_of(flood)); });
    const std::vector<uint8_t> answers = reader.read_exact(commands * 5, 60s);
    writer.join();
    EXPECT_TRUE(sent);
    ASSERT_EQ(answers.size(), commands * 5);
    EXPECT_EQ(text_of(std::vector<uint8_t>(answers.end() - 5, answers.end())), "[:GR]");
    EXPECT_EQ(server->client_counts().of(TProtocol::lx200), 1u);

    server->set_max_client_lag(1s);
    TestClient deaf;
    ASSERT_TRUE(deaf.connect_to(lx200_port, false, 4096));
    ASSERT_TRUE(eventually([&] { return server->client_counts().of(TProtocol::lx200) == 2u; }));
    // It writes on (blocked once the server stops reading) and reads nothing: closed.
    std::thread deaf_writer([&] { deaf.send_bytes(bytes_of(flood)); });
    EXPECT_TRUE(eventually([&] { return server->client_counts().of(TProtocol::lx200) == 1u; }, 60s));
    deaf_writer.join();
    // The reader is still served.
    ASSERT_TRUE(reader.send_bytes(bytes_of(":GD#")));
    EXPECT_EQ(text_of(reader.read_exact(5, 30s)), "[:GD]");
}

// The port parameters: 0 switches a protocol off, a text that is no port is told.
TEST_F(HostedTest, PortParametersSwitchOffOrAreTold) {
    ParameterScope parameters;
    parameters.set("LX200_Port", "0");
    parameters.set("Encoder_Port", "abc");
    server = std::make_unique<TTCP_Server>(0, 0ms);
    server->host_from_parameter(TProtocol::lx200, stub_factory());
    server->host_from_parameter(TProtocol::encoder, stub_factory());
    ASSERT_GT(server->wait_listening(20s), 0);
    EXPECT_EQ(server->wait_listening(TProtocol::lx200, 1s), -1);
    EXPECT_EQ(server->wait_listening(TProtocol::encoder, 1s), -1);
    const TServerStatus off = server->server_status(TProtocol::lx200);
    EXPECT_FALSE(off.enabled);
    const TServerStatus bad = server->server_status(TProtocol::encoder);
    EXPECT_TRUE(bad.enabled);
    EXPECT_FALSE(bad.listening);
    EXPECT_NE(bad.error.find("\"Encoder_Port\""), std::string::npos) << bad.error;
    ASSERT_EQ(box_count(), 1u);
    EXPECT_NE(boxes[0].text.find("\"Encoder_Port\" holds \"abc\""), std::string::npos) << boxes[0].text;
    server->host(TProtocol::lx200, 0, stub_factory()); // once per protocol
    EXPECT_EQ(server->wait_listening(TProtocol::lx200, 200ms), -1);
}

