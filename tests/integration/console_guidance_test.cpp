// The headless console as an observer uses it over ssh, with the simulator's mount as the
// telescope: find an object, be guided to it, align on two stars on a tilted base, and be
// on target afterwards.

#include "console_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace console_test;

struct ConsoleGuidanceTest : ConsoleFixture {
    ConsoleGuidanceTest() : ConsoleFixture("console") {}
    void SetUp() override {
        ConsoleFixture::SetUp();
        if (IsSkipped()) return;
        write_config();
        start_program();
    }
    // Starts the program on the configuration of this test (again after a quit): the program's
    // own box over USB unless the test run names another simulated box.
    void start_program() {
        const char* simulate = std::getenv("NEBRULO_TEST_SIMULATE");
        ConsoleFixture::start_program(simulate ? simulate : "usb");
    }
    // Moves the simulated tube and waits until the program's position has followed.
    void point_and_wait(LineClient& simulator, double az, double alt) {
        EXPECT_TRUE(simulate_and_wait(simulator, "point " + std::to_string(az) + " " + std::to_string(alt)))
            << "the position did not follow the simulator to " << az << " " << alt << "; simulator "
            << simulator.ask("state");
    }
};

TEST_F(ConsoleGuidanceTest, SearchTargetAndBeGuidedOntoIt) {
    const std::string matches = command("search m 1", "{\"event\":\"matches\"");
    EXPECT_NE(matches.find("\"query\":\"m 1\""), std::string::npos) << matches;
    EXPECT_NE(matches.find("{\"name\":\"M1\",\"type\":\"SNR\""), std::string::npos) << matches;
    EXPECT_NE(command("target no such object", "{\"event\":\"error\"").find("No object"), std::string::npos);
    EXPECT_NE(command("target sun", "{\"event\":\"error\"").find("blinds"), std::string::npos);

    // A target, the pushes to it, then the telescope moved as they say.
    const std::string first = command("target M13", "{\"event\":\"target\",\"name\":\"M13\"");
    ASSERT_FALSE(first.empty()) << program->output();
    const double az = field(first, "az"), alt = field(first, "alt");
    ASSERT_TRUE(std::isfinite(az) && std::isfinite(alt)) << first;
    EXPECT_TRUE(std::isfinite(field(first, "d_az"))) << first;
    LineClient simulator(control_port);
    point_and_wait(simulator, az, alt);
    const std::string there = settled_target();
    EXPECT_LT(field(there, "distance"), 0.25) << there;
    EXPECT_NE(there.find("\"on_target\":true"), std::string::npos) << there;
    EXPECT_EQ(there.find("\"below_horizon\":true") != std::string::npos, alt < 0) << there;
    EXPECT_NE(there.find("\"never_rises\":false"), std::string::npos) << there;
    // Canopus never rises at 52.4 degrees north.
    const std::string canopus = command("target Canopus", "{\"event\":\"target\",\"name\":\"Canopus\"");
    EXPECT_NE(canopus.find("\"never_rises\":true"), std::string::npos) << canopus;

    // Coordinates of J2000 and no target.
    EXPECT_NE(command("target 250.4 36.46", "{\"event\":\"target\",\"name\":\"RA 16h41m36.0s").find("(J2000)"),
              std::string::npos);
    EXPECT_NE(command("target none", "{\"event\":\"target\"").find("\"active\":false"), std::string::npos);
    EXPECT_NE(command("target 400 0", "{\"event\":\"error\"").find("out of range"), std::string::npos);
}

TEST_F(ConsoleGuidanceTest, TwoThenThreeStarsOnATiltedBaseLeadToAMessierObject) {
    LineClient simulator(control_port);
    ASSERT_EQ(simulator.ask("mount tilt=1.5 toward=70 az_zero=163 alt_zero=181"), "ok");
    const std::string list = command("align list", "{\"event\":\"alignment\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(list, m, std::regex("\"next\":\\[\"([^\"]+)\",\"([^\"]+)\""))) << list;
    std::vector<std::string> stars = {m[1], m[2]};

    // Pointing at a star's true direction before alignment leaves it well outside the field.
    const std::string before = command("target " + stars[0], target_head(stars[0]));
    point_and_wait(simulator, field(before, "az"), field(before, "alt"));
    EXPECT_GT(field(settled_target(), "distance"), 0.5);

    for (const std::string& star : stars) {
        const std::string t = command("target " + star, target_head(star));
        point_and_wait(simulator, field(t, "az"), field(t, "alt"));
        const std::string a = command("align " + star, "{\"event\":\"alignment\"");
        EXPECT_NE(a.find("\"name\":\"" + star + "\""), std::string::npos) << a << program->output();
    }
    const std::string aligned = command("align list", "{\"event\":\"alignment\"");
    EXPECT_NE(aligned.find("\"model\":true"), std::string::npos) << aligned;
    EXPECT_LT(field(aligned, "rms"), 1.0) << aligned;

    // A third star from the suggestions as the target: the pushes now lead into the field.
    ASSERT_TRUE(std::regex_search(aligned, m, std::regex("\"next\":\\[\"([^\"]+)\""))) << aligned;
    const std::string third = command("target " + std::string(m[1]), target_head(m[1]));
    point_and_wait(simulator, field(third, "az"), field(third, "alt"));
    const std::string there = settled_target();
    EXPECT_LT(field(there, "distance"), 0.25) << there;

    // Centred on that third star, a third point; then a Messier object above the horizon
    // is in the field when the telescope is pushed to where the pushes lead.
    const std::string third_point = command("align " + std::string(m[1]), "{\"event\":\"alignment\"");
    EXPECT_NE(third_point.find("\"name\":\"" + std::string(m[1]) + "\""), std::string::npos) << third_point;
    std::string messier;
    for (const char* name : {"M13", "M57", "M31", "M45", "M42", "M81", "M27", "M44", "M7", "M22"}) {
        const std::string t = command(std::string("target ") + name, target_head(name));
        if (field(t, "alt") > 20) {
            messier = t;
            break;
        }
    }
    ASSERT_FALSE(messier.empty()) << "no Messier object of the list is 20 degrees up now";
    point_and_wait(simulator, field(messier, "az"), field(messier, "alt"));
    const std::string on_messier = settled_target();
    EXPECT_LT(field(on_messier, "distance"), 0.25) << on_messier;
    EXPECT_NE(on_messier.find("\"on_target\":true"), std::string::npos) << on_messier;

    // A point can be removed; a wrong command is an error and changes nothing.
    EXPECT_NE(command("align remove 9", "{\"event\":\"error\"").find("no point 9"), std::string::npos);
    const std::string removed = command("align remove 2", "{\"event\":\"alignment\"");
    const std::string points = removed.substr(0, removed.find("\"rms\""));
    EXPECT_NE(points.find("\"name\":\"" + stars[0] + "\""), std::string::npos) << removed;
    EXPECT_EQ(points.find("\"name\":\"" + stars[1] + "\""), std::string::npos) << removed;
    program->write_input("align clear\n");
    const std::string cleared = next_event("{\"event\":\"alignment\"");
    EXPECT_NE(cleared.find("\"points\":[]"), std::string::npos) << cleared;
    EXPECT_NE(cleared.find("\"model\":false"), std::string::npos) << cleared;
}

TEST_F(ConsoleGuidanceTest, TheWizardLearnsExchangedAndReversedEncodersFromTheConsole) {
    LineClient simulator(control_port);
    // Encoders wired the wrong way round, the first one counting backwards.
    ASSERT_EQ(simulator.ask("mount swap=1 reverse1=1"), "ok");
    ASSERT_EQ(simulator.ask("point 180 20"), "ok");
    EXPECT_NE(command("ok", "{\"event\":\"error\"").find("not open"), std::string::npos);
    const std::string first = command("setup", "{\"event\":\"wizard\"");
    EXPECT_NE(first.find("\"step\":1"), std::string::npos) << first;
    // The observer does what each step says: turn left, turn left further, tilt up; the
    // exchanged encoders send the wizard back to its first step once.
    std::string step = first;
    std::vector<int> steps = {1};
    for (int round = 0; round < 8 && step.find("\"step\":4") == std::string::npos; ++round) {
        ASSERT_EQ(simulator.ask(step.find("\"step\":3") != std::string::npos ? "move 0 8" : "move -8 0"), "ok");
        step = next_event("{\"event\":\"wizard\"");
        ASSERT_FALSE(step.empty()) << program->output();
        steps.push_back(static_cast<int>(field(step, "step")));
    }
    ASSERT_NE(step.find("\"step\":4"), std::string::npos) << program->output();
    EXPECT_GE(steps.size(), 4u);
    // Level and due south, then OK.
    point_and_wait(simulator, 180, 0);
    program->write_input("ok\n");
    ASSERT_TRUE(program->wait_for("{\"event\":\"wizard\",\"step\":0,\"text\":\"Calibrated\"}")) << program->output();
    // Finished: opened again, the wizard starts at its last step (the encoders are learned).
    const std::string again = command("setup", "{\"event\":\"wizard\"");
    EXPECT_NE(again.find("\"step\":4"), std::string::npos) << again;
    program->write_input("cancel\n");
    ASSERT_TRUE(program->wait_for("{\"event\":\"wizard\",\"step\":0,\"text\":\"Cancelled\"}")) << program->output();

    // Turning the azimuth axis now moves the azimuth alone, the right way, and once.
    point_and_wait(simulator, 200, 30);
    const auto position = position_now();
    EXPECT_NEAR(position.first, 200.0, 0.1);
    EXPECT_NEAR(position.second, 30.0, 0.1);
}

// A raw client of one of the program's ports.
struct RawClient : child_process::LoopbackClient {
    using LoopbackClient::LoopbackClient;
    void send(const std::string& bytes) { ASSERT_TRUE(LoopbackClient::send(bytes)); }
};

// "HH:MM:SS#" and "sDD*MM:SS#" (LX200's high precision) in degrees.
double lx200_degrees(const std::string& text, bool hours) {
    int a = 0, b = 0, c = 0;
    char sign = '+';
    if (hours) {
        std::sscanf(text.c_str(), "%d:%d:%d", &a, &b, &c);
        return (a + b / 60.0 + c / 3600.0) * 15.0;
    }
    std::sscanf(text.c_str(), "%c%d%*c%d:%d", &sign, &a, &b, &c);
    const double v = a + b / 60.0 + c / 3600.0;
    return sign == '-' ? -v : v;
}

TEST_F(ConsoleGuidanceTest, PlanetariumClientsReadThePositionAndSetTheTarget) {
    LineClient simulator(control_port);
    point_and_wait(simulator, 120, 40);
    const std::string position = last_event(answer_of("status"), "{\"event\":\"position\"");
    const double ra = field(position, "ra"), dec = field(position, "dec");

    // LX200, high precision: the same place within its precision (and the sidereal drift
    // of a fraction of a second between the two reads).
    RawClient lx200(lx200_port);
    lx200.send(":GR#");
    std::string answer = lx200.read_until('#');
    if (answer.size() < 9) { // low precision at first: switch
        lx200.send(":U#:GR#");
        answer = lx200.read_until('#');
    }
    EXPECT_NEAR(lx200_degrees(answer, true), ra, 0.05) << answer;
    lx200.send(":GD#");
    answer = lx200.read_until('#');
    EXPECT_NEAR(lx200_degrees(answer, false), dec, 1.0 / 60) << answer;
    lx200.send(":GA#");
    EXPECT_NEAR(lx200_degrees(lx200.read_until('#'), false), 40.0, 1.0 / 60);

    // An LX200 goto sets the push-to target, named by its coordinates.
    lx200.send(":Sr 16:41:41#");
    EXPECT_EQ(lx200.read_until('1'), "1");
    lx200.send(":Sd +36*27:37#");
    EXPECT_EQ(lx200.read_until('1'), "1");
    lx200.send(":MS#");
    const std::string goto_answer = lx200.read_until('0');
    if (goto_answer == "0") {
        const std::string t = next_event("{\"event\":\"target\",\"name\":\"RA 16h41m41.0s Dec 36d27'37.0\\\"\"");
        EXPECT_NEAR(field(t, "ra"), 250.4208, 0.001) << t;
    } else {
        EXPECT_EQ(goto_answer.front(), '1'); // below the horizon here and now: refused
    }

    // A Stellarium client's goto (20 bytes: length, type 0, time, RA, Dec) sets it too.
    RawClient stellarium(stellarium_port);
    std::string message(20, '\0');
    auto put = [&](size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            message[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(0, 20, 2);
    put(12, 0x40000000u, 4);                                   // RA 6 hours
    put(16, static_cast<uint32_t>(static_cast<int32_t>(0x10000000)), 4); // Dec +22.5 degrees
    stellarium.send(message.substr(0, 7)); // in two pieces, as a network may deliver it
    stellarium.send(message.substr(7));
    const std::string t = next_event("{\"event\":\"target\",\"name\":\"RA 6h00m00.0s Dec 22d30'00.0\\\"\"");
    EXPECT_NEAR(field(t, "dec"), 22.5, 1e-6) << t;

    // Basic Encoder: the two counts the box gives (the default wiring, no exchange).
    RawClient encoder(encoder_port);
    encoder.send("Q");
    const std::string counts = encoder.read_until('\r');
    const std::string state = simulator.ask("state");
    int c1 = 0, c2 = 0, s1 = 0, s2 = 0;
    std::sscanf(counts.c_str(), "%d\t%d", &c1, &c2);
    std::sscanf(state.c_str(), "ok counts %d %d", &s1, &s2);
    EXPECT_EQ(c1, s1) << counts << " / " << state;
    EXPECT_EQ(c2, s2) << counts << " / " << state;
}

TEST_F(ConsoleGuidanceTest, WhatAClientCausesIsAMessageEventAndARepeatIsCounted) {
    RawClient lx200(lx200_port);
    // A sync is told on the console (the desktop shows it on its message line, no window).
    lx200.send(":Sr 16:41:41#:Sd +36*27:37#:CM#");
    EXPECT_TRUE(program->wait_for("{\"event\":\"message\",\"text\":\"A sync from 127.0.0.1"))
        << program->output();
    // The same site sent twenty times in one write: one message, then its count.
    std::string sites;
    for (int i = 0; i < 20; ++i)
        sites += ":St+52*00#";
    lx200.send(sites);
    EXPECT_TRUE(program->wait_for("it is not stored (the parameter \\\"LX200_Set_Site\\\" is No). (20 times)\"}"))
        << program->output();
    // Another site later is told again.
    lx200.send(":St+48*00#");
    EXPECT_TRUE(program->wait_for("the site's \\\"Lat\\\" 48d00'00.0"))
        << program->output();
}

TEST_F(ConsoleGuidanceTest, AtMostEightConnectionsFromOneAddressOnAPort) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<RawClient>(lx200_port));
        ASSERT_TRUE(clients.back()->connected());
    }
    EXPECT_TRUE(program->wait_for("\"lx200\":8")) << program->output();
    // The ninth is taken by the system and closed by the program at once, unanswered.
    RawClient ninth(lx200_port);
    ASSERT_TRUE(ninth.connected());
    ninth.LoopbackClient::send(":GR#"); // may fail: the program may have closed it already
    EXPECT_EQ(ninth.read_until('#'), "");
    // The eight still talk.
    clients.back()->send(":GR#");
    EXPECT_NE(clients.back()->read_until('#'), "");
}

TEST_F(ConsoleGuidanceTest, TenThousandLx200CommandsInOneWriteAreAllAnswered) {
    RawClient lx200(lx200_port);
    ASSERT_TRUE(lx200.connected());
    std::string flood;
    for (int i = 0; i < 10000; ++i)
        flood += ":GR#";
    // Written while the answers are read: the program reads on as they drain.
    bool sent = false;
    std::thread writer([&] { sent = lx200.LoopbackClient::send(flood); });
    int answers = 0;
    while (answers < 10000) {
        const std::string answer = lx200.read_until('#');
        if (answer.empty() || answer.back() != '#') break;
        ++answers;
    }
    writer.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(answers, 10000);
    // Still connected and answering.
    lx200.send(":GD#");
    EXPECT_NE(lx200.read_until('#'), "");
}

TEST_F(ConsoleGuidanceTest, AKeptModelAndOnePointRestoreThePointingAfterARestart) {
    {
        LineClient simulator(control_port);
        ASSERT_EQ(simulator.ask("mount tilt=1.2 toward=250 az_zero=150 alt_zero=179"), "ok");
        std::string list = command("align list", "{\"event\":\"alignment\"");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(list, m, std::regex("\"next\":\\[\"([^\"]+)\",\"([^\"]+)\""))) << list;
        for (const std::string& star : {std::string(m[1]), std::string(m[2])}) {
            const std::string t = command("target " + star, target_head(star));
            point_and_wait(simulator, field(t, "az"), field(t, "alt"));
            EXPECT_NE(command("align " + star, "{\"event\":\"alignment\"").find(star), std::string::npos);
        }
    }
    program->write_input("quit\n");
    ASSERT_EQ(program->finish(), 0) << program->output();

    // The next night: the same base, but the encoders start from other zeros.
    start_program();
    LineClient simulator(control_port);
    ASSERT_EQ(simulator.ask("mount tilt=1.2 toward=250 az_zero=95 alt_zero=172"), "ok");
    const std::string kept = command("align list", "{\"event\":\"alignment\"");
    EXPECT_NE(kept.find("\"points\":[]"), std::string::npos) << kept;
    EXPECT_NE(kept.find("\"model\":true"), std::string::npos) << kept;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(kept, m, std::regex("\"next\":\\[\"([^\"]+)\",\"([^\"]+)\""))) << kept;
    const std::string first = m[1], second = m[2];
    std::string t = command("target " + first, target_head(first));
    point_and_wait(simulator, field(t, "az"), field(t, "alt"));
    EXPECT_NE(command("align " + first, "{\"event\":\"alignment\"").find(first), std::string::npos);
    // One point, and another star is in the field again.
    t = command("target " + second, target_head(second));
    point_and_wait(simulator, field(t, "az"), field(t, "alt"));
    const std::string there = settled_target();
    EXPECT_LT(field(there, "distance"), 0.25) << there;
}

// An LX200 client's goto or sync that the program does not take is answered as refused:
// the goto with "1" alone (its reason on the message line), the sync with "Coordinates not matched: " and its
// reason; neither sets a target nor adds an alignment point. The same sync on a place in
// the sky is taken.
TEST_F(ConsoleGuidanceTest, RefusedLX200GotoAndSyncAreAnsweredAsRefused) {
    LineClient simulator(control_port);
    point_and_wait(simulator, 200, 40);
    const std::string position = last_event(answer_of("status"), "{\"event\":\"position\"");
    const double ra = field(position, "ra"), dec = field(position, "dec");
    // The place opposite the telescope's, 40 degrees below the horizon.
    const double below_ra = std::fmod(ra + 180, 360) / 15, below_dec = -dec;
    auto sexagesimal = [](double value, const char* first) {
        const long s = std::lround(std::fabs(value) * 3600);
        char text[32];
        std::snprintf(text, sizeof text, first, value < 0 ? "-" : "+", s / 3600, s / 60 % 60, s % 60);
        return std::string(text);
    };
    RawClient lx200(lx200_port);
    lx200.send(":Sr" + sexagesimal(below_ra, "%s%02ld:%02ld:%02ld").substr(1) + "#");
    EXPECT_EQ(lx200.read_until('1'), "1");
    lx200.send(":Sd" + sexagesimal(below_dec, "%s%02ld*%02ld:%02ld") + "#");
    EXPECT_EQ(lx200.read_until('1'), "1");
    // The goto's refusal is its code alone; the next answer follows it at once.
    lx200.send(":MS#");
    EXPECT_EQ(lx200.read_until('1'), "1");
    EXPECT_TRUE(program->wait_for("{\"event\":\"message\",\"text\":\"A goto from 127.0.0.1"))
        << program->output();
    lx200.send(":CM#");
    const std::string refused = lx200.read_until('#');
    EXPECT_EQ(refused.rfind("Coordinates not matched: ", 0), 0u) << refused;
    EXPECT_NE(refused.find("below the horizon"), std::string::npos) << refused;
    std::string list = command("align list", "{\"event\":\"alignment\"");
    EXPECT_NE(list.find("\"points\":[]"), std::string::npos) << list;
    const std::string status = answer_of("status");
    EXPECT_EQ(status.find("{\"event\":\"target\""), std::string::npos)
        << last_event(status, "{\"event\":\"target\"");

    // Where the telescope points: taken.
    lx200.send(":Sr" + sexagesimal(ra / 15, "%s%02ld:%02ld:%02ld").substr(1) + "#");
    EXPECT_EQ(lx200.read_until('1'), "1");
    lx200.send(":Sd" + sexagesimal(dec, "%s%02ld*%02ld:%02ld") + "#");
    EXPECT_EQ(lx200.read_until('1'), "1");
    lx200.send(":CM#");
    EXPECT_EQ(lx200.read_until('#'), "Coordinates     matched.        #");
    list = command("align list", "{\"event\":\"alignment\"");
    // Named by the coordinates sent, after the name of a catalogue object when one happens to
    // lie within 0.1 degree of them at this moment ("M 42, RA ...").
    const std::size_t name = list.find("\"points\":[{\"name\":\"");
    ASSERT_NE(name, std::string::npos) << list;
    EXPECT_NE(list.find("RA ", name), std::string::npos) << list;
    EXPECT_NE(list.find("(sync from 127.0.0.1)"), std::string::npos) << list;
}

// A box that goes (unplugged, or a Basic Encoder box that stops answering) is told, and so
// is its coming back, after which the position follows it again.
TEST_F(ConsoleGuidanceTest, ABoxThatGoesAndComesBackIsTold) {
    LineClient simulator(control_port);
    ASSERT_EQ(simulator.ask("unplug"), "ok");
    EXPECT_FALSE(next_event("{\"event\":\"box\",\"connected\":false").empty()) << program->unmatched_output();
    ASSERT_EQ(simulator.ask("plug"), "ok");
    EXPECT_FALSE(next_event("{\"event\":\"box\",\"connected\":true").empty()) << program->unmatched_output();
    point_and_wait(simulator, 210, 35);
    const auto [az, alt] = position_now();
    EXPECT_NEAR(az, 210, 0.05);
    EXPECT_NEAR(alt, 35, 0.05);
}

// The simulated box is reached as a real box of its kind is, through the box of that kind
// over the transport the simulator offers; only its name tells where it is: the simulated
// USB device's node, the pseudo-terminal, the TCP port. Unplugged, a Basic Encoder box is the
// same box, gone; the program's own box is searched for again (none until it is found).
TEST_F(ConsoleGuidanceTest, TheBoxInUseIsOfItsKindAndNamedByItsTransport) {
    const char* simulate = std::getenv("NEBRULO_TEST_SIMULATE");
    const std::string kind = simulate ? simulate : "usb";
    const std::string name_start = kind == "usb"            ? "usb /dev/hidraw-simulated-box"
                                   : kind == "basic-serial" ? "serial /dev/pts/"
                                                            : "tcp 127.0.0.1:";
    const std::string box = command("box", "{\"event\":\"encoder_box\"");
    EXPECT_NE(box.find("\"kind\":\"" + kind + "\",\"connected\":true,\"name\":\"" + name_start),
              std::string::npos)
        << box;
    // A Basic Encoder box has no configuration of its own to report.
    if (kind != "usb") {
        EXPECT_NE(box.find("\"configured\":false"), std::string::npos) << box;
    }
    LineClient simulator(control_port);
    ASSERT_EQ(simulator.ask("unplug"), "ok");
    ASSERT_FALSE(next_event("{\"event\":\"box\",\"connected\":false").empty()) << program->unmatched_output();
    const std::string gone = command("box", "{\"event\":\"encoder_box\"");
    const std::string gone_kind = kind == "usb" ? "none" : kind;
    EXPECT_NE(gone.find("\"kind\":\"" + gone_kind + "\",\"connected\":false"), std::string::npos) << gone;
    ASSERT_EQ(simulator.ask("plug"), "ok");
}

// "LX200_Serial": LX200 on a pseudo-terminal behind a stable link, as an app that only
// knows serial mounts opens it: the position in both precisions (the declination as
// sDD*MM:SS), a goto that sets the target; the link goes with the program.
TEST_F(ConsoleGuidanceTest, TheLX200SerialFaceAnswersBehindAStableLink) {
    program->write_input("quit\n");
    ASSERT_EQ(program->finish(), 0) << program->output();
    const fs::path ini = home / "config" / "OrvantaPushTo.ini";
    std::stringstream text;
    text << std::ifstream(ini).rdbuf();
    const fs::path link = home / ".local" / "share" / "nebrulo" / "lx200";
    const std::string config =
        std::regex_replace(text.str(), std::regex("LX200_Serial = [^\r\n]*"), "LX200_Serial = ~/.local/share/nebrulo/lx200");
    ASSERT_NE(config.find("LX200_Serial = ~/"), std::string::npos) << config;
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << config;
    start_program();
    ASSERT_TRUE(fs::is_symlink(link)) << link << "\n" << program->output();
    EXPECT_EQ(fs::read_symlink(link).string().rfind("/dev/pts/", 0), 0u) << fs::read_symlink(link);

    LineClient simulator(control_port);
    point_and_wait(simulator, 135, 50);
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    termios raw{};
    ASSERT_EQ(::tcgetattr(fd, &raw), 0);
    ::cfmakeraw(&raw);
    ::cfsetspeed(&raw, B9600);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &raw), 0);
    std::string pending;
    auto ask = [&](const std::string& command, char end) {
        EXPECT_EQ(::write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (pending.find(end) == std::string::npos && Clock::now() < give_up) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) pending.append(buffer, static_cast<size_t>(n));
        }
        const size_t at = pending.find(end);
        std::string answer = at == std::string::npos ? pending : pending.substr(0, at + 1);
        pending.erase(0, answer.size());
        return answer;
    };
    const std::string position = last_event(answer_of("status"), "{\"event\":\"position\"");
    EXPECT_TRUE(std::regex_match(ask(":GR#", '#'), std::regex(R"(\d\d:\d\d\.\d#)")));
    ASSERT_EQ(::write(fd, ":U#", 3), 3); // no answer: only the toggle
    const std::string ra = ask(":GR#", '#'), dec = ask(":GD#", '#');
    EXPECT_TRUE(std::regex_match(dec, std::regex(R"([+-]\d\d\*\d\d:\d\d#)"))) << dec;
    EXPECT_NEAR(lx200_degrees(ra, true), field(position, "ra"), 0.05) << ra;
    EXPECT_NEAR(lx200_degrees(dec, false), field(position, "dec"), 1.0 / 60) << dec;
    EXPECT_EQ(ask(":Sr 16:41:41#", '1'), "1");
    EXPECT_EQ(ask(":Sd +36*27:37#", '1'), "1");
    const std::string goto_answer = ask(":MS#", '0');
    if (goto_answer == "0") {
        const std::string t = next_event("{\"event\":\"target\",\"name\":\"RA 16h41m41.0s Dec 36d27'37.0\\\"\"");
        EXPECT_NEAR(field(t, "ra"), 250.4208, 0.001) << t;
    } else {
        EXPECT_EQ(goto_answer.front(), '1'); // below the horizon here and now: refused
    }
    ::close(fd);
    program->write_input("quit\n");
    ASSERT_EQ(program->finish(), 0) << program->output();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link stays after the program";
}

} // namespace
