// The telescope server against plain-socket clients on loopback, and the wire writers.

#include "link/IPConnect.h"
#include "platform/platform.h"
#include "shell/Signals.h"
#include "test_client.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <condition_variable>
#include <dirent.h>
#include <mutex>
#include <random>

using namespace std::chrono_literals;

namespace {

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
        clear_handles();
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
        clear_handles();
    }

    // A server on a free port, without the start-up pause.
    int start_server() {
        server = std::make_unique<TTCP_Server>(0, 0ms);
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
    EXPECT_NO_THROW(writedata(buf, 24)); // sends nothing, whatever the length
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

TEST_F(ServerTest, TakenPortIsNotReported) {
    TestClient dummy; // holds nothing; a second server takes the port
    TTCP_Server first(0, 0ms);
    const int port = first.wait_listening(20s);
    ASSERT_GT(port, 0);
    TTCP_Server second(port, 0ms);
    EXPECT_EQ(second.wait_listening(20s), -1);
    EXPECT_EQ(second.state(), TTCP_Server::State::Failed);
    second.SendData(position(1, 2));
    EXPECT_EQ(box_count(), 0u);
    // The first one still serves.
    ASSERT_TRUE(dummy.connect_to(port));
    ASSERT_TRUE(eventually([&] { return first.connection_count() == 1u; }));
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
    constexpr auto lag = 300ms;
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
    while (std::chrono::steady_clock::now() - stalled_since < 10s) {
        server->SendData(position(sent++, 0));
        ASSERT_EQ(healthy.read_exact(24, 10s), position(sent - 1, 0));
        if (server->connection_count() == 1u) {
            dropped_after = std::chrono::steady_clock::now() - stalled_since;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(server->connection_peer_ports(), std::vector<uint16_t>{healthy.local_port()});
    EXPECT_GE(dropped_after, lag - 60ms); // marks are merged over 50 ms
    EXPECT_LT(dropped_after, lag + 2s);
    EXPECT_TRUE(stalled.wait_closed(10s));
    EXPECT_EQ(recorder.tcp_params(), (std::vector<uint32_t>{1, 1, 0}));
}

// Thousands of connections, orderly and reset, leave no descriptor or thread behind.
TEST_F(ServerTest, ManyConnectionsLeakNothing) {
    const int port = start_server();
    ASSERT_GT(port, 0);
    TestClient warm_up;
    ASSERT_TRUE(warm_up.connect_to(port));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1u; }));
    warm_up.close();
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 0u; }));
    const std::size_t fds_before = open_fds();
    const std::size_t threads_before = threads();

    constexpr int rounds = 2000;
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
    EXPECT_EQ(threads(), threads_before);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the server thread's event loop needs it
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
