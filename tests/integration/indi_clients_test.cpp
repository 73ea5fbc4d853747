// INDI's own drivers as a KStars/Ekos user runs them: indiserver on a free port with
// indi_lx200basic connected over TCP to the program's LX200 port and indi_dsc_telescope to
// its Basic Encoder port, set up and read with indi_setprop and indi_getprop; the program
// itself headless with the simulated box. The drivers show the telescope's position and
// counts and follow the simulator; the LX200 driver's goto sets the push-to target and its
// sync adds an alignment point.
//
// Exit 77 (skipped) when indiserver or one of the drivers is not installed.

#include "console_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using console_test::Clock;
using console_test::field;
using console_test::LineClient;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
const std::string LX200 = "LX200 Basic";
const std::string DSC = "Digital Setting Circle";
constexpr double ARCMINUTE = 1.0 / 60; // degrees

using child_process::on_path;

// a - b folded into (-180, 180] degrees.
double angle_difference(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    return d;
}

// The simulator's counts from its `state` answer ("ok counts C1 C2 az AZ alt ALT").
std::pair<long, long> simulator_counts(const std::string& state) {
    long c1 = -1, c2 = -1;
    std::sscanf(state.c_str(), "ok counts %ld %ld", &c1, &c2);
    return {c1, c2};
}

// What indiserver's clients are told by the drivers: every <message> as "device: text",
// read from a connection of its own to the server.
struct IndiMessages {
    int fd = -1;
    std::string xml;
    explicit IndiMessages(int port) {
        fd = child_process::connect_loopback(port, false);
        const std::string hello = "<getProperties version=\"1.7\"/>\n";
        if (fd >= 0 && ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) {
            ::close(fd);
            fd = -1;
        }
    }
    ~IndiMessages() {
        if (fd >= 0) ::close(fd);
    }
    IndiMessages(const IndiMessages&) = delete;
    IndiMessages& operator=(const IndiMessages&) = delete;
    // Reads what has come so far.
    void pump() {
        for (pollfd p{fd, POLLIN, 0}; fd >= 0 && ::poll(&p, 1, 0) > 0; p.revents = 0) {
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            xml.append(buffer, static_cast<size_t>(n));
        }
    }
    // The messages of `device`, in order.
    std::vector<std::string> of(const std::string& device) {
        pump();
        std::vector<std::string> texts;
        const std::regex message("<message device=\"([^\"]*)\"[^>]*message=\"([^\"]*)\"");
        for (std::sregex_iterator m(xml.begin(), xml.end(), message), end; m != end; ++m)
            if ((*m)[1] == device) texts.push_back((*m)[2]);
        return texts;
    }
    // How many times `device` has sent its property `name` so far.
    std::size_t updates(const std::string& device, const std::string& name) {
        pump();
        const std::regex update("<setNumberVector device=\"" + device + "\"\\s+name=\"" + name + "\"");
        return static_cast<std::size_t>(
            std::distance(std::sregex_iterator(xml.begin(), xml.end(), update), std::sregex_iterator()));
    }
};

struct IndiClientsTest : console_test::ConsoleFixture {
    IndiClientsTest() : ConsoleFixture("indi") {}
    // The drivers indiserver runs, by program and device name.
    std::vector<std::pair<std::string, std::string>> drivers = {{"indi_lx200basic", LX200},
                                                                {"indi_dsc_telescope", DSC}};
    std::string simulate = "usb"; // the simulated box the program reads
    std::optional<child_process::ChildProcess> indiserver;
    int indi_port = 0;

    void SetUp() override {
        ConsoleFixture::SetUp();
        if (IsSkipped()) return;
        write_config();
        start_program(simulate);
        if (HasFatalFailure()) return;
        // The drivers connect to the LX200 and Basic Encoder ports: both listen first.
        ASSERT_TRUE(wait_until([&] {
            const std::string status = answer_of("status");
            return status.find("\"listening\":true,\"port\":" + std::to_string(lx200_port)) != std::string::npos &&
                   status.find("\"listening\":true,\"port\":" + std::to_string(encoder_port)) != std::string::npos;
        })) << program->output();
        const std::string home_text = home.string();

        // The drivers keep their settings in ~/.indi: a throw-away HOME for them too. The
        // server and its drivers form a process group of their own, ended as a whole.
        // Its local socket (an abstract name, /tmp/indiserver unless told) is one per server:
        // a name of this run's own. A port found free may be taken by another test before indiserver binds
        // it: then it says so and ends, and another port is tried.
        const std::string log = (home / "indiserver.log").string();
        for (int attempt = 0; attempt < 3; ++attempt) {
            indi_port = child_process::free_port();
            indiserver.emplace();
            std::vector<std::string> arguments = {"-p", std::to_string(indi_port), "-u",
                                                  home_text + "/indiserver"};
            for (const auto& driver : drivers)
                arguments.push_back(driver.first);
            ASSERT_TRUE(indiserver->start(on_path("indiserver"), arguments, [home_text, log] {
                ::setpgid(0, 0);
                ::setenv("HOME", home_text.c_str(), 1);
                const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                if (fd >= 0) ::dup2(fd, 2);
            }));
            // The drivers have said what they are.
            if (wait_until(
                    [&] {
                        for (const auto& driver : drivers)
                            if (get(driver.second + ".DRIVER_INFO.DRIVER_EXEC").empty()) return false;
                        return true;
                    },
                    20s))
                return;
            end_indiserver();
        }
        FAIL() << "indiserver with its drivers did not answer\n" << server_log();
    }

    // Ends the server and the drivers it started (its process group).
    void end_indiserver() {
        if (!indiserver || indiserver->pid() <= 0) return;
        ::kill(-indiserver->pid(), SIGTERM);
        indiserver->stop(5s);
        ::kill(-indiserver->pid(), SIGKILL);
        indiserver.reset();
    }

    void TearDown() override {
        end_indiserver();
        ConsoleFixture::TearDown();
    }

    std::string server_log() const {
        std::ifstream in(home / "indiserver.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // One element's value as indi_getprop shows it ("" when the driver does not have it).
    std::string get(const std::string& element) {
        std::string out = child_process::quiet_output("indi_getprop", {"-p", std::to_string(indi_port), "-t", "2", "-1", element});
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    double get_number(const std::string& element) {
        const std::string text = get(element);
        return text.empty() ? NAN : std::atof(text.c_str());
    }
    // indi_setprop "device.property.e1;e2=v1;v2".
    void set(const std::string& assignment) {
        child_process::quiet_output("indi_setprop", {"-p", std::to_string(indi_port), assignment});
    }

    static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        const auto give_up = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= give_up) return false;
            std::this_thread::sleep_for(200ms);
        }
        return true;
    }

    // Connects a driver over TCP to the program's port, as a user does in the driver's
    // Connection tab: TCP mode, address and port, Connect.
    void connect_driver(const std::string& device, int port) {
        set(device + ".CONNECTION_MODE.CONNECTION_TCP=On");
        ASSERT_TRUE(wait_until([&] { return get(device + ".DEVICE_ADDRESS._STATE") != ""; }, 10s))
            << device << " shows no DEVICE_ADDRESS in TCP mode";
        set(device + ".DEVICE_ADDRESS.ADDRESS;PORT=127.0.0.1;" + std::to_string(port));
        connect_to(device, "port " + std::to_string(port));
    }
    // Connect, as the user presses it, and waits until the driver is connected (to `where`).
    void connect_to(const std::string& device, const std::string& where) {
        set(device + ".CONNECTION.CONNECT=On");
        ASSERT_TRUE(wait_until([&] {
            return get(device + ".CONNECTION._STATE") == "Ok" && get(device + ".CONNECTION.CONNECT") == "On";
        })) << device
            << " did not connect to " << where << "\n"
            << server_log();
    }

    // The program's own position event now.
    std::string position_now() { return last_event(answer_of("status"), "{\"event\":\"position\""); }

    // Puts the simulated tube at az/alt and waits until the program's position shows it.
    void point_and_wait(LineClient& simulator, double az, double alt) {
        ASSERT_TRUE(simulate_and_wait(simulator, "point " + std::to_string(az) + " " + std::to_string(alt)));
        const std::string p = position_now();
        EXPECT_TRUE(std::fabs(angle_difference(field(p, "az"), az)) < 0.01 && std::fabs(field(p, "alt") - alt) < 0.01)
            << "the position does not show the simulator's " << az << " " << alt << ": " << p;
    }

    // Whether the DSC driver shows the counts the simulated box reports.
    bool dsc_counts_agree(LineClient& simulator) {
        const auto [c1, c2] = simulator_counts(simulator.ask("state"));
        return get(DSC + ".DCS_ENCODER.AXIS1_ENCODER") == std::to_string(c1) &&
               get(DSC + ".DCS_ENCODER.AXIS2_ENCODER") == std::to_string(c2);
    }
    std::string dsc_counts_shown(LineClient& simulator) {
        return "simulator " + simulator.ask("state") + "; driver " + get(DSC + ".DCS_ENCODER.AXIS1_ENCODER") +
               " " + get(DSC + ".DCS_ENCODER.AXIS2_ENCODER");
    }

    // How far (degrees, the larger of both axes) the LX200 driver's RA/Dec of date stand
    // from the program's position read just after them. The driver polls about once a
    // second, so its right ascension may lag by the sidereal drift since its last read.
    double lx200_disagreement(std::string* shown = nullptr, const std::string& device = LX200) {
        const double ra = get_number(device + ".EQUATORIAL_EOD_COORD.RA") * 15;
        const double dec = get_number(device + ".EQUATORIAL_EOD_COORD.DEC");
        const std::string p = position_now();
        if (shown)
            *shown = "driver RA " + std::to_string(ra) + " Dec " + std::to_string(dec) + "; program " + p;
        const double d_ra = std::fabs(angle_difference(ra, field(p, "ra"))) * std::cos(dec * M_PI / 180);
        const double d_dec = std::fabs(dec - field(p, "dec"));
        return std::isfinite(d_ra) && std::isfinite(d_dec) ? std::max(d_ra, d_dec) : INFINITY;
    }
    // True when the driver agrees within 1' with the program at some read within the
    // time limit (a first read may still show the driver's previous poll).
    bool lx200_agrees(std::string& shown, const std::string& device = LX200) {
        return wait_until([&] { return lx200_disagreement(&shown, device) < ARCMINUTE; }, 20s);
    }
};

TEST_F(IndiClientsTest, LX200DriverShowsThePositionAndFollowsTheSimulator) {
    LineClient simulator(control_port);
    point_and_wait(simulator, 120, 40);
    connect_driver(LX200, lx200_port);
    std::string shown;
    EXPECT_TRUE(lx200_agrees(shown)) << shown;
    // In high precision the declination carries seconds of arc (low precision gives whole
    // arcminutes, which four places in a row would show only by a rare chance).
    std::vector<double> declinations = {get_number(LX200 + ".EQUATORIAL_EOD_COORD.DEC")};

    // The tube moved as by the sliders: the driver follows, a few places round the sky.
    struct Place {
        double az, alt;
    };
    for (const Place place : {Place{300, 70}, Place{10, 15}, Place{200, 85}}) {
        point_and_wait(simulator, place.az, place.alt);
        EXPECT_TRUE(lx200_agrees(shown)) << "at az " << place.az << " alt " << place.alt << ": " << shown;
        declinations.push_back(get_number(LX200 + ".EQUATORIAL_EOD_COORD.DEC"));
    }
    bool seconds_of_arc = false;
    for (const double dec : declinations)
        seconds_of_arc |= std::fabs(dec * 60 - std::round(dec * 60)) > 1e-6;
    EXPECT_TRUE(seconds_of_arc) << "every declination in whole arcminutes: the driver reads low precision";
    const std::string clients = last_event(answer_of("status"), "{\"event\":\"clients\"");
    EXPECT_NE(clients.find("\"lx200\":1"), std::string::npos) << clients;
}

TEST_F(IndiClientsTest, DscDriverShowsTheBoxCountsAndFollowsTheSimulator) {
    LineClient simulator(control_port);
    point_and_wait(simulator, 150, 30);
    connect_driver(DSC, encoder_port);
    auto counts_agree = [&] { return dsc_counts_agree(simulator); };
    auto shown = [&] { return dsc_counts_shown(simulator); };
    EXPECT_TRUE(wait_until(counts_agree)) << shown();
    // Turns one axis at a time, both ways, and across the azimuth count's wrap at 0.
    for (const std::string move : {"move 20 0", "move 0 -12.5", "point 180.5 60", "point 179.5 60"}) {
        ASSERT_EQ(simulator.ask(move), "ok") << move;
        EXPECT_TRUE(wait_until(counts_agree)) << move << ": " << shown();
    }
    const std::string clients = last_event(answer_of("status"), "{\"event\":\"clients\"");
    EXPECT_NE(clients.find("\"encoder\":1"), std::string::npos) << clients;
}

// "RA 16h41m41.0s Dec 36d27'37.0\"": the name the program gives a target set by coordinates
// of date, from whole seconds of RA (0 to 86399) and of Dec.
std::string coordinate_name(long ra_seconds, long dec_arcseconds) {
    char text[80];
    const long d = std::labs(dec_arcseconds);
    std::snprintf(text, sizeof text, "RA %ldh%02ldm%02ld.0s Dec %s%ldd%02ld'%02ld.0\\\"", ra_seconds / 3600,
                  ra_seconds / 60 % 60, ra_seconds % 60, dec_arcseconds < 0 ? "-" : "", d / 3600, d / 60 % 60,
                  d % 60);
    return text;
}

TEST_F(IndiClientsTest, GotoFromTheLX200DriverSetsTheTargetAndSyncAddsAnAlignmentPoint) {
    LineClient simulator(control_port);
    point_and_wait(simulator, 180, 50); // on the meridian: a little north of it is well up
    connect_driver(LX200, lx200_port);
    const std::string here = position_now();

    // A goto with either kind of ON_COORD_SET: the target is named by the coordinates sent.
    struct Case {
        const char* on_set;
        double ra_offset_hours, dec_offset_degrees;
    };
    for (const Case c : {Case{"TRACK", 0.5, 10}, Case{"SLEW", -0.75, 5.5}}) {
        const long ra_seconds =
            std::lround(std::fmod(field(here, "ra") / 15 + c.ra_offset_hours + 24, 24) * 3600);
        const long dec_arcseconds = std::lround((field(here, "dec") + c.dec_offset_degrees) * 60) * 60;
        set(LX200 + ".ON_COORD_SET." + c.on_set + "=On");
        char coordinates[64];
        std::snprintf(coordinates, sizeof coordinates, "%.8f;%.8f", ra_seconds / 3600.0,
                      dec_arcseconds / 3600.0);
        const std::string name = coordinate_name(ra_seconds, dec_arcseconds);
        // The program takes one goto a second from a client (one sooner when its second
        // is up); a user whose goto seems slow sends it again.
        std::string target;
        for (int attempt = 0; attempt < 5 && target.empty(); ++attempt) {
            set(LX200 + ".EQUATORIAL_EOD_COORD.RA;DEC=" + coordinates);
            target = next_event("{\"event\":\"target\",\"name\":\"" + name + "\"", 5s);
        }
        ASSERT_FALSE(target.empty()) << c.on_set << ": no target named " << name << "\n"
                                     << program->unmatched_output();
        EXPECT_NEAR(field(target, "ra"), ra_seconds / 240.0, 1e-6) << target;
        EXPECT_NEAR(field(target, "dec"), dec_arcseconds / 3600.0, 1e-6) << target;
        EXPECT_NE(target.find("\"below_horizon\":false"), std::string::npos) << target;
    }

    // A sync on a place near the telescope's: one alignment point, and the position the
    // driver then shows is the synced place.
    EXPECT_NE(answer_of("align list").find("\"points\":[]"), std::string::npos);
    const std::string now = position_now();
    const double sync_ra = std::fmod(field(now, "ra") + 0.5, 360), sync_dec = field(now, "dec") - 0.4;
    set(LX200 + ".ON_COORD_SET.SYNC=On");
    char coordinates[64];
    std::snprintf(coordinates, sizeof coordinates, "%.8f;%.8f", sync_ra / 15, sync_dec);
    set(LX200 + ".EQUATORIAL_EOD_COORD.RA;DEC=" + coordinates);
    std::string list;
    EXPECT_TRUE(wait_until([&] {
        list = last_event(answer_of("align list"), "{\"event\":\"alignment\"");
        // Named by the coordinates, after a catalogue object that may lie within 0.1 degree.
        const std::size_t name = list.find("\"points\":[{\"name\":\"");
        return name != std::string::npos && list.find("RA ", name) != std::string::npos &&
               list.find("(sync from 127.0.0.1)") != std::string::npos;
    })) << list;
    EXPECT_EQ(list.find("},{\"name\""), std::string::npos) << "more than one point: " << list;
    std::string shown;
    EXPECT_TRUE(wait_until([&] {
        const double ra = get_number(LX200 + ".EQUATORIAL_EOD_COORD.RA") * 15;
        const double dec = get_number(LX200 + ".EQUATORIAL_EOD_COORD.DEC");
        shown = "driver RA " + std::to_string(ra) + " Dec " + std::to_string(dec);
        // The synced place moves on with the sky by the sidereal drift since the sync.
        return std::fabs(dec - sync_dec) < ARCMINUTE && std::fabs(angle_difference(ra, sync_ra)) < 0.1;
    })) << shown
        << " after a sync on " << sync_ra << " " << sync_dec;
}

// Two gotos within a second, as a user sends one again when the first seems slow, or
// picks another object at once: the second is taken when its second is up and answered as
// taken. The driver reads only the first byte of a refused goto's answer; had the program
// refused, the driver would take the rest of it for the answer of its next command, and
// show the declination as the right ascension from then on.
TEST_F(IndiClientsTest, TwoGotosWithinASecondLeaveTheLX200DriversAnswersInOrder) {
    LineClient simulator(control_port);
    point_and_wait(simulator, 180, 50);
    connect_driver(LX200, lx200_port);
    std::string shown;
    ASSERT_TRUE(lx200_agrees(shown)) << shown;
    const std::string here = position_now();
    set(LX200 + ".ON_COORD_SET.TRACK=On");
    auto coordinates = [](long ra_seconds, long dec_arcseconds) {
        char text[64];
        std::snprintf(text, sizeof text, "%.8f;%.8f", ra_seconds / 3600.0, dec_arcseconds / 3600.0);
        return std::string(text);
    };
    const long ra_seconds = std::lround(std::fmod(field(here, "ra") / 15 + 24.25, 24) * 3600);
    const long dec_arcseconds = std::lround((field(here, "dec") + 3) * 60) * 60;
    set(LX200 + ".EQUATORIAL_EOD_COORD.RA;DEC=" + coordinates(ra_seconds, dec_arcseconds));
    const long second_ra = (ra_seconds + 1800) % 86400, second_dec = dec_arcseconds + 7200;
    set(LX200 + ".EQUATORIAL_EOD_COORD.RA;DEC=" + coordinates(second_ra, second_dec));
    // The latest one is the target, once its second is up.
    EXPECT_TRUE(program->wait_for("{\"event\":\"target\",\"name\":\"" + coordinate_name(second_ra, second_dec),
                                 60s))
        << program->unmatched_output();
    EXPECT_TRUE(lx200_agrees(shown)) << "after two gotos within a second: " << shown;
}

TEST_F(IndiClientsTest, FourSyncsFromTheLX200DriverMakeFourAlignmentPoints) {
    LineClient simulator(control_port);
    point_and_wait(simulator, 100, 40);
    connect_driver(LX200, lx200_port);
    set(LX200 + ".ON_COORD_SET.SYNC=On");
    struct Place {
        double az, alt;
    };
    int count = 0;
    std::string list;
    auto last_taken = std::chrono::steady_clock::now() - 1h;
    for (const Place place : {Place{100, 40}, Place{200, 60}, Place{300, 30}, Place{20, 70}}) {
        // Once synced the position is the model's, no longer the simulator's angles: wait
        // until it has moved to the new place (tens of degrees from the last).
        const std::string before = position_now();
        ASSERT_EQ(simulator.ask("point " + std::to_string(place.az) + " " + std::to_string(place.alt)), "ok");
        EXPECT_TRUE(wait_until([&] {
            const std::string p = position_now();
            return std::fabs(angle_difference(field(p, "az"), field(before, "az"))) > 5 ||
                   std::fabs(field(p, "alt") - field(before, "alt")) > 5 || count == 0;
        })) << position_now();
        // The driver syncs on the place the telescope shows, a little off (a mount not yet aligned).
        const std::string now = position_now();
        const double sync_ra = std::fmod(field(now, "ra") + 0.3, 360), sync_dec = field(now, "dec") - 0.2;
        char coordinates[64];
        std::snprintf(coordinates, sizeof coordinates, "%.8f;%.8f", sync_ra / 15, sync_dec);
        ++count;
        auto synced = [&] {
            list = last_event(answer_of("align list"), "{\"event\":\"alignment\"");
            const std::string point_list = list.substr(0, list.find("\"rms\""));
            std::size_t points = 0;
            for (std::size_t at = point_list.find("(sync from 127.0.0.1)"); at != std::string::npos;
                 at = point_list.find("(sync from 127.0.0.1)", at + 1))
                ++points;
            return points == static_cast<std::size_t>(count);
        };
        // One sync a second is taken from a client: as an observer at the eyepiece, the
        // test syncs no sooner than that after the last one was taken. (The driver shows a
        // refused sync as done; the same coordinates sent again did not always reach the
        // program.)
        std::this_thread::sleep_until(last_taken + 1100ms);
        set(LX200 + ".EQUATORIAL_EOD_COORD.RA;DEC=" + coordinates);
        const bool done = wait_until(synced, 30s);
        last_taken = std::chrono::steady_clock::now();
        EXPECT_TRUE(done) << "after sync " << count << ": " << list << "\n" << program->unmatched_output();
    }
    EXPECT_NE(list.find("\"model\":true"), std::string::npos) << list;
}

// Each of INDI's LX200 drivers, as a user picks it for a Meade mount of that kind.
struct LX200Driver {
    const char* program;
    const char* device;
    // True when the driver ends a goto on the mount's word (":D#" without bars); false when
    // it waits for the position to come within its slew accuracy of the target.
    bool ends_on_the_mounts_word;
};

void PrintTo(const LX200Driver& driver, std::ostream* os) {
    *os << driver.program;
}

struct IndiLX200DriversTest : IndiClientsTest, ::testing::WithParamInterface<LX200Driver> {
    IndiLX200DriversTest() { drivers = {{GetParam().program, GetParam().device}}; }
    void SetUp() override {
        if (on_path(GetParam().program).empty())
            GTEST_SKIP() << GetParam().program << " is not installed (Debian package indi-bin)";
        IndiClientsTest::SetUp();
    }
};

// The driver connects over TCP, reads what it asks of a Meade mount without a time-out (each
// unanswered command costs it 5 s and an error in its log), shows the position within 1'
// and, after a goto that sets the program's target, does not stay Busy.
TEST_P(IndiLX200DriversTest, ConnectsAtOnceShowsThePositionAndEndsAGoto) {
    const std::string device = GetParam().device;
    LineClient simulator(control_port);
    point_and_wait(simulator, 120, 40);
    IndiMessages messages(indi_port);
    ASSERT_GE(messages.fd, 0) << "no connection to indiserver";
    const auto connecting = Clock::now();
    connect_driver(device, lx200_port);
    // Done connecting: the driver's first position read after its questions about the mount.
    ASSERT_TRUE(wait_until([&] { return messages.updates(device, "EQUATORIAL_EOD_COORD") > 0; }, 60s))
        << device << " shows no position\n"
        << server_log();
    const double seconds = std::chrono::duration<double>(Clock::now() - connecting).count();
    // The time is told, not held to a limit: an unanswered question shows as the driver's own
    // error or warning in its log, which the end of the test reads.
    std::printf("%s: connected and first position after %.2f s\n", GetParam().program, seconds);
    std::string shown;
    EXPECT_TRUE(lx200_agrees(shown, device)) << shown;

    // A goto 10 degrees north of the telescope: the program's target is the place sent.
    const std::string here = position_now();
    const long ra_seconds = std::lround(std::fmod(field(here, "ra") / 15 + 24, 24) * 3600);
    const long dec_arcseconds = std::lround((field(here, "dec") + 10) * 60) * 60;
    set(device + ".ON_COORD_SET.TRACK=On");
    char coordinates[64];
    std::snprintf(coordinates, sizeof coordinates, "%.8f;%.8f", ra_seconds / 3600.0, dec_arcseconds / 3600.0);
    set(device + ".EQUATORIAL_EOD_COORD.RA;DEC=" + coordinates);
    const std::string name = coordinate_name(ra_seconds, dec_arcseconds);
    const std::string target = next_event("{\"event\":\"target\",\"name\":\"" + name + "\"");
    ASSERT_FALSE(target.empty()) << "no target named " << name << "\n" << program->unmatched_output();
    EXPECT_NEAR(field(target, "ra"), ra_seconds / 240.0, 1e-6) << target;
    EXPECT_NEAR(field(target, "dec"), dec_arcseconds / 3600.0, 1e-6) << target;
    // A driver that waits for the position sees the slew end once the observer has pushed
    // the tube to the target.
    if (!GetParam().ends_on_the_mounts_word) {
        const std::string now = last_event(answer_of("status"), "{\"event\":\"target\"");
        ASSERT_EQ(simulator.ask("point " + std::to_string(field(now, "az")) + " " +
                                std::to_string(field(now, "alt"))),
                  "ok");
    }
    std::string state;
    EXPECT_TRUE(wait_until([&] {
        state = get(device + ".EQUATORIAL_EOD_COORD._STATE");
        return state == "Ok";
    })) << device
        << " stays " << state << " after the goto";

    std::vector<std::string> errors;
    for (const std::string& text : messages.of(device))
        if (text.find("[ERROR]") != std::string::npos || text.find("[WARNING]") != std::string::npos)
            errors.push_back(text);
    EXPECT_TRUE(errors.empty()) << device << " told: " << errors.front();
}

INSTANTIATE_TEST_SUITE_P(Drivers, IndiLX200DriversTest,
                         ::testing::Values(LX200Driver{"indi_lx200basic", "LX200 Basic", false},
                                           LX200Driver{"indi_lx200classic", "LX200 Classic", true},
                                           LX200Driver{"indi_lx200autostar", "LX200 Autostar", true},
                                           LX200Driver{"indi_lx200gps", "LX200 GPS", true},
                                           LX200Driver{"indi_lx200generic", "Standard LX200", true}),
                         [](const auto& info) { return std::string(info.param.program); });

// INDI's standard LX200 driver on its own, as a user of an LX200 compatible mount picks it.
struct IndiStandardLX200Test : IndiClientsTest {
    const std::string device = "Standard LX200";
    IndiStandardLX200Test() { drivers = {{"indi_lx200generic", device}}; }
    void SetUp() override {
        if (on_path("indi_lx200generic").empty()) GTEST_SKIP() << "indi_lx200generic is not installed";
        IndiClientsTest::SetUp();
    }
};

// A goto the program refuses (below the horizon) is answered with its code alone: INDI's drivers
// read one byte of a goto's answer (on a serial line they throw the rest away), so a reason after
// it would be taken over TCP for the answer of their next command, and every position after it
// would be shifted by one answer. The driver tells the refusal and goes on showing the position.
TEST_F(IndiStandardLX200Test, ARefusedGotoLeavesTheDriversLaterAnswersInOrder) {
    LineClient simulator(control_port);
    point_and_wait(simulator, 120, 40);
    IndiMessages messages(indi_port);
    ASSERT_GE(messages.fd, 0) << "no connection to indiserver";
    connect_driver(device, lx200_port);
    std::string shown;
    ASSERT_TRUE(lx200_agrees(shown, device)) << shown;

    // Declination -80 never rises at 52.4 degrees north.
    set(device + ".ON_COORD_SET.TRACK=On");
    set(device + ".EQUATORIAL_EOD_COORD.RA;DEC=6;-80");
    auto told_below = [&] {
        for (const std::string& text : messages.of(device))
            if (text.find("below horizon") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(wait_until(told_below)) << device << " did not tell the refusal\n" << server_log();
    EXPECT_EQ(last_event(answer_of("status"), "{\"event\":\"target\"").find("\"name\""), std::string::npos)
        << "a refused goto set a target";

    // The driver's answers are still its own: it shows the position, here and after a move.
    EXPECT_TRUE(lx200_agrees(shown, device)) << "after a refused goto: " << shown;
    point_and_wait(simulator, 250, 60);
    EXPECT_TRUE(lx200_agrees(shown, device)) << "after a refused goto and a move: " << shown;
}

// One simulated Basic Encoder box read twice at once: by INDI's setting-circles driver on a
// pseudo-terminal of its own (a face of the box the simulator's control port opens: two
// readers on one terminal would take each other's answers) and by the program through its
// Basic Encoder input on another. Both follow a 10 degree turn.
struct IndiBasicBoxTest : IndiClientsTest {
    IndiBasicBoxTest() {
        simulate = "basic-serial";
        drivers = {{"indi_dsc_telescope", DSC}};
    }
};

TEST_F(IndiBasicBoxTest, DscDriverAndTheProgramReadTheSameBasicEncoderBox) {
    LineClient simulator(control_port);
    point_and_wait(simulator, 150, 30);
    const std::string face = simulator.ask("face");
    ASSERT_EQ(face.rfind("ok pty /dev/", 0), 0u) << face;
    const std::string pty = face.substr(7);
    set(DSC + ".DEVICE_PORT.PORT=" + pty);
    connect_to(DSC, pty);
    if (HasFatalFailure()) return;
    auto counts_agree = [&] { return dsc_counts_agree(simulator); };
    auto shown = [&] { return dsc_counts_shown(simulator) + "; program " + position_now(); };
    EXPECT_TRUE(wait_until(counts_agree)) << shown();
    const std::string box = last_event(answer_of("status"), "{\"event\":\"box\"");
    EXPECT_NE(box.find("\"link\":\"basic-serial\""), std::string::npos) << box;

    // A 10 degree turn in azimuth: the driver shows the box's new counts, the program the
    // new azimuth.
    ASSERT_EQ(simulator.ask("move 10 0"), "ok");
    EXPECT_TRUE(wait_until(counts_agree)) << shown();
    EXPECT_TRUE(wait_until([&] {
        return std::fabs(angle_difference(field(position_now(), "az"), 160)) < 0.01;
    })) << shown();
    const auto [c1, c2] = simulator_counts(simulator.ask("state"));
    EXPECT_EQ(get(DSC + ".DCS_ENCODER.AXIS1_ENCODER"), std::to_string(c1));
    EXPECT_EQ(get(DSC + ".DCS_ENCODER.AXIS2_ENCODER"), std::to_string(c2));
}

} // namespace

int main(int argc, char** argv) {
    for (const char* peer :
         {"indiserver", "indi_getprop", "indi_setprop", "indi_lx200basic", "indi_dsc_telescope"}) {
        if (on_path(peer).empty()) {
            std::printf("SKIP: %s is not installed (Debian package indi-bin)\n", peer);
            return 77;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
