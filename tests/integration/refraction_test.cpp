// The sky as the observer sees and names it, through the whole program. The air between
// the sky and the tube: the simulator's sky
// lifts every star by the refraction (its own model), the program aligns on two stars at
// 20 and 60 degrees and then finds a third at 15 degrees within two encoder steps. The
// stars are made for the moment of the test from directions on the sky, and followed
// with ERFA, the independent reference. The place the telescope server sends is that of the
// star the tube shows, and a target below 5 degrees is low, where the refraction is uncertain.

#include "console_fixture.h"

#include <erfa.h>
#include <erfam.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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

// The place of date (true equator and equinox, as the program sends it) of a fixed
// refraction-free direction now, degrees.
std::pair<double, double> place_of_date_now(double az_deg, double alt_deg) {
    double u1 = 0, u2 = 0, a1 = 0, a2 = 0, t1 = 0, t2 = 0, ri = 0, di = 0;
    utc_now(u1, u2);
    eraAtoi13("A", az_deg * ERFA_DD2R, (90 - alt_deg) * ERFA_DD2R, u1, u2, 0, LONGITUDE_DEG * ERFA_DD2R,
              LATITUDE_DEG * ERFA_DD2R, 0, 0, 0, 0, 10, 0.5, 0.55, &ri, &di);
    eraUtctai(u1, u2, &a1, &a2);
    eraTaitt(a1, a2, &t1, &t2);
    return {eraAnp(ri - eraEo06a(t1, t2)) / ERFA_DD2R, di / ERFA_DD2R};
}

// The angle between two places, degrees.
double apart_deg(double ra1, double dec1, double ra2, double dec2) {
    return eraSeps(ra1 * ERFA_DD2R, dec1 * ERFA_DD2R, ra2 * ERFA_DD2R, dec2 * ERFA_DD2R) / ERFA_DD2R;
}

// The first position message of a new Stellarium client of the program's telescope
// server (24 bytes: length, type, time, RA, Dec, status), degrees; NAN when none came.
std::pair<double, double> stellarium_position(int port) {
    const int fd = child_process::connect_loopback(port);
    std::string got;
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (fd >= 0 && got.size() < 24 && Clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[24];
        const ssize_t n = ::recv(fd, buffer, 24 - got.size(), 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    if (got.size() < 24 || got[0] != 0x18 || got[1] != 0) return {NAN, NAN};
    auto word = [&](size_t at) {
        uint32_t w = 0;
        for (int i = 3; i >= 0; --i)
            w = w << 8 | static_cast<uint8_t>(got[at + i]);
        return w;
    };
    return {word(12) / 4294967296.0 * 360, static_cast<int32_t>(word(16)) / 1073741824.0 * 90};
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

// A planetarium draws the telescope on the star the observer sees: the tube on a star
// 7 degrees up, where the air lifts it by some 7 arcminutes, and the place the telescope
// server sends is that star's place of date; without the program's refraction it is the
// lifted image's.
TEST_F(SkyConsoleTest, ThePlaceSentToPlanetariumsIsTheStarTheTubeShows) {
    constexpr double AZ_DEG = 200, ALT_DEG = 7;
    double missed[2] = {NAN, NAN};
    for (const bool refraction : {true, false}) {
        start_program(refraction ? "Yes" : "No");
        LineClient simulator(control_port);
        ASSERT_TRUE(simulate_and_wait(simulator, "sky " + number(AZ_DEG) + " " + number(ALT_DEG)));
        EXPECT_NE(simulator.ask("state").find("sky_alt 7.0"), std::string::npos) << simulator.ask("state");
        const auto [ra, dec] = stellarium_position(stellarium_port);
        const auto [star_ra, star_dec] = place_of_date_now(AZ_DEG, ALT_DEG);
        ASSERT_TRUE(std::isfinite(ra) && std::isfinite(dec)) << "no position message";
        missed[refraction ? 0 : 1] = apart_deg(ra, dec, star_ra, star_dec);
    }
    std::printf("the telescope drawn %.0f arcseconds from the star (refraction off: %.0f)\n",
                missed[0] * 3600, missed[1] * 3600);
    EXPECT_LE(missed[0], 2 * STEP_DEG) << "missed by " << missed[0] * 3600 << " arcseconds";
    EXPECT_GT(missed[1], 4 * STEP_DEG) << "refraction off: missed by " << missed[1] * 3600 << " arcseconds";
}

// Below 5 degrees the guidance says that the refraction is uncertain; the target is
// where the air shows it, lifted by some 14 arcminutes at 3 degrees.
TEST_F(SkyConsoleTest, ATargetBelowFiveDegreesIsLowWhereTheRefractionIsUncertain) {
    start_program("Yes");
    for (const double alt_deg : {3.0, 6.0}) {
        const Star s = star_at(150, alt_deg);
        const std::string t = command("target " + number(s.ra_deg) + " " + number(s.dec_deg),
                                      "{\"event\":\"target\",\"name\":\"RA ");
        const double lifted = (field(t, "alt") - alt_deg) * 60;
        if (alt_deg < 5) {
            EXPECT_NE(t.find("\"low\":true"), std::string::npos) << t;
            EXPECT_NEAR(lifted, 14, 2) << t;
        } else {
            EXPECT_NE(t.find("\"low\":false"), std::string::npos) << t;
            EXPECT_NEAR(lifted, 8, 1.5) << t;
        }
    }
}

// A catalogue star is where its proper motion has taken it since the catalogue's epoch: 61 Cyg
// (HR 8085, 5.2 arcseconds a year) within an arcsecond of ERFA's place of date with the list's
// motions and parallax, some 140 arcseconds from where it stood in 2000.
TEST_F(SkyConsoleTest, ACatalogueStarIsWhereItsProperMotionHasTakenIt) {
    start_program("Yes");
    const double ra = (21 + 6 / 60.0 + 54.7 / 3600) * 15 * ERFA_DD2R,
                 dec = (38 + 44 / 60.0 + 44.9 / 3600) * ERFA_DD2R;
    const double pm_ra_cosdec = 4.136, pm_dec = 3.203, parallax = 0.292; // arcseconds (a year)
    const std::string t = command("target HR 8085", "{\"event\":\"target\",\"name\":\"61 Cyg\"");
    ASSERT_FALSE(t.empty()) << program->output();
    double u1 = 0, u2 = 0, a1 = 0, a2 = 0, t1 = 0, t2 = 0, ri = 0, di = 0, eo = 0, still_ra = 0,
           still_dec = 0;
    utc_now(u1, u2);
    eraUtctai(u1, u2, &a1, &a2);
    eraTaitt(a1, a2, &t1, &t2);
    eraAtci13(ra, dec, pm_ra_cosdec / std::cos(dec) / ERFA_DR2AS, pm_dec / ERFA_DR2AS, parallax, 0, t1, t2,
              &ri, &di, &eo);
    eraAtci13(ra, dec, 0, 0, 0, 0, t1, t2, &still_ra, &still_dec, &eo);
    const double moving =
        apart_deg(field(t, "ra"), field(t, "dec"), eraAnp(ri - eo) / ERFA_DD2R, di / ERFA_DD2R);
    const double still =
        apart_deg(field(t, "ra"), field(t, "dec"), eraAnp(still_ra - eo) / ERFA_DD2R, still_dec / ERFA_DD2R);
    std::printf("61 Cyg %.2f arcseconds from its place with proper motion, %.0f from it without\n",
                moving * 3600, still * 3600);
    EXPECT_LT(moving * 3600, 1) << t;
    EXPECT_GT(still * 3600, 100) << t;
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
        EXPECT_FALSE(t.empty()) << c.typed << ": "
                                << program->output().substr(program->output().size() - 2000);
    }
    // Any bytes: an error that names nothing, never a failure of the program.
    EXPECT_NE(command("target \xce\xb1\xce\xff", "{\"event\":\"error\"").find("No object"),
              std::string::npos);
    EXPECT_NE(command("target no such object", "{\"event\":\"error\"").find("No object"), std::string::npos);
    EXPECT_FALSE(command("search \xce\xb1 Ly", "{\"event\":\"matches\"").empty());
}

} // namespace
