// A night at the eyepiece through the headless console, with the simulator's mount as the
// telescope: the Sun warning for every kind of target and without the element file, and
// alignment points from the console and from planetarium clients.

#include "console_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace console_test;

// The Stellarium goto message (20 bytes) for coordinates of date in degrees.
std::string stellarium_goto(double ra_deg, double dec_deg) {
    std::string message(20, '\0');
    auto put = [&](size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            message[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(0, 20, 2);
    put(12,
        static_cast<uint32_t>(std::llround(std::fmod(ra_deg + 360.0, 360.0) / 360.0 * 4294967296.0) &
                              0xFFFFFFFF),
        4);
    put(16, static_cast<uint32_t>(static_cast<int32_t>(std::llround(dec_deg / 90.0 * 1073741824.0))), 4);
    return message;
}

// The LX200 commands that set the coordinates of date (degrees), then `command` (":MS#", ":CM#").
std::string lx200_coordinates(double ra_deg, double dec_deg, const std::string& command) {
    const long ra_seconds = std::lround(std::fmod(ra_deg + 360.0, 360.0) / 15.0 * 3600.0) % 86400;
    const long dec_seconds = std::labs(std::lround(dec_deg * 3600.0));
    char text[96];
    std::snprintf(text, sizeof text, ":Sr %02ld:%02ld:%02ld#:Sd %c%02ld*%02ld:%02ld#%s", ra_seconds / 3600,
                  ra_seconds / 60 % 60, ra_seconds % 60, dec_deg < 0 ? '-' : '+', dec_seconds / 3600,
                  dec_seconds / 60 % 60, dec_seconds % 60, command.c_str());
    return text;
}

// The LX200 answer to a sync that was taken.
const std::string MATCHED = "Coordinates     matched.        #";

// The number of alignment points of an alignment event.
std::size_t point_count(const std::string& alignment) {
    const std::string points = alignment.substr(0, alignment.find("\"rms\""));
    std::size_t n = 0;
    for (std::size_t at = points.find("{\"name\""); at != std::string::npos;
         at = points.find("{\"name\"", at + 1))
        ++n;
    return n;
}

struct NightTest : ConsoleFixture {
    fs::path program_folder; // a copy of the program's folder, when a test changes its files
    std::string extra_config;
    std::string simulate = "usb"; // the simulated box's link

    NightTest() : ConsoleFixture("night") {}
    // The program runs from a folder of its own, with its data files but without the
    // element file (the executable is copied: the program finds its files beside it).
    void use_program_folder_without_element_file() {
        program_folder = home / "program";
        fs::create_directories(program_folder);
        for (const auto& entry : fs::directory_iterator(BIN_DIR)) {
            const std::string name = entry.path().filename().string();
            if (name == "p_elem_t2.txt" || name.ends_with("_test") || name == "nebrulo") continue;
            fs::create_symlink(entry.path(), program_folder / name);
        }
        fs::copy_file(PROGRAM, program_folder / "nebrulo");
        program_path = (program_folder / "nebrulo").string();
    }
    void start_program() {
        write_config(extra_config);
        ConsoleFixture::start_program(simulate);
    }
    // Moves the simulated tube, waits until the program has read the move, and checks that its
    // position shows the tube there, within what an alignment model may change (a degree).
    void point_and_wait(LineClient& simulator, double az, double alt) {
        ASSERT_TRUE(simulate_and_wait(simulator, "point " + std::to_string(az) + " " + std::to_string(alt)));
        const auto now = position_now();
        const double d_az = std::fabs(std::remainder(now.first - az, 360.0)) * std::cos(alt * M_PI / 180);
        EXPECT_TRUE(d_az < 1 && std::fabs(now.second - alt) < 1)
            << "the position does not show the simulator's " << az << " " << alt << ": " << now.first << " "
            << now.second;
    }
    // The next target event after everything the program wrote so far.
    std::string fresh_target() {
        answer_of("status");
        return next_event("{\"event\":\"target\"");
    }
};

// ---- The Sun warning ----------------------------------------------------------------------

TEST_F(NightTest, EveryTargetAfterTheSunIsComparedWithTheSun) {
    start_program();
    const std::string sun = command("target sun confirm", target_head("Sun"));
    ASSERT_FALSE(sun.empty()) << program->output();
    const double sun_ra = field(sun, "ra"), sun_dec = field(sun, "dec");
    ASSERT_TRUE(std::isfinite(sun_ra) && std::isfinite(sun_dec)) << sun;
    // 2.7 degrees from the Sun, in declination (away from the poles at any season).
    const double dec = sun_dec + (sun_dec > 0 ? -2.7 : 2.7);

    // By the console's coordinates (J2000: a fraction of a degree from those of date).
    program->write_input("target " + std::to_string(sun_ra) + " " + std::to_string(dec) + "\n");
    std::string t = next_event("{\"event\":\"target\",\"name\":\"RA ");
    EXPECT_NE(t.find("\"near_sun\":true"), std::string::npos) << t;

    // By a Stellarium client's goto after the Sun again.
    command("target sun confirm", target_head("Sun"));
    LineClient stellarium(stellarium_port);
    ASSERT_TRUE(stellarium.send(stellarium_goto(sun_ra, dec)));
    t = next_event("{\"event\":\"target\",\"name\":\"RA ");
    EXPECT_NE(t.find("\"near_sun\":true"), std::string::npos) << t;

    // And far from the Sun it is clear.
    program->write_input("target " + std::to_string(std::fmod(sun_ra + 180, 360)) + " " +
                         std::to_string(-sun_dec) + "\n");
    t = next_event("{\"event\":\"target\",\"name\":\"RA ");
    EXPECT_NE(t.find("\"near_sun\":false"), std::string::npos) << t;
}

TEST_F(NightTest, WithoutTheElementFileTargetsAreComparedWithTheComputedSunAndTheFileIsReadAgain) {
    use_program_folder_without_element_file();
    start_program();
    const std::string status = answer_of("status");
    EXPECT_NE(last_event(status, "{\"event\":\"sun\"").find("\"available\":false"), std::string::npos)
        << status;
    EXPECT_NE(last_event(status, "{\"event\":\"sun\"").find("missing"), std::string::npos) << status;

    // The Sun of the astrometry library: a target 2.7 degrees from it is near the Sun, one
    // opposite is not; neither is "clear" by default.
    const std::string sun = command("target sun confirm", target_head("Sun"));
    ASSERT_FALSE(sun.empty()) << program->output();
    const double sun_ra = field(sun, "ra"), sun_dec = field(sun, "dec");
    program->write_input("target " + std::to_string(sun_ra) + " " +
                         std::to_string(sun_dec + (sun_dec > 0 ? -2.7 : 2.7)) + "\n");
    std::string t = next_event("{\"event\":\"target\",\"name\":\"RA ");
    EXPECT_NE(t.find("\"near_sun\":true"), std::string::npos) << t;
    program->write_input("target " + std::to_string(std::fmod(sun_ra + 180, 360)) + " " +
                         std::to_string(-sun_dec) + "\n");
    t = next_event("{\"event\":\"target\",\"name\":\"RA ");
    EXPECT_NE(t.find("\"near_sun\":false"), std::string::npos) << t;

    // The file put back: the Sun warning is on again without a restart.
    fs::copy_file(BIN_DIR + "/p_elem_t2.txt", program_folder / "p_elem_t2.txt");
    const std::string back =
        next_event("{\"event\":\"sun\",\"near\":false,\"available\":true", std::chrono::seconds(60));
    EXPECT_FALSE(back.empty()) << program->output();

    // Damaged, it is told again.
    std::ofstream(program_folder / "p_elem_t2.txt", std::ios::trunc) << "garbage\n";
    const std::string lost =
        next_event("{\"event\":\"sun\",\"near\":false,\"available\":false", std::chrono::seconds(60));
    EXPECT_FALSE(lost.empty()) << program->output();
    t = fresh_target();
    EXPECT_NE(t.find("\"near_sun\":false"), std::string::npos) << t;
}

TEST_F(NightTest, WithoutTheElementFileTheTelescopeNearTheSunIsStillWarned) {
    use_program_folder_without_element_file();
    start_program();
    LineClient simulator(control_port);
    const std::string status = answer_of("status");
    const std::string told = last_event(status, "{\"event\":\"sun\"");
    EXPECT_NE(told.find("\"available\":false,\"source\":\"erfa\""), std::string::npos) << status;
    EXPECT_NE(told.find("missing"), std::string::npos) << status;

    // The tube on the Sun (where the program puts it: its az/alt of date, seen through the air).
    const std::string sun = command("target sun confirm", target_head("Sun"));
    ASSERT_FALSE(sun.empty()) << program->output();
    ASSERT_EQ(
        simulator.ask("point " + std::to_string(field(sun, "az")) + " " + std::to_string(field(sun, "alt"))),
        "ok");
    const std::string near = next_event(
        "{\"event\":\"sun\",\"near\":true,\"available\":false,\"source\":\"erfa\"", std::chrono::seconds(60));
    EXPECT_FALSE(near.empty()) << program->output();

    // Turned away, the warning ends.
    ASSERT_EQ(simulator.ask("point " + std::to_string(std::fmod(field(sun, "az") + 180, 360)) + " " +
                            std::to_string(-field(sun, "alt"))),
              "ok");
    EXPECT_FALSE(
        next_event("{\"event\":\"sun\",\"near\":false,\"available\":false", std::chrono::seconds(60)).empty())
        << program->output();
}

// ---- A replugged box ----------------------------------------------------------------------

TEST_F(NightTest, AReplugKeepsTheAlignmentAndJumpedCountsAskForASyncNotTheWizard) {
    start_program();
    LineClient simulator(control_port);
    std::string a = command("align list", "{\"event\":\"alignment\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(a, m, std::regex("\"next\":\\[\"([^\"]+)\""))) << a;
    const std::string star = m[1];
    const std::string t = command("target " + star, target_head(star));
    ASSERT_FALSE(t.empty()) << program->output();
    point_and_wait(simulator, field(t, "az"), field(t, "alt"));
    a = command("align " + star, "{\"event\":\"alignment\"");
    ASSERT_EQ(point_count(a), 1u) << a;

    // Back with the counts it had: everything stays.
    ASSERT_EQ(simulator.ask("unplug"), "ok");
    ASSERT_FALSE(next_event("{\"event\":\"box\",\"connected\":false").empty()) << program->output();
    ASSERT_EQ(simulator.ask("plug"), "ok");
    ASSERT_FALSE(next_event("{\"event\":\"box\",\"connected\":true").empty()) << program->output();
    answer_of("status");
    EXPECT_EQ(point_count(command("align list", "{\"event\":\"alignment\"")), 1u);

    // Back with other counts (a box that lost its power): the model stays, a sync is asked for.
    ASSERT_EQ(simulator.ask("unplug"), "ok");
    ASSERT_FALSE(next_event("{\"event\":\"box\",\"connected\":false").empty()) << program->output();
    ASSERT_EQ(simulator.ask("counts 1000 3000"), "ok");
    ASSERT_EQ(simulator.ask("plug"), "ok");
    const std::string asked =
        next_event("{\"event\":\"message\",\"text\":\"Box reconnected: centre a bright star and sync\"}");
    EXPECT_FALSE(asked.empty()) << program->output();
    EXPECT_EQ(point_count(command("align list", "{\"event\":\"alignment\"")), 1u);
    // Said once, after the jump only; the wizard stayed shut.
    const std::string& out = program->output();
    EXPECT_EQ(out.find("Box reconnected"), out.rfind("Box reconnected")) << out;
    EXPECT_EQ(out.find("{\"event\":\"wizard\""), std::string::npos) << out;

    // The wizard's OK without a step walked asks before it throws the alignment away.
    ASSERT_FALSE(command("setup", "{\"event\":\"wizard\",\"step\":").empty()) << program->output();
    const std::string refused = command("ok", "{\"event\":\"error\",\"command\":\"ok\"");
    EXPECT_NE(refused.find("ok confirm"), std::string::npos) << program->output();
    EXPECT_EQ(point_count(command("align list", "{\"event\":\"alignment\"")), 1u);
    ASSERT_FALSE(command("ok confirm", "{\"event\":\"wizard\",\"step\":0").empty()) << program->output();
    EXPECT_EQ(point_count(command("align list", "{\"event\":\"alignment\"")), 0u);
}

TEST_F(NightTest, OverBluetoothOkCalibratesOnTheCountsReadAfterItWasPressed) {
    simulate = "bluetooth";
    extra_config = "[param]\r\nSetup_done = Yes\r\n";
    start_program();
    LineClient simulator(control_port);
    point_and_wait(simulator, 100, 40);
    // The encoders' zero points move (a box that lost its power): the old calibration is off.
    ASSERT_EQ(simulator.ask("mount az_zero=40 alt_zero=-20"), "ok");
    ASSERT_FALSE(command("setup", "{\"event\":\"wizard\",\"step\":4").empty()) << program->output();
    // The tube goes south and level, and OK comes at once.
    ASSERT_EQ(simulator.ask("point 180 0"), "ok");
    program->write_input("ok\n");
    EXPECT_FALSE(next_event("{\"event\":\"wizard\",\"step\":0,\"text\":\"Calibrated\"").empty())
        << program->output();
    // Calibrated where the tube was when OK was pressed: a true 200/30 reads 200/30.
    point_and_wait(simulator, 200, 30);
    point_and_wait(simulator, 90, 60);
}

// ---- Alignment on the program's own suggestions --------------------------------------------

TEST_F(NightTest, ThreeSuggestedStarsOnARandomMountPutThreeMessierObjectsInTheField) {
    start_program();
    LineClient simulator(control_port);
    std::random_device seed;
    std::mt19937 random(seed());
    auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    char mount[256];
    std::snprintf(mount, sizeof mount,
                  "mount tilt=%.2f toward=%.1f az_zero=%.1f alt_zero=%.1f nonperp=%.2f collimation=%.2f",
                  uniform(0.5, 2), uniform(0, 360), uniform(0, 360), uniform(0, 360), uniform(-0.5, 0.5),
                  uniform(-0.5, 0.5));
    SCOPED_TRACE(mount);
    ASSERT_TRUE(simulate_and_wait(simulator, mount));

    std::string a;
    for (int i = 0; i < 3; ++i) {
        a = command("align list", "{\"event\":\"alignment\"");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(a, m, std::regex("\"next\":\\[\"([^\"]+)\""))) << a;
        const std::string star = m[1];
        const std::string t = command("target " + star, target_head(star));
        ASSERT_FALSE(t.empty()) << program->output();
        // The position follows the simulator (through the model of the points so far).
        ASSERT_TRUE(simulate_and_wait(simulator, "point " + std::to_string(field(t, "az")) + " " +
                                                     std::to_string(field(t, "alt"))));
        a = command("align " + star, "{\"event\":\"alignment\"");
        EXPECT_EQ(point_count(a), static_cast<std::size_t>(i + 1)) << a;
    }
    // In words: how good, and what next.
    EXPECT_NE(a.find("\"advice\":\"Good to about "), std::string::npos) << a;
    EXPECT_TRUE(std::isfinite(field(a, "expected_error"))) << a;
    EXPECT_NE(a.find("\"suspect\":null"), std::string::npos) << a;

    int found = 0;
    for (const char* name :
         {"M13", "M57", "M31", "M45", "M42", "M81", "M27", "M44", "M7",  "M22", "M51", "M101",
          "M33", "M92", "M3",  "M5",  "M11", "M15", "M35", "M36", "M37", "M38", "M1",  "M8"}) {
        if (found == 3) break;
        const std::string t = command(std::string("target ") + name, target_head(name));
        if (!(field(t, "alt") > 20 && field(t, "alt") < 80)) continue;
        ASSERT_EQ(
            simulator.ask("point " + std::to_string(field(t, "az")) + " " + std::to_string(field(t, "alt"))),
            "ok");
        // The guidance once the program's position has followed the tube there.
        const auto give_up = Clock::now() + std::chrono::seconds(30);
        std::string there;
        do
            there = fresh_target();
        while (Clock::now() < give_up && !(field(there, "distance") < 0.25));
        EXPECT_LT(field(there, "distance"), 0.25) << name << ": " << there;
        EXPECT_NE(there.find("\"on_target\":true"), std::string::npos) << name << ": " << there;
        ++found;
    }
    EXPECT_EQ(found, 3) << "fewer than three Messier objects of the list between 20 and 80 degrees now";
}

// ---- Syncs from planetarium clients ----------------------------------------------------------

struct SyncTest : NightTest {
    std::unique_ptr<LineClient> lx200;
    std::unique_ptr<LineClient> simulator;
    void start() {
        start_program();
        simulator = std::make_unique<LineClient>(control_port);
        lx200 = std::make_unique<LineClient>(lx200_port);
    }
    // Sends an LX200 sync on coordinates of date and returns the answer ("11" and the
    // answer to ":CM#").
    std::string send(double ra, double dec, const std::string& command) {
        EXPECT_TRUE(lx200->send(lx200_coordinates(ra, dec, command)));
        return lx200->read_until('#', std::chrono::seconds(20));
    }
    // A sync on the telescope's position now (a little off, as a mount before alignment);
    // retried while the client's limit of a sync a second refuses it.
    std::string sync_here(double d_ra = 0.3, double d_dec = -0.2) {
        const std::string p = last_event(answer_of("status"), "{\"event\":\"position\"");
        const double ra = std::fmod(field(p, "ra") + d_ra + 360, 360), dec = field(p, "dec") + d_dec;
        const auto give_up = Clock::now() + std::chrono::seconds(30);
        std::string answer;
        do {
            answer = send(ra, dec, ":CM#");
            if (answer.find(MATCHED) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (Clock::now() < give_up);
        return answer;
    }
    std::string alignment_now() { return last_event(answer_of("align list"), "{\"event\":\"alignment\""); }
};

TEST_F(SyncTest, EverySyncCountsAResyncReplacesAndUndoGoesBack) {
    start();
    point_and_wait(*simulator, 100, 40);
    EXPECT_NE(sync_here().find(MATCHED), std::string::npos);
    std::string a = next_event("{\"event\":\"alignment\"");
    EXPECT_EQ(point_count(a), 1u) << a;
    EXPECT_NE(a.find("(sync from 127.0.0.1)"), std::string::npos) << a;

    // A second at once: over the limit of one a second, refused, and the client told so.
    const std::string p = last_event(answer_of("status"), "{\"event\":\"position\"");
    std::string answer = send(field(p, "ra") + 0.3, field(p, "dec") - 0.2, ":CM#");
    if (answer.find("not matched") != std::string::npos) { // a busy machine may have taken a second
        const std::string told = next_event("{\"event\":\"message\"");
        EXPECT_NE(told.find("one sync a second at most"), std::string::npos) << told;
    }

    // Elsewhere: a second point; close to it: that point replaced.
    point_and_wait(*simulator, 200, 60);
    EXPECT_NE(sync_here().find(MATCHED), std::string::npos);
    a = alignment_now();
    ASSERT_EQ(point_count(a), 2u) << a;
    const std::string second = a.substr(a.find("},{\"name\":") + 10, 40);
    point_and_wait(*simulator, 203, 62);
    EXPECT_NE(sync_here(0.1, 0.1).find(MATCHED), std::string::npos);
    const std::string told =
        next_event("{\"event\":\"message\",\"text\":\"A sync from 127.0.0.1: Alignment: point 2,");
    EXPECT_NE(told.find("replaced by"), std::string::npos) << told;
    a = alignment_now();
    EXPECT_EQ(point_count(a), 2u) << a;
    EXPECT_EQ(a.find(second), std::string::npos) << "point 2 was not replaced: " << a;

    // Undo: the replaced point is back; again: one point.
    a = command("align undo", "{\"event\":\"alignment\"");
    EXPECT_EQ(point_count(a), 2u) << a;
    EXPECT_NE(a.find(second), std::string::npos) << a;
    a = command("align undo", "{\"event\":\"alignment\"");
    EXPECT_EQ(point_count(a), 1u) << a;

    // A sync on a star's place takes its name.
    const std::string list = alignment_now();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(list, m, std::regex("\"next\":\\[\"([^\"]+)\""))) << list;
    const std::string star = m[1];
    const std::string t = command("target " + star, target_head(star));
    point_and_wait(*simulator, field(t, "az"), field(t, "alt"));
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    do
        answer = send(field(t, "ra"), field(t, "dec"), ":CM#");
    while (answer.find(MATCHED) == std::string::npos && Clock::now() < give_up);
    a = alignment_now();
    EXPECT_NE(a.find("\"name\":\"" + star + ", RA "), std::string::npos) << a;

    // The saved configuration keeps the model before the last change beside it.
    program->write_input("quit\n");
    EXPECT_EQ(program->finish(std::chrono::seconds(30)), 0);
    std::ifstream in(home / "config" / "OrvantaPushTo.ini");
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch model, previous;
    ASSERT_TRUE(std::regex_search(saved, model, std::regex("Align_Model = ([^\r\n]+)"))) << saved;
    ASSERT_TRUE(std::regex_search(saved, previous, std::regex("Align_Model_Previous = ([^\r\n]+)"))) << saved;
    EXPECT_NE(model[1], previous[1]);
    program.reset();
}

TEST_F(SyncTest, ClientControlDecidesWhoMaySyncAndSetTheTarget) {
    struct Case {
        const char* settings;
        bool taken;
    };
    for (const Case c : {Case{"Client_Control = None\r\n", false},
                         Case{"Client_Control = Allowed\r\nTCP_Clients = 127.0.0.1, ::1\r\n", true}}) {
        SCOPED_TRACE(c.settings);
        extra_config = c.settings;
        start();
        point_and_wait(*simulator, 150, 45);
        const std::string p = last_event(answer_of("status"), "{\"event\":\"position\"");
        const double ra = field(p, "ra"), dec = field(p, "dec");
        EXPECT_TRUE(lx200->send(lx200_coordinates(ra + 1, dec + 1, ":MS#")));
        // The two setters' "1" and the goto's code: "0" taken, "1" alone refused (why is told on
        // the message line).
        std::string reply;
        for (int i = 0; i < 3 && reply.size() < 3; ++i)
            reply += lx200->read_until(c.taken && i == 2 ? '0' : '1', std::chrono::seconds(20));
        if (c.taken) {
            EXPECT_EQ(reply, "110") << reply;
        } else {
            EXPECT_EQ(reply, "111") << reply;
            EXPECT_NE(next_event("{\"event\":\"message\"").find("Client_Control"), std::string::npos);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // past the limit of a request a second
        EXPECT_TRUE(lx200->send(lx200_coordinates(ra + 0.3, dec - 0.2, ":CM#")));
        reply = lx200->read_until('#', std::chrono::seconds(20));
        if (c.taken) {
            EXPECT_NE(reply.find(MATCHED), std::string::npos) << reply;
            EXPECT_EQ(point_count(alignment_now()), 1u);
        } else {
            EXPECT_NE(reply.find("Coordinates not matched: "), std::string::npos) << reply;
            EXPECT_EQ(point_count(alignment_now()), 0u);
        }
        program->stop(std::chrono::seconds(10));
        program.reset();
        lx200.reset();
        simulator.reset();
    }
}

} // namespace
