#include "sky/places.h"

#include "../astro/fake_clock.h"
#include "astro/convert.h"
#include "astro/planets.h"
#include "erfa_reference.h"
#include "platform/platform.h"
#include "support/portable.h"

#include <erfa.h>
#include <erfam.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

using namespace std::chrono;

namespace {

constexpr double arcseconds_per_radian = 206264.80624709636;

sky::UtcTime at(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute};
}

std::string text(sky::UtcTime t) {
    const platform::CivilTime c = platform::to_utc_civil(t);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute);
    return buffer;
}

// ---- ERFA's values, the reference ------------------------------------------------------

using erfa_reference::erfa_tt;
using erfa_reference::erfa_utc;

// Apparent place of date of a direction that is corrected for light time (ICRS axes):
// aberration by the Earth's barycentric velocity, then IAU 2006/2000A precession-nutation.
void erfa_apparent(const double p[3], double tt1, double tt2, double& ra, double& dec) {
    double pvh[2][3], pvb[2][3], unit[3], velocity[3], aberrated[3], of_date[3], rnpb[3][3], r = 0;
    eraEpv00(tt1, tt2, pvh, pvb);
    eraPn(const_cast<double*>(p), &r, unit);
    double v2 = 0;
    for (int k = 0; k < 3; ++k) {
        velocity[k] = pvb[1][k] / ERFA_DC;
        v2 += velocity[k] * velocity[k];
    }
    eraAb(unit, velocity, eraPm(pvh[0]), std::sqrt(1 - v2), aberrated);
    eraPnm06a(tt1, tt2, rnpb);
    eraRxp(rnpb, aberrated, of_date);
    eraC2s(of_date, &ra, &dec);
}

void erfa_sun(sky::UtcTime t, double& ra, double& dec) {
    double tt1 = 0, tt2 = 0, pvh[2][3], pvb[2][3], sun[3];
    erfa_tt(t, tt1, tt2);
    eraEpv00(tt1, tt2, pvh, pvb);
    for (int k = 0; k < 3; ++k)
        sun[k] = -pvh[0][k];
    erfa_apparent(sun, tt1, tt2, ra, dec);
}

void erfa_planet(int number, sky::UtcTime t, double& ra, double& dec) {
    double tt1 = 0, tt2 = 0, pvh[2][3], pvb[2][3], geocentric[3] = {0, 0, 0}, light_days = 0;
    erfa_tt(t, tt1, tt2);
    eraEpv00(tt1, tt2, pvh, pvb);
    for (int pass = 0; pass < 3; ++pass) {
        double pv[2][3];
        eraPlan94(tt1, tt2 - light_days, number, pv);
        for (int k = 0; k < 3; ++k)
            geocentric[k] = pv[0][k] - pvh[0][k];
        light_days = eraPm(geocentric) / ERFA_DC;
    }
    erfa_apparent(geocentric, tt1, tt2, ra, dec);
}

// The Moon seen from a site at sea level (radians), true equator and equinox of date.
void erfa_moon(sky::UtcTime t, double longitude, double latitude, double& ra, double& dec) {
    double tt1 = 0, tt2 = 0, u1 = 0, u2 = 0, pv[2][3], rnpb[3][3], p[3], site[3];
    erfa_tt(t, tt1, tt2);
    erfa_utc(t, u1, u2);
    eraMoon98(tt1, tt2, pv);
    eraPnm06a(tt1, tt2, rnpb);
    eraRxp(rnpb, pv[0], p);
    eraGd2gc(1, longitude, latitude, 0, site);
    const double gast = eraGst06(u1, u2, tt1, tt2, rnpb);
    p[0] -= (std::cos(gast) * site[0] - std::sin(gast) * site[1]) / ERFA_DAU;
    p[1] -= (std::sin(gast) * site[0] + std::cos(gast) * site[1]) / ERFA_DAU;
    p[2] -= site[2] / ERFA_DAU;
    eraC2s(p, &ra, &dec);
}

// Distance on the sky between a place of ours (arcseconds) and a reference (radians),
// arcseconds.
double separation(double ra, double dec, double ra_ref, double dec_ref) {
    return eraSeps(ra / arcseconds_per_radian, dec / arcseconds_per_radian, ra_ref, dec_ref) *
           arcseconds_per_radian;
}

void expect_in_range(const sky::Place& p, const std::string& what) {
    EXPECT_GE(p.ra, 0) << what;
    EXPECT_LT(p.ra, 1296000) << what;
    EXPECT_LE(std::fabs(p.dec), 324000) << what;
}

// Instants over 2000-2050 at the turning points of the year and in between.
const sky::UtcTime instants[] = {
    at(2000, 1, 1, 12),   at(2003, 8, 27, 10, 51), at(2012, 6, 20, 23, 9), at(2024, 3, 20, 3, 6),
    at(2026, 12, 30, 18), at(2037, 9, 22, 13, 13), at(2045, 12, 21, 4),    at(2050, 12, 31, 23, 59),
};

// A program folder holding the element file (the shipped one unless a test writes its own).
class ElementFileTest : public ::testing::Test {
  protected:
    std::string folder;
    void SetUp() override {
        folder = test_support::make_temp_folder("nebrulo-places-");
        ASSERT_FALSE(folder.empty());
        platform::set_executable_path(folder + "/nebrulo");
        platform::set_message_box_handler([](const std::string&, const std::string&, platform::Buttons) {});
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        platform::set_executable_path("");
        platform::set_message_box_handler(nullptr);
    }
    std::string file() const { return folder + "/" + planets_detail::element_file_name; }
    void write(const std::string& contents) const {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out << contents;
    }
    void write_shipped() const {
        std::ifstream in(std::string(NEBRULO_DATA_DIR) + "/p_elem_t2.txt", std::ios::binary);
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }
};

} // namespace

// ---- Time scales ---------------------------------------------------------------------

TEST(TimeScales, JulianDatesAndLeapSeconds) {
    EXPECT_DOUBLE_EQ(sky::julian_date_utc(at(2000, 1, 1, 12)), 2451545.0);
    EXPECT_DOUBLE_EQ(sky::julian_date_utc(at(1970, 1, 1)), 2440587.5);
    // TAI - UTC against ERFA's table: on both sides of every leap second, and the ends.
    struct Case {
        sky::UtcTime t;
    } cases[] = {
        {at(1972, 1, 1)},       {at(1972, 6, 30, 23, 59)},  {at(1972, 7, 1)}, {at(1981, 6, 30, 12)},
        {at(1981, 7, 1, 0, 1)}, {at(1998, 12, 31, 23, 59)}, {at(1999, 1, 1)}, {at(2005, 12, 31, 23, 59)},
        {at(2006, 1, 1)},       {at(2016, 12, 31, 23, 59)}, {at(2017, 1, 1)}, {at(2026, 12, 30)},
    };
    for (const Case& c : cases) {
        const platform::CivilTime civil = platform::to_utc_civil(c.t);
        double reference = 0;
        eraDat(civil.year, civil.month, civil.day, (civil.hour * 60 + civil.minute) / 1440.0, &reference);
        EXPECT_EQ(sky::tai_minus_utc(sky::julian_date_utc(c.t)), reference) << text(c.t);
    }
    EXPECT_EQ(sky::tai_minus_utc(sky::julian_date_utc(at(1965, 1, 1))), 10);
    EXPECT_EQ(sky::tai_minus_utc(sky::julian_date_utc(at(2050, 6, 1))), 37);
    // TT = UTC + 37 s + 32.184 s today.
    EXPECT_NEAR((sky::julian_date_tt(at(2024, 1, 1)) - sky::julian_date_utc(at(2024, 1, 1))) * 86400, 69.184,
                1e-4);
}

// ---- Stars -------------------------------------------------------------------------------

TEST(StarPlaces, WithinAnArcsecondOfErfa) {
    // J2000 places in degrees: Vega, Polaris (near the pole, where right ascension moves
    // fastest), Sirius, a point on the equinox, one near the south pole, and one at 23h59m.
    struct Star {
        const char* name;
        double ra_deg, dec_deg;
    } stars[] = {
        {"Vega", 279.23473, 38.78369},
        {"Polaris", 37.95456, 89.26411},
        {"Sirius", 101.28715, -16.71612},
        {"equinox", 0, 0},
        {"south", 200, -88.5},
        {"late", 359.99, 10},
    };
    for (const sky::UtcTime t : instants) {
        double tt1 = 0, tt2 = 0;
        erfa_tt(t, tt1, tt2);
        for (const Star& s : stars) {
            const double ra = s.ra_deg * ERFA_DD2R, dec = s.dec_deg * ERFA_DD2R;
            double ri = 0, di = 0, eo = 0;
            eraAtci13(ra, dec, 0, 0, 0, 0, tt1, tt2, &ri, &di, &eo);
            const sky::Place p = sky::place_of_date(s.ra_deg * 3600, s.dec_deg * 3600, t);
            const std::string what = std::string(s.name) + " " + text(t);
            expect_in_range(p, what);
            // Within a few degrees of the Sun ERFA bends the light by more than an
            // arcsecond; the place of date does not.
            double sun_ra = 0, sun_dec = 0;
            erfa_sun(t, sun_ra, sun_dec);
            const double limit = eraSeps(eraAnp(ri - eo), di, sun_ra, sun_dec) > 10 * ERFA_DD2R ? 1.0 : 20.0;
            EXPECT_LT(separation(p.ra, p.dec, eraAnp(ri - eo), di), limit) << what;
            // Of date is not J2000: by 2050 precession alone moves a star by some 0.7 degrees.
            if (t > at(2040, 1, 1) && std::fabs(s.dec_deg) < 80) {
                EXPECT_GT(separation(p.ra, p.dec, ra, dec), 600) << what;
            }
        }
    }
}

TEST(StarPlaces, AberrationAndNutationAreApplied) {
    // Against ERFA without aberration, and without nutation, the place of date misses by
    // far more than its own error: each step is really there. Near the ecliptic pole the
    // annual aberration is about 20 arcseconds all year.
    const sky::UtcTime t = at(2029, 9, 15, 5);
    double tt1 = 0, tt2 = 0;
    erfa_tt(t, tt1, tt2);
    const double ra = 270 * ERFA_DD2R, dec = 66.56 * ERFA_DD2R;
    const sky::Place p = sky::place_of_date(270 * 3600.0, 66.56 * 3600, t);
    double unit[3], rnpb[3][3], with_nutation[3];
    eraS2c(ra, dec, unit);
    eraPnm06a(tt1, tt2, rnpb);
    eraRxp(rnpb, unit, with_nutation);
    double ra_ref = 0, dec_ref = 0;
    eraC2s(with_nutation, &ra_ref, &dec_ref);
    EXPECT_GT(separation(p.ra, p.dec, ra_ref, dec_ref), 15) << "no aberration";
    double ri = 0, di = 0, eo = 0;
    eraAtci13(ra, dec, 0, 0, 0, 0, tt1, tt2, &ri, &di, &eo);
    EXPECT_LT(separation(p.ra, p.dec, eraAnp(ri - eo), di), 1.0);
    // Without nutation (the mean equator and equinox of date) a star on the ecliptic at
    // 6h is some 15 arcseconds off in 2029, when the nutation in longitude is near its most.
    const sky::Place q = sky::place_of_date(90 * 3600.0, 23.44 * 3600, t);
    eraAtci13(90 * ERFA_DD2R, 23.44 * ERFA_DD2R, 0, 0, 0, 0, tt1, tt2, &ri, &di, &eo);
    const double ra_true = eraAnp(ri - eo), dec_true = di;
    double aberrated_mean[3];
    eraS2c(ra_true, dec_true, unit);
    double nutation_matrix[3][3], inverse[3][3];
    eraNum06a(tt1, tt2, nutation_matrix);
    eraTr(nutation_matrix, inverse);
    eraRxp(inverse, unit, aberrated_mean);
    double ra_mean = 0, dec_mean = 0;
    eraC2s(aberrated_mean, &ra_mean, &dec_mean);
    EXPECT_LT(separation(q.ra, q.dec, ra_true, dec_true), 1.0);
    EXPECT_GT(separation(q.ra, q.dec, ra_mean, dec_mean), 10);
}

// ---- The Sun ---------------------------------------------------------------------------------

TEST_F(ElementFileTest, SunUnderTheFakeClockWithinAnArcminuteOfErfa) {
    // The Sun as the control loop asks for it, at the fake clock's UTC: a Sun half a year
    // off, on the J2000 equinox (20 arcminutes off by now), or with its right ascension
    // divided by 15 misses by far more than the arcminute allowed.
    write_shipped();
    ScopedFakeClock fake;
    for (const sky::UtcTime t : instants) {
        fake.clock.utc = t;
        double ra = -1, dec = -1, ra_ref = 0, dec_ref = 0;
        std::string error;
        ASSERT_TRUE(sky::sun_of_date(platform::utc_now(), ra, dec, error)) << error;
        erfa_sun(t, ra_ref, dec_ref);
        EXPECT_GE(ra, 0) << text(t);
        EXPECT_LT(ra, 1296000) << text(t);
        EXPECT_LT(separation(ra, dec, ra_ref, dec_ref), 60) << text(t);
    }
}

TEST_F(ElementFileTest, SunWarningOffWhenTheElementFileFails) {
    // Each file -> a failure naming the file and the reason; the outputs keep their values,
    // never 0h, 0 degrees.
    const std::string rates = "rates 0.00000562 -0.00004392 -46.608048 129597740.819316 1163.785104 0.0\n";
    struct Case {
        const char* what;
        const char* contents; // nullptr: no file
        const char* reason;
    } cases[] = {
        {"no file", nullptr, " is missing"},
        {"empty", "", " is damaged: it has no Earth entry"},
        {"comma decimal", "Earth 1,00000261 0.01671123 -0.00001531 100.46457166 102.93768193 0.0\n",
         " is damaged: "},
        {"tab", "Earth 1.00000261\t0.01671123 -0.00001531 100.46457166 102.93768193 0.0\n", " is damaged: "},
        {"truncated", "Earth 1.00000261 0.01671123 -0.000", " is damaged: "},
        {"empty Earth entry", "Earth\n\n", " is damaged: "},
        {"no Earth, only Mars",
         "Mars 1.52371034 0.09339410 1.84969142 -4.55343205 -23.94362959 49.55953891\n",
         " is damaged: it has no Earth entry"},
    };
    for (const Case& c : cases) {
        std::remove(file().c_str());
        if (c.contents) write(std::string(c.contents) + (std::string(c.contents).empty() ? "" : rates));
        double ra = 123, dec = 456;
        std::string error;
        EXPECT_FALSE(sky::sun_of_date(at(2025, 5, 5), ra, dec, error)) << c.what;
        EXPECT_EQ(error.rfind("Sun warning OFF: " + file() + c.reason, 0), 0u) << c.what << ": " << error;
        EXPECT_EQ(ra, 123) << c.what;
        EXPECT_EQ(dec, 456) << c.what;
        // The planets come from ERFA's theory: they do not need the element file.
        double distance = 0;
        EXPECT_TRUE(sky::planet_of_date("Mars", at(2025, 5, 5), ra, dec, distance, error)) << c.what;
        // Nor does the Sun that ERFA gives.
        const sky::Place sun = sky::erfa_sun_of_date(at(2025, 5, 5));
        EXPECT_NEAR(sun.ra / 3600, 42.5, 1.0) << c.what; // early May: about 2h50m
    }
}

// ---- Planets ---------------------------------------------------------------------------------

TEST_F(ElementFileTest, PlanetsAgainstErfa) {
    // ERFA's planetary theory with light time and aberration: the reference here leaves
    // out only the light deflection by the Sun (under an arcsecond beyond a few degrees
    // from it). A planet without light time would be off by up to 30 arcseconds (Mars).
    struct Planet {
        const char* name;
        int number;
        double bound_arcmin;
    } planets[] = {{"Mercury", 1, 0.05}, {"Venus", 2, 0.05},  {"Mars", 4, 0.05},   {"Jupiter", 5, 0.05},
                   {"Saturn", 6, 0.05}, {"Uranus", 7, 0.05}, {"Neptune", 8, 0.05}};
    for (const sky::UtcTime t : instants) {
        for (const Planet& p : planets) {
            double ra = 0, dec = 0, distance = 0, ra_ref = 0, dec_ref = 0;
            std::string error;
            ASSERT_TRUE(sky::planet_of_date(p.name, t, ra, dec, distance, error)) << error;
            erfa_planet(p.number, t, ra_ref, dec_ref);
            EXPECT_LT(separation(ra, dec, ra_ref, dec_ref) / 60, p.bound_arcmin) << p.name << " " << text(t);
            EXPECT_GT(distance, 0.2) << p.name;
        }
    }
    // Names in any letter case; the Sun, the Earth, Pluto and strangers are no planets.
    double ra = 0, dec = 0, distance = 0;
    std::string error;
    EXPECT_TRUE(sky::planet_of_date("jUpItEr", instants[0], ra, dec, distance, error));
    for (const char* name : {"Sun", "Earth", "Moon", "", "Vulcan"}) {
        ra = 7;
        EXPECT_FALSE(sky::planet_of_date(name, instants[0], ra, dec, distance, error)) << name;
        EXPECT_NE(error.find("is not a planet"), std::string::npos) << error;
        EXPECT_EQ(ra, 7) << name;
    }
}

TEST_F(ElementFileTest, PlutoFromTheElementFile) {
    // Pluto stays on the element file: without an entry it cannot be computed, and says so;
    // with the shipped file it is where ERFA's own mean-element reference puts it roughly.
    write("Earth 1.00000261 0.01671123 -0.00001531 100.46457166 102.93768193 0.0\n"
          "rates 0.00000562 -0.00004392 -46.608048 129597740.819316 1163.785104 0.0\n");
    double ra = 5, dec = 6, distance = 7;
    std::string error;
    EXPECT_FALSE(sky::planet_of_date("Pluto", instants[1], ra, dec, distance, error));
    EXPECT_EQ(error, file() + " has no usable entry for Pluto");
    EXPECT_EQ(ra + dec + distance, 18);
    std::remove(file().c_str());
    EXPECT_FALSE(sky::planet_of_date("pluto", instants[1], ra, dec, distance, error));
    EXPECT_EQ(error, planets_detail::expected_element_file_path() + " is missing");
    write_shipped();
    // 2003-08-27: Pluto near 17h08m, -13.7 degrees, 30.4 AU away (libnova's theory).
    ASSERT_TRUE(sky::planet_of_date("Pluto", instants[1], ra, dec, distance, error)) << error;
    EXPECT_NEAR(ra / 3600, 257.1, 0.3);
    EXPECT_NEAR(dec / 3600, -13.7, 0.3);
    EXPECT_NEAR(distance, 30.44, 0.1);
    // The planets and the Sun are still there.
    EXPECT_TRUE(sky::planet_of_date("Mars", instants[1], ra, dec, distance, error)) << error;
    EXPECT_TRUE(sky::sun_of_date(instants[1], ra, dec, error)) << error;
}

// ---- The Moon ----------------------------------------------------------------------------------

TEST(Moon, TopocentricWithinTwoArcsecondsOfErfa) {
    // The reference leaves out the light time (1.3 seconds, under an arcsecond of the Moon's motion).
    struct Site {
        const char* name;
        double latitude_deg, longitude_deg;
    } sites[] = {{"Wexford", 52.415, -6.96},
                 {"Mauna Kea", 19.82, -155.47},
                 {"Sydney", -33.86, 151.21},
                 {"equator", 0, 0},
                 {"north", 78.2, 15.6}};
    int far_from_the_centre = 0;
    for (const sky::UtcTime start : instants) {
        // Through a day, so that the Moon rises and sets at each site.
        for (int hour = 0; hour < 24; hour += 5) {
            const sky::UtcTime t = start + hours{hour};
            const sky::Place centre = sky::moon_geocentric_of_date(t);
            for (const Site& s : sites) {
                double distance_km = 0, ra_ref = 0, dec_ref = 0;
                const sky::Place p =
                    sky::moon_of_date(t, s.latitude_deg * 3600, s.longitude_deg * 3600, &distance_km);
                erfa_moon(t, s.longitude_deg * ERFA_DD2R, s.latitude_deg * ERFA_DD2R, ra_ref, dec_ref);
                const std::string what = std::string(s.name) + " " + text(t);
                expect_in_range(p, what);
                EXPECT_LT(separation(p.ra, p.dec, ra_ref, dec_ref), 2) << what;
                EXPECT_GT(distance_km, 345000) << what; // perigee less the Earth's radius
                EXPECT_LT(distance_km, 414000) << what; // apogee and the Earth's radius
                // The parallax is there: up to about a degree from the geocentric place.
                const double parallax = separation(p.ra, p.dec, centre.ra / arcseconds_per_radian,
                                                   centre.dec / arcseconds_per_radian);
                EXPECT_LT(parallax, 3700) << what;
                if (parallax > 1800) ++far_from_the_centre;
            }
        }
    }
    EXPECT_GT(far_from_the_centre, 20); // a low Moon is shifted by more than half a degree
}

// ---- The Sun without the element file --------------------------------------------------------

TEST(ErfaSun, WithinATenthOfAnArcsecondOfErfaAndWithoutAFile) {
    for (const sky::UtcTime t : instants) {
        double ra_ref = 0, dec_ref = 0, distance = 0;
        erfa_sun(t, ra_ref, dec_ref);
        const sky::Place sun = sky::erfa_sun_of_date(t, &distance);
        expect_in_range(sun, text(t));
        EXPECT_LT(separation(sun.ra, sun.dec, ra_ref, dec_ref), 0.1) << text(t);
        EXPECT_GT(distance, 0.98) << text(t);
        EXPECT_LT(distance, 1.02) << text(t);
    }
}

// ---- Proper motion and sidereal time ---------------------------------------------------------

TEST(StarPlaces, ProperMotionAndParallaxFromTheCatalogueEpoch) {
    // 61 Cyg, Arcturus and alpha Centauri (their catalogue motions and parallaxes): with
    // the motion within a tenth of an arcsecond of ERFA's, without it far off by 2049.
    struct Star {
        const char* name;
        double ra_deg, dec_deg, pm_ra_cosdec, pm_dec, parallax;
        double off_by_2049; // arcseconds without proper motion, at least
    } stars[] = {
        {"61 Cyg", 316.72467, 38.74942, 4.107, 3.143, 0.287, 240},
        {"Arcturus", 213.91530, 19.18241, -1.093, -1.998, 0.090, 100},
        {"alpha Centauri", 219.90085, -60.83562, -3.608, 0.686, 0.751, 170},
    };
    const sky::UtcTime t = at(2049, 6, 1);
    double tt1 = 0, tt2 = 0;
    erfa_tt(t, tt1, tt2);
    for (const Star& s : stars) {
        const double dec = s.dec_deg * ERFA_DD2R;
        double ri = 0, di = 0, eo = 0;
        eraAtci13(s.ra_deg * ERFA_DD2R, dec, s.pm_ra_cosdec / std::cos(dec) / arcseconds_per_radian,
                  s.pm_dec / arcseconds_per_radian, s.parallax, 0, tt1, tt2, &ri, &di, &eo);
        const sky::Place moving =
            sky::place_of_date({s.ra_deg * 3600, s.dec_deg * 3600, s.pm_ra_cosdec, s.pm_dec, s.parallax}, t);
        const sky::Place still = sky::place_of_date(s.ra_deg * 3600, s.dec_deg * 3600, t);
        EXPECT_LT(separation(moving.ra, moving.dec, eraAnp(ri - eo), di), 0.1) << s.name;
        EXPECT_GT(separation(still.ra, still.dec, eraAnp(ri - eo), di), s.off_by_2049) << s.name;
    }
    // At the pole itself, and with motions that are no numbers: a place, never NaN.
    const sky::Place pole = sky::place_of_date({0, 324000, 1, 1, NAN}, t);
    EXPECT_TRUE(std::isfinite(pole.ra) && std::isfinite(pole.dec));
    const sky::Place nan_motion = sky::place_of_date({1000, 1000, NAN, NAN, -1}, t);
    EXPECT_TRUE(std::isfinite(nan_motion.ra) && std::isfinite(nan_motion.dec));
}

TEST(SiderealTime, ApparentAgainstErfaAndNotTheMeanOne) {
    for (const sky::UtcTime t : instants) {
        double tt1 = 0, tt2 = 0, u1 = 0, u2 = 0;
        erfa_tt(t, tt1, tt2);
        erfa_utc(t, u1, u2);
        const double longitude = -6.96 * 3600;
        const double reference = eraAnp(eraGst06a(u1, u2, tt1, tt2) + longitude / arcseconds_per_radian);
        const double ours = sky::local_apparent_sidereal_time(longitude, t);
        EXPECT_GE(ours, 0);
        EXPECT_LT(ours, 1296000);
        double difference = std::remainder(ours - reference * arcseconds_per_radian, 1296000);
        EXPECT_LT(std::fabs(difference), 0.01) << text(t);
        // The equation of the equinoxes: apparent and mean differ by up to 17 arcseconds.
        const double mean = eraAnp(eraGmst06(u1, u2, tt1, tt2) + longitude / arcseconds_per_radian);
        const double eqeq = std::remainder(reference - mean, 2 * std::numbers::pi) * arcseconds_per_radian;
        difference = std::remainder(ours - mean * arcseconds_per_radian, 1296000);
        EXPECT_NEAR(difference, eqeq, 0.01) << text(t);
    }
}

// ---- Refraction and observed places ------------------------------------------------------------

TEST(Refraction, ErfasModelAboveFifteenDegreesAndHeldBelowTheHorizon) {
    const sky::Atmosphere airs[] = {{true, 0, 10, 1013.25}, {true, 3000, -20, 700}, {true, -400, 40, 1060}};
    for (const sky::Atmosphere& air : airs) {
        double a = 0, b = 0;
        eraRefco(air.pressure_hpa, air.temperature_c, 0.5, 0.55, &a, &b);
        for (double h = 15; h <= 90; h += 2.5) {
            const double t = std::tan((90 - h) * ERFA_DD2R);
            const double model = (a * t + b * t * t * t) * arcseconds_per_radian;
            EXPECT_NEAR(sky::refraction(h * 3600, air), model, 0.01) << h;
        }
        // Continuous at 15 degrees, growing towards the horizon, held below it.
        EXPECT_NEAR(sky::refraction(14.999 * 3600, air), sky::refraction(15 * 3600, air), 0.1);
        double last = 0;
        for (double h = 90; h >= 0; h -= 0.5) {
            const double r = sky::refraction(h * 3600, air);
            EXPECT_GE(r, last) << h;
            last = r;
        }
        EXPECT_EQ(sky::refraction(-3 * 3600, air), sky::refraction(0, air));
        EXPECT_EQ(sky::refraction(-90 * 3600, air), sky::refraction(0, air));
    }
    // At sea level and 10 degrees C: 2.6' at 20 degrees, 5.3' at 10, some 34' at the horizon.
    const sky::Atmosphere sea;
    EXPECT_NEAR(sky::refraction(20 * 3600, sea) / 60, 2.64, 0.05);
    EXPECT_NEAR(sky::refraction(10 * 3600, sea) / 60, 5.3, 0.2);
    EXPECT_NEAR(sky::refraction(0, sea) / 60, 34, 1.5);
    // Off: none at all; observed and true altitudes are then one.
    sky::Atmosphere off;
    off.refraction = false;
    EXPECT_EQ(sky::refraction(0, off), 0);
    EXPECT_EQ(sky::observed_altitude(7200, off), 7200);
    // Standard pressure: 1013.25 hPa at the sea, about 700 at 3000 m.
    EXPECT_DOUBLE_EQ(sky::standard_pressure_hpa(0), 1013.25);
    EXPECT_NEAR(sky::standard_pressure_hpa(3000), 710, 15);
    // Not a number: no refraction rather than a NaN in the pointing.
    EXPECT_EQ(sky::refraction(NAN, sea), 0);
}

TEST(Refraction, ObservedAndTrueAltitudesAreInverse) {
    const sky::Atmosphere sea;
    for (double h = -5; h <= 90; h += 0.25) {
        const double observed = sky::observed_altitude(h * 3600, sea);
        EXPECT_GE(observed, h * 3600) << h;
        EXPECT_NEAR(sky::true_altitude(observed, sea), h * 3600, 1e-3) << h;
    }
}

TEST(ObservedPlaces, StarsWithinAnArcsecondOfErfasObservedPlace) {
    // ERFA's atco13 at two sites, stars above 15 degrees: the observed azimuth and
    // altitude, and the observed place that the program's transforms turn into them.
    struct Star {
        double ra_deg, dec_deg, pm_ra_cosdec, pm_dec, parallax;
    } stars[] = {{279.23473, 38.78369, 0.201, 0.287, 0.129}, {213.91530, 19.18241, -1.093, -1.998, 0.090},
                 {101.28715, -16.71612, -0.546, -1.223, 0.379}, {37.95456, 89.26411, 0.038, -0.015, 0.007},
                 {219.90085, -60.83562, -3.608, 0.686, 0.751}, {316.72467, 38.74942, 4.107, 3.143, 0.287}};
    int compared = 0;
    for (const sky::UtcTime start : instants) {
        for (int hour = 0; hour < 24; hour += 3) {
            const sky::UtcTime t = start + hours{hour};
            double u1 = 0, u2 = 0;
            erfa_utc(t, u1, u2);
            for (const erfa_reference::Site& site : erfa_reference::sites) {
                const sky::Atmosphere air = site.air();
                const double lat = site.latitude_deg * 3600, lon = site.longitude_deg * 3600;
                const double lst = sky::local_apparent_sidereal_time(lon, t);
                for (const Star& s : stars) {
                    const double dec = s.dec_deg * ERFA_DD2R;
                    double aob = 0, zob = 0, hob = 0, dob = 0, rob = 0, eo = 0;
                    eraAtco13(s.ra_deg * ERFA_DD2R, dec, s.pm_ra_cosdec / std::cos(dec) / arcseconds_per_radian,
                              s.pm_dec / arcseconds_per_radian, s.parallax, 0, u1, u2, 0,
                              site.longitude_deg * ERFA_DD2R, site.latitude_deg * ERFA_DD2R, site.height_m, 0, 0,
                              air.pressure_hpa, air.temperature_c, 0.5, 0.55, &aob, &zob, &hob, &dob, &rob, &eo);
                    if (zob > 75 * ERFA_DD2R) continue;
                    const sky::Place of_date = sky::place_of_date(
                        {s.ra_deg * 3600, s.dec_deg * 3600, s.pm_ra_cosdec, s.pm_dec, s.parallax}, t);
                    const sky::Observed o = sky::observed_place(of_date, lat, lst, air);
                    const double miss = eraSeps(o.az / arcseconds_per_radian, o.alt / arcseconds_per_radian,
                                                aob, std::numbers::pi / 2 - zob) *
                                        arcseconds_per_radian;
                    EXPECT_LT(miss, 1.0) << text(t) << " " << s.ra_deg;
                    double az = 0, alt = 0;
                    RAToAz(o.ra, o.dec, lat, lst, az, alt);
                    EXPECT_LT(separation(az, alt, o.az / arcseconds_per_radian, o.alt / arcseconds_per_radian), 0.01);
                    // Back: the refraction taken away gives the place of date again.
                    const sky::Place back = sky::place_from_observed(o.az, o.alt, lat, lst, air);
                    EXPECT_LT(separation(back.ra, back.dec, of_date.ra / arcseconds_per_radian,
                                         of_date.dec / arcseconds_per_radian),
                              0.01);
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 200);
}
