// The gpsd client against a fake gpsd on a loopback socket, and against gpsd itself fed by
// gpsfake with a short NMEA log of a site.

#include "link/gps.h"
#include "loopback_listener.h"
#include "support/free_port.h"
#include "support/gpsfake.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Waits until `ready` holds, at most `limit`; whether it held.
bool wait_for(const std::function<bool()>& ready, milliseconds limit = 20s) {
    return test_support::wait_until(ready, limit);
}

// A gpsd stand-in on 127.0.0.1: greets each client with its version, and once the client
// asks to watch, sends the given report lines; then keeps the connection open, or closes
// it when `close_after` is set.
class FakeGpsd {
  public:
    FakeGpsd(std::vector<std::string> reports, bool close_after, int port = 0)
        : reports_(std::move(reports)), close_after_(close_after) {
        listener_ = link_test::listen_on_loopback(port, port_);
        EXPECT_GE(listener_, 0) << "cannot listen on port " << port;
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeGpsd() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    std::string port() const { return std::to_string(port_); }
    int connections() const { return connections_; }

  private:
    // Waits for `fd` to be readable, a tenth of a second at most; false when stopping.
    bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return !stop_ && poll(&p, 1, 100) > 0;
    }
    void send_line(int fd, const std::string& line) {
        std::string text = line + "\r\n";
        [[maybe_unused]] auto sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    void serve() {
        while (!stop_) {
            if (!readable(listener_)) continue;
            int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            ++connections_;
            send_line(
                client,
                R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})");
            std::string asked;
            while (asked.find("?WATCH") == std::string::npos && !stop_) {
                if (!readable(client)) continue;
                char buffer[256];
                ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                asked.append(buffer, n);
            }
            for (const auto& report : reports_)
                send_line(client, report);
            // A gpsd that goes away does so some time after its last report.
            auto until = steady_clock::now() + (close_after_ ? 500ms : hours(1));
            while (!stop_ && steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            close(client);
        }
    }

    std::vector<std::string> reports_;
    bool close_after_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A loopback port that nothing listens on: given to no other test while this one runs
// (gpsfake's gpsd binds it seconds later; see support/free_port.h).
std::string free_port() {
    return std::to_string(test_support::free_port());
}

const std::string WATCH = R"({"class":"WATCH","enable":true,"json":true})";
const std::string FIX =
    R"({"class":"TPV","device":"/dev/ttyUSB0","mode":3,"time":"2020-01-02T03:04:05.000Z",)"
    R"("lat":52.415000000,"lon":-6.960000000,"altHAE":30.0})";
const std::string NO_FIX = R"({"class":"TPV","device":"/dev/ttyUSB0","mode":1})";

TGpsClient::Options options(const std::string& port) {
    return {"127.0.0.1", port, 200ms};
}

TEST(GpsClient, WithoutGpsdTellsOnceAndTriesAgain) {
    std::string port = free_port();
    TGpsClient client(options(port));
    ASSERT_TRUE(wait_for([&] { return client.reading().state == TGpsState::NoGpsd; }));
    EXPECT_EQ(client.take_state_change(), TGpsState::NoGpsd);
    EXPECT_EQ(client.take_state_change(), std::nullopt);
    EXPECT_NE(gps_state_text(TGpsState::NoGpsd).find("gpsd"), std::string::npos);

    // gpsd starts later on that port: the client finds it on a retry.
    FakeGpsd gpsd({WATCH, FIX}, false, std::stoi(port));
    ASSERT_TRUE(wait_for([&] { return client.reading().state == TGpsState::Fix; }));
    EXPECT_EQ(client.take_state_change(), TGpsState::Fix);
}

TEST(GpsClient, FixGivesSiteAndTimeAndClockOffset) {
    FakeGpsd gpsd({WATCH, NO_FIX, FIX}, false);
    TGpsClient client(options(gpsd.port()));
    ASSERT_TRUE(wait_for([&] { return client.reading().state == TGpsState::Fix; }));
    TGpsReading reading = client.reading();
    EXPECT_NEAR(reading.latitude, 52.415, 1e-9);
    EXPECT_NEAR(reading.longitude, -6.96, 1e-9);
    ASSERT_TRUE(reading.height_m.has_value()); // a 3D fix: its height (above the ellipsoid here)
    EXPECT_NEAR(*reading.height_m, 30.0, 1e-9);
    auto expected_time = sys_days(year(2020) / January / 2) + hours(3) + minutes(4) + seconds(5);
    ASSERT_TRUE(reading.gps_time.has_value());
    EXPECT_EQ(time_point_cast<seconds>(*reading.gps_time), expected_time);
    ASSERT_TRUE(reading.clock_offset_seconds.has_value());
    double offset = duration<double>(system_clock::now() - expected_time).count();
    EXPECT_NEAR(*reading.clock_offset_seconds, offset, 60.0); // the system clock is years ahead
    EXPECT_EQ(client.take_state_change(), TGpsState::Fix);
    EXPECT_EQ(client.take_state_change(), std::nullopt);
}

TEST(GpsClient, ReportsWithoutFixLeaveNoSite) {
    FakeGpsd gpsd({WATCH, NO_FIX, NO_FIX}, false);
    TGpsClient client(options(gpsd.port()));
    ASSERT_TRUE(wait_for([&] { return client.reading().state == TGpsState::NoFix; }));
    // Give the client the time to read every report; it stays without a fix.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client.reading().state, TGpsState::NoFix);
    EXPECT_FALSE(client.reading().clock_offset_seconds.has_value());
    EXPECT_EQ(client.take_state_change(), TGpsState::NoFix);
}

TEST(GpsClient, GpsdGoingAwayIsToldAndTheLastFixKept) {
    FakeGpsd gpsd({WATCH, FIX}, true);
    TGpsClient client(options(gpsd.port()));
    ASSERT_TRUE(wait_for([&] { return client.reading().state == TGpsState::Fix; }));
    EXPECT_EQ(client.take_state_change(), TGpsState::Fix);
    const uint64_t first = client.reading().gpsd_connection;
    EXPECT_GE(first, 1u);
    // The fake closes after its reports; the client tells it, then connects again, and the
    // reading counts the new connection.
    ASSERT_TRUE(wait_for([&] { return gpsd.connections() >= 2; }));
    EXPECT_NEAR(client.reading().latitude, 52.415, 1e-9);
    ASSERT_TRUE(wait_for([&] { return client.reading().gpsd_connection > first; }));
}

TEST(GpsClient, GarbageFromTheServerIsNoFix) {
    FakeGpsd gpsd({"not json at all", "{\"class\":\"TPV\",\"mode\":", "\x01\x02\xff"}, false);
    TGpsClient client(options(gpsd.port()));
    ASSERT_TRUE(wait_for([&] { return gpsd.connections() >= 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(client.reading().state, TGpsState::Fix);
}

// gpsd itself, fed by gpsfake with a log of a site 52d24.9' N, 6d57.6' E on 2026-06-15; the
// client reads it at `port`. The first gpsfake tries first_port (0: any free port).
void expect_gpsfake_site(int first_port = 0) {
    if (!test_support::Gpsfake::available()) GTEST_SKIP() << "gpsfake (gpsd-tools) is not installed";
    test_support::Gpsfake gpsfake;
    ASSERT_TRUE(
        gpsfake.start(std::string(NEBRULO_SOURCE_DIR) + "/tests/link/data/site_52N_7E.nmea", first_port))
        << gpsfake.tried();
    TGpsClient client({"127.0.0.1", std::to_string(gpsfake.port()), 200ms});
    // gpsd's first report of the log comes from its GGA sentence, which has the time of day
    // but no date: gpsd gives the fix without a time until an RMC sentence has told the
    // year. The test waits for the report that has both.
    const bool fixed = wait_for(
        [&] {
            TGpsReading now = client.reading();
            return now.state == TGpsState::Fix && now.gps_time.has_value();
        },
        60s);
    const TGpsReading reading = client.reading();
    ASSERT_TRUE(fixed) << "gpsd on port " << gpsfake.port() << "\n" << gpsfake.tried();
    EXPECT_NEAR(reading.latitude, 52.415, 1e-6);
    EXPECT_NEAR(reading.longitude, 6.96, 1e-6);
    ASSERT_TRUE(reading.gps_time.has_value());
    auto day = floor<days>(*reading.gps_time);
    EXPECT_EQ(year_month_day(day), year(2026) / June / 15);
    ASSERT_TRUE(reading.clock_offset_seconds.has_value());
    // The system clock minus the log's time, as measured when the report came.
    double offset = duration<double>(system_clock::now() - *reading.gps_time).count();
    EXPECT_NEAR(*reading.clock_offset_seconds, offset, 60.0);
}

TEST(GpsClient, GpsfakeReplayGivesTheSite) {
    expect_gpsfake_site();
}

// The port found free is taken on IPv4 by another program before gpsd binds it (a server that
// answers nothing): gpsd would listen on IPv6 alone and the client talk to that server for
// ever. gpsd is started on another port, and the client reads the site there.
TEST(GpsClient, GpsfakeOnAPortTakenMeanwhileStartsOnAnother) {
    int taken = 0;
    const int listener = link_test::listen_on_loopback(0, taken);
    ASSERT_GE(listener, 0);
    expect_gpsfake_site(taken);
    ::close(listener);
}

} // namespace
