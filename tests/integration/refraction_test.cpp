// The sky as the observer sees and names it, through the whole program. The air between
// the sky and the tube: the simulator's sky
// lifts every star by the refraction (its own model), the program aligns on two stars at
// 20 and 60 degrees and then finds a third at 15 degrees within two encoder steps. The
// stars are made for the moment of the test from directions on the sky, and followed
// with ERFA, the independent reference.

#include "console_fixture.h"

#include <erfa.h>
#include <erfam.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace console_test;

// The default site of the configuration: 52d24'54" N, 6d57'57" E, at the sea.
constexpr double LATITUDE_DEG = 52.0 + 24.0 / 60 + 54.0 / 3600;
constexpr double LONGITUDE_DEG = 6.0 + 57.0 / 60 + 57.0 / 3600;
// One encoder step of the simulated box (14 bits), degrees.
constexpr double STEP_DEG = 360.0 / 16384;

// UTC now as ERFA's two-part Julian date.
void utc_now(double& u1, double& u2) {
    const auto now = std::chrono::system_clock::now();
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    const std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
    std::tm c{};
    gmtime_r(&whole, &c);
    eraDtf2d("UTC", c.tm_year + 1900, c.tm_mon + 1, c.tm_mday, c.tm_hour, c.tm_min,
             c.tm_sec + (seconds - std::floor(seconds)), &u1, &u2);
}

// A star: its J2000 (ICRS) place, degrees.
struct Star {
    double ra_deg = 0, dec_deg = 0;
};

// The star that stands now at this refraction-free azimuth and altitude (degrees).
Star star_at(double az_deg, double alt_deg) {
    double u1 = 0, u2 = 0, rc = 0, dc = 0;
    utc_now(u1, u2);
    eraAtoc13("A", az_deg * ERFA_DD2R, (90 - alt_deg) * ERFA_DD2R, u1, u2, 0, LONGITUDE_DEG * ERFA_DD2R,
              LATITUDE_DEG * ERFA_DD2R, 0, 0, 0, 0, 10, 0.5, 0.55, &rc, &dc);
    return {rc / ERFA_DD2R, dc / ERFA_DD2R};
}

// Where a star is now, refraction-free (pressure 0: no air), degrees.
std::pair<double, double> direction_now(const Star& s) {
    double u1 = 0, u2 = 0, aob = 0, zob = 0, hob = 0, dob = 0, rob = 0, eo = 0;
    utc_now(u1, u2);
    eraAtco13(s.ra_deg * ERFA_DD2R, s.dec_deg * ERFA_DD2R, 0, 0, 0, 0, u1, u2, 0, LONGITUDE_DEG * ERFA_DD2R,
              LATITUDE_DEG * ERFA_DD2R, 0, 0, 0, 0, 10, 0.5, 0.55, &aob, &zob, &hob, &dob, &rob, &eo);
    return {aob / ERFA_DD2R, 90 - zob / ERFA_DD2R};
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

struct SkyConsoleTest : ConsoleFixture {
    SkyConsoleTest() : ConsoleFixture("refraction") {}
    // Starts the program (stopping the one before) with the refraction on ("Yes") or off ("No"),
    // on a new simulator.
    void start_program(const std::string& refraction) {
        if (program) program->stop(std::chrono::seconds(10));
        control_port = child_process::free_port();
        write_config("[location]\r\nRefraction = " + refraction + "\r\n");
        ConsoleFixture::start_program();
    }
    // Turns the simulated tube onto a star as the air shows it, and waits until the
    // program's position has followed.
    void point_at(LineClient& simulator, const Star& star) {
        const auto [az, alt] = direction_now(star);
        ASSERT_TRUE(simulate_and_wait(simulator, "sky " + number(az) + " " + number(alt)))
            << "the position did not follow the simulator to " << az << " " << alt;
    }
    // Aligns on two stars at 20 and 60 degrees and returns how far from a third, at 15
    // degrees, the guidance says the telescope is when the tube shows it (degrees).
    double third_star_miss() {
        LineClient simulator(control_port);
        EXPECT_TRUE(simulate_and_wait(simulator, "mount tilt=0.7 toward=70 az_zero=163 alt_zero=181"));
        EXPECT_NE(simulator.ask("mount").find("refraction=1"), std::string::npos); // on by default
        const Star low = star_at(110, 20), high = star_at(250, 60), third = star_at(170, 15);
        for (const Star& s : {low, high}) {
            point_at(simulator, s);
            const std::string a =
                command("align " + number(s.ra_deg) + " " + number(s.dec_deg), "{\"event\":\"alignment\"");
            EXPECT_NE(a.find("\"points\":[{"), std::string::npos) << a << program->output();
        }
        const std::string aligned = command("align list", "{\"event\":\"alignment\"");
        EXPECT_NE(aligned.find("\"model\":true"), std::string::npos) << aligned;
        EXPECT_FALSE(command("target " + number(third.ra_deg) + " " + number(third.dec_deg),
                             "{\"event\":\"target\",\"name\":\"RA ")
                         .empty());
        point_at(simulator, third);
        const std::string there = settled_target();
        const double miss = field(there, "distance");
        EXPECT_TRUE(std::isfinite(miss)) << there;
        EXPECT_NEAR(field(there, "alt"), 15, 0.5) << there;
        EXPECT_NE(there.find("\"low\":false"), std::string::npos) << there;
        return miss;
    }
};

TEST_F(SkyConsoleTest, TwoStarsAt20And60DegreesFindAThirdAt15WithinTwoEncoderSteps) {
    start_program("Yes");
    const double miss = third_star_miss();
    EXPECT_LE(miss, 2 * STEP_DEG) << "missed by " << miss * 3600 << " arcseconds";
    std::printf("refraction on: the third star missed by %.0f arcseconds\n", miss * 3600);
    // Without the refraction the model takes up an error that changes with the altitude.
    start_program("No");
    const double without = third_star_miss();
    std::printf("refraction off: the third star missed by %.0f arcseconds\n", without * 3600);
    EXPECT_GT(without, miss);
}

TEST_F(SkyConsoleTest, TargetTakesTheNamesPeopleSayAndTellsWhichObjectItTook) {
    start_program("Yes");
    const struct {
        const char* typed;
        const char* target; // the target event's name
        const char* told;   // in the message that says which object was taken
    } cases[] = {
        {"andromeda", "M31", "Target: M31 (Andromeda)"},
        {"alpha lyrae", "Vega", "Target: Vega (alp Lyr) for \\\"alpha lyrae\\\""},
        {"luna", "Moon", "Target: Moon (Luna)"},
        {"double cluster", "Double Cluster", "Target: Double Cluster"},
        {"andromeda gal", "M31", "Target: M31 (Andromeda Galaxy) for \\\"andromeda gal\\\""},
        {"\u03b2 Cyg", "Albireo", "Target: Albireo (bet1 Cyg)"},
        {"pluto", "Pluto", "Target: Pluto"},
    };
    for (const auto& c : cases) {
        const std::string told = command(std::string("target ") + c.typed, "{\"event\":\"message\"");
        EXPECT_NE(told.find(c.told), std::string::npos) << c.typed << ": " << told;
        const std::string t = next_event(std::string("{\"event\":\"target\",\"name\":\"") + c.target + "\"");
        EXPECT_FALSE(t.empty()) << c.typed << ": " << program->output().substr(program->output().size() - 2000);
    }
    // Any bytes: an error that names nothing, never a failure of the program.
    EXPECT_NE(command("target \xce\xb1\xce\xff", "{\"event\":\"error\"").find("No object"), std::string::npos);
    EXPECT_NE(command("target no such object", "{\"event\":\"error\"").find("No object"), std::string::npos);
    EXPECT_FALSE(command("search \xce\xb1 Ly", "{\"event\":\"matches\"").empty());
}

} // namespace
