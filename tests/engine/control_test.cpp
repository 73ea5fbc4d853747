#include "engine/control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "astro/convert.h"
#include "config/params.h"
#include "config/system_init.h"
#include "hardware/hal.h"
#include "platform/platform.h"
#include "sky/places.h"
#include "support/modules.h"
#include "support/portable.h"

namespace {

using Clock = std::chrono::steady_clock;

// The main window as the loop sees it: records every posted message.
struct MainViewRecorder : TReceiver {
    ~MainViewRecorder() override { remove_handle(this); }
    void post(uint32_t message, uint32_t param) override {
        std::lock_guard lock(mutex);
        got.emplace_back(message, param);
    }
    std::vector<uint32_t> params_of(uint32_t message) {
        std::lock_guard lock(mutex);
        std::vector<uint32_t> result;
        for (auto& [m, p] : got)
            if (m == message) result.push_back(p);
        return result;
    }
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> got;
};

// The telescope server as the loop sees it: records what is handed over and when.
struct ServerRecorder : TPositionServer {
    void SendData(const std::vector<uint8_t>& buffer) override {
        std::lock_guard lock(mutex);
        sent.push_back(buffer);
        sent_at.push_back(Clock::now());
        if (stopped) sent_after_stop = true;
    }
    void Stop() override {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return sent.size();
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<Clock::time_point> sent_at;
    bool stopped = false;
    bool sent_after_stop = false;
};

// The encoders as the loop sees them: the axis angles a test sets, and the time
// of every read (one per cycle, plus one at start).
struct Axes {
    // New counts, told to the loop as a USB report tells it.
    void set(double h, double v) {
        {
            std::lock_guard lock(mutex);
            hor = h;
            vert = v;
        }
        control::counts_changed();
    }
    // New angles of a box that tells nobody (a Bluetooth box answers only when asked).
    void set_quietly(double h, double v) {
        std::lock_guard lock(mutex);
        hor = h;
        vert = v;
    }
    void read(double& h, double& v) {
        std::lock_guard lock(mutex);
        h = hor;
        v = vert;
        reads.push_back(Clock::now());
    }
    size_t read_count() {
        std::lock_guard lock(mutex);
        return reads.size();
    }
    std::mutex mutex;
    double hor = 0, vert = 0;
    std::vector<Clock::time_point> reads;
};

// Waits (at most 30 s, for a busy machine) until pred() holds; false on time-out.
template <class Pred> bool wait_until(Pred pred) {
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (Clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct ControlTest : ::testing::Test {
    MainViewRecorder main_view;
    ServerRecorder server;
    Axes axes;
    std::mutex boxes_mutex;
    std::vector<std::string> boxes; // message boxes shown

    void SetUp() override {
        control::reset_control();
        test_support::reset_modules();
        init_param();
        Add_handle("Main_view", &main_view);
        platform::set_message_box_handler(
            [this](const std::string& text, const std::string&, platform::Buttons) {
                std::lock_guard lock(boxes_mutex);
                boxes.push_back(text);
            });
        Set_param("Cycle_Time", "2", "-param");
        // The messages' numbers below are the axes' own: no refraction in between (its
        // own test turns it on).
        Set_param("Refraction", "No", "location");
        control::state().read_axes = [this](double& h, double& v) { axes.read(h, v); };
        control::state().IPServer = &server;
    }
    void TearDown() override {
        control::reset_control();
        platform::set_message_box_handler(nullptr);
        test_support::reset_modules();
    }
    // Runs the control loop alone (no Sun tracker) until stop() .
    void start_loop() {
        control::state().contr_running = true;
        control::state().loop_thread = std::thread(control::control_lp, nullptr);
    }
    void stop() { control::ctrl_close(); }
    size_t box_count() {
        std::lock_guard lock(boxes_mutex);
        return boxes.size();
    }
};

uint32_t le32(const std::vector<uint8_t>& b, int at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// ---- Wire encoding ----------------------------------------------------------

TEST(WireEncoding, WorkedValues) {
    // (right ascension, declination) in arcseconds -> the wire words.
    const std::tuple<double, double, uint32_t, uint32_t> cases[] = {
        {648000, 324000, 0x80000000u, 0x40000000u}, // 12 h, +90 degrees
        {54000, -324000, 178956971u, 0xC0000000u},  // 1 h, -90 degrees sent as 972000
        {0, -36000, 0u, 0xF8E38E39u},               // -10 degrees sent as 1260000
        {1295999.99999, 0, 0u, 0u},                 // rounds up to the full circle: modulo 2^32
    };
    for (auto [ra, dec, ra_word, dec_word] : cases) {
        std::vector<uint8_t> message(24, 0);
        control::encode_position(message, ra, dec);
        ASSERT_EQ(message.size(), 24u);
        EXPECT_EQ(message[0], 0x18);
        EXPECT_EQ(message[1], 0x00);
        EXPECT_EQ(le32(message, 12), ra_word) << ra;
        EXPECT_EQ(le32(message, 16), dec_word) << dec;
        for (int i : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 21, 22, 23})
            EXPECT_EQ(message[i], 0) << i;
    }
    EXPECT_EQ(static_cast<int32_t>(control::wire_angle(1260000)), -119304647);
}

// ---- Sun warning ------------------------------------------------------------

TEST(SunWarning, BoxEdgesAndRightAscensionZero) {
    // telescope RA, Dec; Sun RA, Dec; expected state with Sun_Warn 3600 arcseconds.
    const std::tuple<double, double, double, double, int> cases[] = {
        {103599.9, 203599.9, 100000, 200000, 1}, // 3599.9 on both axes: inside
        {103600, 200000, 100000, 200000, 0},     // exactly 3600 in RA: outside
        {100000, 196400, 100000, 200000, 0},     // exactly 3600 in Dec: outside
        {96400.1, 196400.1, 100000, 200000, 1},  // below the Sun on both axes
        {1295000, 0, 500, 0, 1},                 // 1500 apart across right ascension 0
        {500, 0, 1295000, 0, 1},                 // the other way round
        {1295000, 0, 5000, 0, 0},                // 6000 apart across 0: outside
        {648000, 0, 0, 0, 0},                    // opposite side of the sky
    };
    for (auto [ra, dec, sun_ra, sun_dec, expected] : cases)
        EXPECT_EQ(control::sun_state(ra, dec, sun_ra, sun_dec, 3600), expected) << ra << " " << dec;
}

// ---- Control loop -----------------------------------------------------------

TEST_F(ControlTest, EquatorialStartPostsBothAnglesAndNothingWhileStill) {
    Set_param("Equatorial", "Yes", "-param");
    axes.set(54000, -36000); // 1 hour, -10 degrees
    start_loop();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > 20; }));
    stop();
    EXPECT_EQ(main_view.params_of(WM_RA_MESSAGE), std::vector<uint32_t>{540000});
    EXPECT_EQ(main_view.params_of(WM_DE_MESSAGE), std::vector<uint32_t>{12600000});
    EXPECT_TRUE(main_view.params_of(WM_SUN_MESSAGE).empty());
}

// The message handed to the server carries right ascension in bytes 12-15 and
// declination in bytes 16-19, never the other way round.
TEST_F(ControlTest, PositionMessageCarriesRightAscensionThenDeclination) {
    Set_param("Equatorial", "Yes", "-param");
    Set_param("Send_Time", "5", "connect");
    axes.set(54000, -36000); // 1 hour, -10 degrees
    start_loop();
    ASSERT_TRUE(wait_until([&] { return server.count() >= 2; }));
    stop();
    std::lock_guard lock(server.mutex);
    for (const auto& message : server.sent) {
        ASSERT_GE(message.size(), 24u);
        EXPECT_EQ(le32(message, 12), 178956971u);
        EXPECT_EQ(le32(message, 16), 0xF8E38E39u);
    }
}

// The posted tenths of an arcsecond are rounded to the nearest, not cut.
TEST_F(ControlTest, PostedAnglesAreRoundedToTheNearestTenth) {
    Set_param("Equatorial", "Yes", "-param");
    axes.set(54000.06, -35999.94); // declination 1260000.06 in [0, 1296000)
    start_loop();
    ASSERT_TRUE(wait_until([&] { return !main_view.params_of(WM_DE_MESSAGE).empty(); }));
    axes.set(54000.04, -36000.04); // 1259999.96
    ASSERT_TRUE(wait_until([&] { return main_view.params_of(WM_DE_MESSAGE).size() >= 2; }));
    stop();
    EXPECT_EQ(main_view.params_of(WM_RA_MESSAGE), (std::vector<uint32_t>{540001, 540000}));
    EXPECT_EQ(main_view.params_of(WM_DE_MESSAGE), (std::vector<uint32_t>{12600001, 12600000}));
}

TEST_F(ControlTest, EquatorialMovementIsPostedOncePerChange) {
    Set_param("Equatorial", "Yes", "-param");
    axes.set(1000, 2000);
    start_loop();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > 3; }));
    axes.set(1296000 + 1500, 2000); // a full turn and a bit: wrapped into [0, 1296000)
    ASSERT_TRUE(wait_until([&] { return main_view.params_of(WM_RA_MESSAGE).size() == 2; }));
    axes.set(1500, -700000); // below -648000: wrapped to 596000
    ASSERT_TRUE(wait_until([&] { return main_view.params_of(WM_DE_MESSAGE).size() == 2; }));
    const size_t reads = axes.read_count();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > reads + 5; }));
    stop();
    EXPECT_EQ(main_view.params_of(WM_RA_MESSAGE), (std::vector<uint32_t>{10000, 15000}));
    EXPECT_EQ(main_view.params_of(WM_DE_MESSAGE), (std::vector<uint32_t>{20000, 5960000}));
}

TEST_F(ControlTest, AltAzimuthStillMountPostsRightAscensionEveryCycle) {
    Set_param("Equatorial", "No", "-param");
    axes.set(400000, -100000); // a point below the celestial equator
    start_loop();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > 30; }));
    stop();
    const size_t cycles = axes.read_count() - 1;
    const auto ra = main_view.params_of(WM_RA_MESSAGE);
    const auto de = main_view.params_of(WM_DE_MESSAGE);
    // Sidereal time moves on between cycles (2 ms are 30 tenths of an arcsecond
    // of right ascension), so every cycle posts one.
    EXPECT_GE(ra.size(), cycles - 1);
    EXPECT_LE(ra.size(), cycles + 1);
    // The declination does not depend on sidereal time: the start message and at
    // most one more when the first cycle folds it into [-324000, 324000).
    ASSERT_GE(de.size(), 1u);
    EXPECT_LE(de.size(), 2u);
    for (uint32_t p : de)
        EXPECT_LT(p, 12960000u);
}

TEST_F(ControlTest, ThePlaceOfDateIsWhatTheTubeShowsWithTheRefractionTakenAway) {
    // Due south at 10 degrees: the tube points at the image the air lifts by some 5
    // arcminutes; the place of date is that much lower, at the apparent sidereal time.
    const double az = 648000, alt = 36000;
    for (const bool refraction : {true, false}) {
        Set_param("Refraction", refraction ? "Yes" : "No", "location");
        Set_param("Equatorial", "No", "-param");
        axes.set(az, alt);
        start_loop();
        ASSERT_TRUE(wait_until([&] { return control::pointing().valid && axes.read_count() > 5; }));
        stop();
        const TPointingSnapshot p = control::pointing();
        EXPECT_EQ(p.Az, az);
        EXPECT_EQ(p.Alt, alt); // the observed direction, as the axes give it
        EXPECT_NEAR(p.LST, sky::local_apparent_sidereal_time(p.lon, p.utc), 1e-6);
        const double lifted = sky::refraction(alt, sky::Atmosphere{});
        EXPECT_NEAR(lifted / 60, 5.3, 0.2);
        double ra = 0, dec = 0;
        AzToRA(az, alt - (refraction ? lifted : 0), p.lat, p.LST, ra, dec);
        EXPECT_NEAR(p.RA, ra, 0.01) << refraction;
        EXPECT_NEAR(p.Dec, checkbound(dec, -648000, 648000), 0.01) << refraction;
        control::reset_control();
        control::state().read_axes = [this](double& h, double& v) { axes.read(h, v); };
        control::state().IPServer = &server;
    }
    // An equatorial mount's axes point at the lifted image too: a low star's declination
    // (south, 10 degrees up at latitude 52.4) is taken down by the refraction.
    Set_param("Refraction", "Yes", "location");
    Set_param("Equatorial", "Yes", "-param");
    const double lat = control::location_lat();
    const double lst = sky::local_apparent_sidereal_time(control::location_long(), platform::utc_now());
    double ra = 0, dec = 0;
    AzToRA(az, alt, lat, lst, ra, dec);
    axes.set(ra, checkbound(dec, -648000, 648000));
    start_loop();
    ASSERT_TRUE(wait_until([&] { return control::pointing().valid && axes.read_count() > 5; }));
    stop();
    const TPointingSnapshot p = control::pointing();
    EXPECT_NEAR(p.Alt, alt, 60); // the sidereal time moved on a little
    EXPECT_NEAR((checkbound(dec, -648000, 648000) - p.Dec) / 60, 5.3, 0.3);
}

TEST_F(ControlTest, AltAzimuthTelescopeAtTheNorthPoleShowsPlusNinety) {
    // At latitude +90 degrees the zenith is the north celestial pole.
    Set_param("Equatorial", "No", "-param");
    Set_param("Lat", "90d00'00\"", "location");
    axes.set(0, 324000);
    start_loop();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > 5; }));
    stop();
    ASSERT_FALSE(main_view.params_of(WM_DE_MESSAGE).empty());
    EXPECT_EQ(main_view.params_of(WM_DE_MESSAGE).back(), 3240000u);
}

TEST_F(ControlTest, SunWarningOnAndOffExactlyOnce) {
    Set_param("Equatorial", "Yes", "-param");
    Set_param("Sun_Warn", "3600", "param");
    control::state().Sun_RA = 500;
    control::state().Sun_Dec = 100000;
    control::state().Sun_available = true;
    axes.set(600000, 100000);
    start_loop();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > 3; }));
    axes.set(1295000, 101000); // inside the box, across right ascension 0
    ASSERT_TRUE(wait_until([&] { return main_view.params_of(WM_SUN_MESSAGE).size() == 1; }));
    size_t reads = axes.read_count();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > reads + 5; })); // stays inside
    axes.set(1295000, 104000);                                              // Dec 4000 away: outside
    ASSERT_TRUE(wait_until([&] { return main_view.params_of(WM_SUN_MESSAGE).size() == 2; }));
    reads = axes.read_count();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > reads + 5; }));
    stop();
    EXPECT_EQ(main_view.params_of(WM_SUN_MESSAGE), (std::vector<uint32_t>{1, 0}));
}

TEST_F(ControlTest, CyclesAndSendsAreNeverEarly) {
    Set_param("Equatorial", "Yes", "-param");
    Set_param("Cycle_Time", "3", "-param");
    Set_param("Send_Time", "20", "connect");
    start_loop();
    ASSERT_TRUE(wait_until([&] { return server.count() >= 6; }));
    stop();
    std::lock_guard lock(server.mutex);
    // Cycles begin strictly more than 3 ms apart: at least 4 whole milliseconds.
    for (size_t i = 2; i < axes.reads.size(); ++i)
        EXPECT_GE(axes.reads[i] - axes.reads[i - 1], std::chrono::milliseconds(3)) << i;
    // Sends come strictly more than 20 ms apart and no more than one per cycle.
    for (size_t i = 1; i < server.sent_at.size(); ++i)
        EXPECT_GT(server.sent_at[i] - server.sent_at[i - 1], std::chrono::milliseconds(20)) << i;
    for (const auto& message : server.sent) {
        ASSERT_EQ(message.size(), 24u);
        EXPECT_EQ(message[0], 0x18);
        EXPECT_EQ(message[1], 0x00);
    }
}

TEST_F(ControlTest, SendTimeBelowCycleTimeSendsEveryCycle) {
    Set_param("Equatorial", "Yes", "-param");
    Set_param("Cycle_Time", "12", "-param");
    Set_param("Send_Time", "10", "connect");
    start_loop();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > 20; }));
    stop();
    const size_t cycles = axes.read_count() - 1;
    // The first cycle may come before the send timer has run out.
    EXPECT_GE(server.count(), cycles - 1);
    EXPECT_LE(server.count(), cycles);
}

TEST_F(ControlTest, StopEndsTheLoopBeforeTheServerStops) {
    Set_param("Equatorial", "Yes", "-param");
    Set_param("Cycle_Time", "60000", "-param"); // the loop sleeps a minute between cycles
    Set_param("Send_Time", "0", "connect");
    start_loop();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() >= 2; }));
    stop(); // wakes the sleeping loop and joins it
    EXPECT_FALSE(control::state().loop_thread.joinable());
    EXPECT_FALSE(control::state().contr_running.load());
    const size_t reads = axes.read_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(axes.read_count(), reads);
    std::lock_guard lock(server.mutex);
    EXPECT_TRUE(server.stopped);
    EXPECT_FALSE(server.sent_after_stop);
}

TEST_F(ControlTest, UnreadableLatitudeKeepsTheLoopOnTheLastValueAndIsToldOnce) {
    Set_param("Equatorial", "No", "-param");
    Set_param("Lat", "45d00'00\"", "location");
    axes.set(0, 324000); // the zenith: its declination is the latitude
    start_loop();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > 3; }));
    Set_param("Lat", "north of here", "location");
    const size_t reads = axes.read_count();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > reads + 20; }));
    stop();
    ASSERT_EQ(box_count(), 1u);
    EXPECT_NE(boxes[0].find("\"Lat\""), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("north of here"), std::string::npos) << boxes[0];
    EXPECT_DOUBLE_EQ(control::location_lat(), 45 * 3600.0);
    EXPECT_EQ(box_count(), 1u);
    // The declination stayed at +45 degrees the whole time.
    for (uint32_t p : main_view.params_of(WM_DE_MESSAGE))
        EXPECT_NEAR(p / 10.0, 162000, 1.0);
}

TEST_F(ControlTest, UnreadableLocationAtStartUsesTheDefault) {
    Set_param("Long", "", "location");
    EXPECT_DOUBLE_EQ(control::location_long(), DegToReal("6d57'57\""));
    EXPECT_DOUBLE_EQ(control::location_long(), DegToReal("6d57'57\""));
    ASSERT_EQ(box_count(), 1u);
    EXPECT_NE(boxes[0].find("\"Long\""), std::string::npos);
    Set_param("Long", "-71d00'", "location");
    EXPECT_DOUBLE_EQ(control::location_long(), -71 * 3600.0);
    EXPECT_EQ(box_count(), 1u);
    Set_param("Lat", "", "location");
    EXPECT_DOUBLE_EQ(control::location_lat(), DegToReal("52d24'54\""));
    EXPECT_EQ(box_count(), 2u);
    // A latitude beyond the pole is said to be out of range, not unreadable.
    Set_param("Lat", "95.5", "location");
    EXPECT_DOUBLE_EQ(control::location_lat(), DegToReal("52d24'54\""));
    ASSERT_EQ(box_count(), 3u);
    EXPECT_NE(boxes[2].find("out of range for a latitude (\u221290 to 90)"), std::string::npos) << boxes[2];
}

TEST_F(ControlTest, TheLoopReadsTheFormsPeopleTypeAndAnEarlierRunsLastReadableValue) {
    const std::tuple<const char*, const char*, double> cases[] = {
        {"Long", "-6.96", -6.96 * 3600},
        {"Long", "6.96W", -6.96 * 3600},
        {"Lat", "52\u00b024'54\"", 188694.0},
        {"Lat", "33.5 S", -33.5 * 3600},
    };
    for (auto [name, text, arcseconds] : cases) {
        Set_param(name, text, "location");
        const double value = std::string(name) == "Long" ? control::location_long() : control::location_lat();
        EXPECT_NEAR(value, arcseconds, 1e-6) << text;
    }
    EXPECT_EQ(box_count(), 0u);
    // A text that is unreadable from the start of a run: the value last readable in an
    // earlier run, not the default table's and never 0.
    control::reset_control();
    Set_param("Long_last_readable", "-71d00'00\"", "-param");
    Set_param("Long", "far west", "location");
    EXPECT_DOUBLE_EQ(control::location_long(), -71 * 3600.0);
    EXPECT_EQ(box_count(), 1u);
}

// ---- Lifecycle --------------------------------------------------------------

TEST_F(ControlTest, InitRunsItsStepsInOrderAndStartsTheWorkersOnce) {
    control::state().IPServer = nullptr;
    std::vector<std::string> steps_seen;
    control::TStartSteps steps;
    steps.create_server = [&](const std::string& port_text) -> TPositionServer* {
        steps_seen.push_back("server " + port_text);
        return &server;
    };
    steps.device_init = [&] {
        steps_seen.push_back(control::state().contr_running ? "device after start" : "device");
    };
    steps.bluetooth_link_exists = [] { return true; };
    steps.hide_device_window = [&] { steps_seen.push_back("hide"); };
    Set_param("TCP_Port", "10001", "connect");
    control::init(steps);
    EXPECT_EQ(steps_seen, (std::vector<std::string>{"server 10001", "device", "hide"}));
    EXPECT_TRUE(control::state().contr_running.load());
    EXPECT_TRUE(control::state().init_done);
    EXPECT_EQ(control::state().sun_calc_dly, 10);
    ASSERT_TRUE(wait_until([&] { return server.count() > 0; }));
    const auto loop_id = control::state().loop_thread.get_id();
    control::init(steps); // again: no second pair of workers, no second server
    EXPECT_EQ(control::state().loop_thread.get_id(), loop_id);
    EXPECT_EQ(std::count(steps_seen.begin(), steps_seen.end(), "server 10001"), 1);
    // The Sun tracker sleeps ten minutes between computations; shutdown wakes it: the
    // close ends long before the tracker would wake on its own.
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        control::ctrl_close();
        closed = true;
    });
    const bool ended = wait_until([&] { return closed.load(); });
    if (!ended) closer.detach(); // the failure is told; the process ends with the test
    ASSERT_TRUE(ended) << "the close waited for the Sun tracker's sleep";
    closer.join();
    EXPECT_FALSE(control::state().sun_thread.joinable());
    EXPECT_TRUE(server.stopped);
}

TEST_F(ControlTest, SunPositionComesFromTheElementFile) {
    platform::set_executable_path(std::string(NEBRULO_DATA_DIR) + "/nebrulo");
    control::compute_sun();
    platform::set_executable_path("");
    // Whatever the date, the Sun stays within 23.5 degrees of the equator and
    // the element file was found (no message box).
    EXPECT_EQ(box_count(), 0u);
    EXPECT_LE(std::fabs(control::state().Sun_Dec.load()), 23.5 * 3600);
    EXPECT_GE(control::state().Sun_RA.load(), 0.0);
    EXPECT_LT(control::state().Sun_RA.load(), 1296000.0);
}

TEST_F(ControlTest, MissingElementFileTurnsTheSunWarningOffAndSaysWhy) {
    control::state().Sun_RA = 123456;
    control::state().Sun_Dec = 7890;
    control::state().Sun_available = true;
    platform::set_executable_path("/nonexistent-folder/nebrulo");
    control::compute_sun();
    platform::set_executable_path("");
    const TSunStatus status = control::sun_status();
    EXPECT_FALSE(status.available);
    EXPECT_EQ(status.error, "Sun warning OFF: /nonexistent-folder/p_elem_t2.txt is missing");
    EXPECT_EQ(main_view.params_of(WM_SUN_AVAILABLE_MESSAGE), (std::vector<uint32_t>{0}));
    // No invented Sun at 0h/0 degrees: a telescope there gets no warning, and none
    // is ever posted while the Sun is unknown.
    Set_param("Equatorial", "Yes", "-param");
    axes.set(1000, 1000);
    start_loop();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > 5; }));
    stop();
    EXPECT_TRUE(main_view.params_of(WM_SUN_MESSAGE).empty());
    // Once the file is back, the warning works again and the views hear of it.
    platform::set_executable_path(std::string(NEBRULO_DATA_DIR) + "/nebrulo");
    control::compute_sun();
    platform::set_executable_path("");
    EXPECT_TRUE(control::sun_status().available);
    EXPECT_EQ(main_view.params_of(WM_SUN_AVAILABLE_MESSAGE), (std::vector<uint32_t>{0, 1}));
}

TEST_F(ControlTest, PacingOutsideItsRangeIsBroughtInAndToldOnce) {
    // text -> milliseconds used
    const std::tuple<const char*, const char*, int, int> cases[] = {
        {"Cycle_Time", "0", 1, 1},       {"Cycle_Time", "-5", 1, 1},      {"Cycle_Time", "10", 10, 0},
        {"Cycle_Time", "99999", 1000, 1}, {"Send_Time", "1", 10, 1},      {"Send_Time", "2000000000", 10000, 1},
        {"Send_Time", "100", 100, 0},    {"Send_Time", "fast", 100, 1},
    };
    for (auto [name, text, used, told] : cases) {
        control::reset_control();
        const size_t before = box_count();
        Set_param(name, text, std::string(name) == "Send_Time" ? "connect" : "-param");
        const int ms = std::string(name) == "Send_Time" ? control::send_time_ms() : control::cycle_time_ms();
        EXPECT_EQ(ms, used) << name << " " << text;
        // asked again: told only once
        (void)(std::string(name) == "Send_Time" ? control::send_time_ms() : control::cycle_time_ms());
        EXPECT_EQ(box_count() - before, static_cast<size_t>(told)) << name << " " << text;
    }
}

TEST_F(ControlTest, ABoxThatHasNotReportedItsCountsGivesNoPosition) {
    reset_hal();
    control::state().read_axes = nullptr; // the hardware layer itself
    Set_param("Equatorial", "Yes", "-param");
    Set_param("Cycle_Time", "3", "-param");
    Set_param("Send_Time", "10", "connect");
    USB_dev = 1; // connected, its start counts stored, no report yet
    Tel_RA = 8192;
    start_loop();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(server.count(), 0u);
    EXPECT_FALSE(control::pointing().valid);
    hal_module.position_received = true; // its first report
    ASSERT_TRUE(wait_until([&] { return server.count() >= 1; }));
    EXPECT_TRUE(control::pointing().valid);
    stop();
    reset_hal();
}

TEST_F(ControlTest, WithoutABoxNoPositionIsShownOrSent) {
    Set_param("Equatorial", "Yes", "-param");
    Set_param("Cycle_Time", "3", "-param");
    Set_param("Send_Time", "10", "connect");
    std::atomic<BoxLink> link{BoxLink::none};
    control::state().box_link_source = [&] { return link.load(); };
    axes.set(54000, 36000);
    start_loop();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(axes.read_count(), 0u); // the axes are not even read
    EXPECT_EQ(server.count(), 0u);
    EXPECT_TRUE(main_view.params_of(WM_RA_MESSAGE).empty());
    EXPECT_FALSE(control::pointing().valid);
    link = BoxLink::usb; // the box comes: its position is shown and sent
    ASSERT_TRUE(wait_until([&] { return server.count() >= 2; }));
    EXPECT_EQ(main_view.params_of(WM_RA_MESSAGE).front(), 540000u);
    EXPECT_TRUE(control::pointing().valid);
    link = BoxLink::none; // and goes: the sends stop
    // The cycle that saw it gone tells no position, and sends none from then on.
    ASSERT_TRUE(wait_until([&] { return !control::pointing().valid; }));
    const size_t sent = server.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    stop();
    EXPECT_EQ(server.count(), sent);
    EXPECT_FALSE(control::pointing().valid);
}

TEST_F(ControlTest, AStillBoxIsReadOnlyForTheHeartbeat) {
    Set_param("Equatorial", "Yes", "-param");
    Set_param("Cycle_Time", "1", "-param");
    Set_param("Send_Time", "20", "connect");
    axes.set(54000, 36000);
    start_loop();
    ASSERT_TRUE(wait_until([&] { return server.count() >= 8; }));
    stop();
    // One read per message, not one per millisecond cycle: the first cycle, then a
    // cycle at each heartbeat (the one under way at the stop may add one).
    EXPECT_LE(axes.read_count(), server.count() + 2);
    EXPECT_GE(axes.read_count(), server.count());
}

TEST_F(ControlTest, EveryMovementGoesOutAtOnceAndOnlyOnce) {
    Set_param("Equatorial", "Yes", "-param");
    Set_param("Send_Time", "10", "connect");
    axes.set(54000, 36000);
    start_loop();
    ASSERT_TRUE(wait_until([&] { return server.count() >= 1; }));
    // The heartbeat from the first movement on: 10 s, far longer than the rest of the test
    // (a heartbeat of 10 ms armed before the change may still go out before that movement).
    Set_param("Send_Time", "10000", "connect");
    const double moves[][2] = {{54000, 36100}, {54100, 36100}, {64800, -3600}};
    size_t after_first = 0;
    for (const auto& move : moves) {
        axes.set(move[0], move[1]);
        const uint32_t ra = control::wire_angle(move[0]);
        const uint32_t dec = control::wire_angle(move[1] < 0 ? move[1] + 1296000 : move[1]);
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(server.mutex);
            return le32(server.sent.back(), 12) == ra && le32(server.sent.back(), 16) == dec;
        })) << move[0] << " " << move[1];
        if (after_first == 0) after_first = server.count();
    }
    // A report with the counts of the last message sent is no movement. The reads are
    // counted before the report: the read it wakes may come before this thread looks.
    const size_t reads = axes.read_count();
    axes.set(64800, -3600);
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > reads; }));
    stop();
    EXPECT_EQ(server.count(), after_first + 2); // one message per movement, no more
    std::lock_guard lock(server.mutex);
    const uint32_t first_dec = control::wire_angle(36100);
    EXPECT_EQ(std::count_if(server.sent.begin(), server.sent.end(),
                            [&](const auto& message) { return le32(message, 16) == first_dec &&
                                                              le32(message, 12) == control::wire_angle(54000); }),
              1);
    EXPECT_EQ(le32(server.sent.back(), 16), control::wire_angle(1296000 - 3600));
}

TEST_F(ControlTest, ABluetoothBoxIsPolledFastAfterItMoved) {
    Set_param("Equatorial", "Yes", "-param");
    Set_param("Send_Time", "1000", "connect");
    control::state().box_link_source = [] { return BoxLink::bluetooth; };
    axes.set_quietly(54000, 36000);
    start_loop();
    ASSERT_TRUE(wait_until([&] { return server.count() >= 1; }));
    axes.set_quietly(54000, 36500); // seen at the next poll, the heartbeat's
    ASSERT_TRUE(wait_until([&] { return server.count() >= 2; }));
    // For a second after a movement the box is asked every cycle (2 ms), not every
    // second: 30 reads come long before the next heartbeat could bring even one.
    const size_t reads = axes.read_count();
    ASSERT_TRUE(wait_until([&] { return axes.read_count() > reads + 30; }));
    stop();
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(le32(server.sent[1], 16), control::wire_angle(36500));
}

TEST_F(ControlTest, ReadPosFoldsTheAnglesForTheWizard) {
    // axis angles in -> RA and Dec out (Dec in steps of 648000).
    const std::tuple<double, double, double, double> cases[] = {
        {-10, 700000, 1295990, 52000},
        {1296000, 648000, 1296000, 648000}, // the upper bounds are kept
        {2600000, -1300000, 8000, -4000},
        {5000, -20000, 5000, -20000},
    };
    for (auto [hor, vert, ra, dec] : cases) {
        axes.set(hor, vert);
        double RA = 0, Dec = 0;
        control::read_pos(RA, Dec);
        EXPECT_DOUBLE_EQ(RA, ra) << hor;
        EXPECT_DOUBLE_EQ(Dec, dec) << vert;
    }
}

TEST_F(ControlTest, CalibrationReachesTheHardwareLayer) {
    reset_hal();
    control::state().read_axes = nullptr; // the hardware layer's ReadPos
    Tel_RA = 1000;
    Tel_Dec = 2000;
    control::Set_Cal(100000, -50000);
    double RA = 0, Dec = 0;
    control::read_pos(RA, Dec);
    EXPECT_NEAR(RA, 100000, 1e-6);
    EXPECT_NEAR(Dec, -50000, 1e-6);
    EXPECT_EQ(control::Request_setup(), 0); // no box has answered a configuration query
    reset_hal();
}

// The heartbeat runs at the send interval while someone takes the messages; with nobody
// connected it runs at the views' pace, and never faster than the send interval.
TEST(Heartbeat, SendIntervalWithReceiversViewPaceWithout) {
    const struct {
        int send_ms, view_pace_ms;
        bool receivers;
        int heartbeat_ms;
    } cases[] = {
        {100, 0, true, 100},       {100, 0, false, 100}, // no pace asked: the send interval, as always
        {100, 1000, true, 100},    {100, 1000, false, 1000},
        {2000, 1000, false, 2000}, // slower sends stay slower
        {10, 10000, false, 10000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(control::heartbeat_ms(c.send_ms, c.view_pace_ms, c.receivers), c.heartbeat_ms)
            << c.send_ms << " " << c.view_pace_ms << " " << c.receivers;
}

// The telescope server as the loop sees it, with nobody connected until a client joins.
struct JoiningServer : ServerRecorder {
    bool has_receivers() const override { return joined.load(); }
    void set_receiver_listener(std::function<void()> listener) override {
        std::lock_guard lock(mutex);
        joined_listener = std::move(listener);
    }
    void join() {
        joined = true;
        std::function<void()> listener;
        {
            std::lock_guard lock(mutex);
            listener = joined_listener;
        }
        ASSERT_TRUE(listener) << "the loop did not ask to hear of clients";
        listener();
    }
    std::atomic<bool> joined{false};
    std::function<void()> joined_listener;
};

// With nobody to send to and a view that is content with one line a minute, the loop's
// heartbeat is the view's; a client that joins gets the position at once, not at the
// next heartbeat (a minute later), and then every send interval.
TEST_F(ControlTest, AClientThatJoinsGetsThePositionAtOnce) {
    JoiningServer joining;
    control::state().IPServer = &joining;
    Set_param("Equatorial", "Yes", "-param");
    Set_param("Send_Time", "100", "connect");
    control::set_view_pace_ms(60000);
    axes.set(54000, -36000);
    start_loop();
    ASSERT_TRUE(wait_until([&] { return joining.count() >= 1; })); // the first heartbeat
    const size_t before = joining.count();
    joining.join();
    ASSERT_TRUE(wait_until([&] { return joining.count() >= before + 3; }));
    stop();
    control::set_view_pace_ms(0);
}

} // namespace

// The Sun tracker sleeps ten minutes between its computations, yet follows the element
// file at once: written in place, replaced by a rename, removed, made again in either of
// the program's folders (the installed data folder made with it), or a folder put in its
// place. Each step is waited for; nothing but the file's change can end the sleep.
TEST_F(ControlTest, TheSunTrackerFollowsTheElementFileAsItIsReplacedRemovedAndMadeAgain) {
    namespace fs = std::filesystem;
    const fs::path root = test_support::make_temp_folder("nebrulo-sun-");
    ASSERT_FALSE(root.empty());
    const fs::path bin = root / "bin", installed = root / "share" / "nebrulo";
    fs::create_directories(bin);
    const fs::path good = fs::path(NEBRULO_DATA_DIR) / "p_elem_t2.txt";
    const fs::path file = bin / "p_elem_t2.txt";
    auto replace_by_rename = [&](const std::string& text, bool with_good) {
        const fs::path made = bin / ".p_elem_t2.txt.new";
        if (with_good)
            fs::copy_file(good, made, fs::copy_options::overwrite_existing);
        else
            std::ofstream(made, std::ios::trunc) << text;
        fs::rename(made, file);
    };
    platform::set_executable_path((bin / "nebrulo").string());
    control::init_contr();
    const struct {
        const char* what;
        std::function<void()> step;
        bool available;
        const char* error; // a part of the reason told while the file cannot give the Sun
    } steps[] = {
        {"no file anywhere", [] {}, false, "is missing"},
        {"made in the installed data folder with its folders",
         [&] {
             fs::create_directories(installed);
             fs::copy_file(good, installed / "p_elem_t2.txt");
         },
         true, ""},
        {"removed there", [&] { fs::remove(installed / "p_elem_t2.txt"); }, false, "is missing"},
        {"copied into the program's folder", [&] { fs::copy_file(good, file); }, true, ""},
        {"replaced by a rename with a damaged one", [&] { replace_by_rename("garbage\n", false); }, false,
         "is damaged"},
        {"replaced by a rename with a good one", [&] { replace_by_rename("", true); }, true, ""},
        {"damaged in place", [&] { std::ofstream(file, std::ios::trunc) << "garbage\n"; }, false, "is damaged"},
        {"removed", [&] { fs::remove(file); }, false, "is missing"},
        {"a folder in its place", [&] { fs::create_directory(file); }, false, "is a folder, not a file"},
        {"the folder gone, the file back",
         [&] {
             fs::remove(file);
             fs::copy_file(good, file);
         },
         true, ""},
    };
    for (const auto& s : steps) {
        s.step();
        const bool followed = wait_until([&] {
            const TSunStatus status = control::sun_status();
            return status.available == s.available &&
                   (s.available ? status.error.empty() : status.error.find(s.error) != std::string::npos);
        });
        EXPECT_TRUE(followed) << s.what << ": " << control::sun_status().error;
        if (!followed) break;
    }
    EXPECT_EQ(control::state().sun_calc_dly, 10); // minutes: no step waited for the period
    stop();
    platform::set_executable_path("");
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
