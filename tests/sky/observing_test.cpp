// Object details, rise, transit and set, the dark hours, the constellation boundaries,
// the best-tonight and nearby lists, and observing lists read from files.
#include "angle_text_cases.h"
#include "platform/platform.h"
#include "sky/body_magnitude.h"
#include "sky/constellation.h"
#include "sky/observing.h"
#include "sky/observing_list.h"
#include "sky/places.h"
#include "sky/tonight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

namespace {

using namespace std::chrono;
using sky::Utc;

// The element file of the Sun and the planets is read from the program's folder: the
// shipped data folder.
const bool program_folder = [] {
    // Runs while the file's globals are initialised, so the folder is set before a test body asks
    // for a planet. The last part of the path takes the place of the program's own name; the
    // folder in front of it is what counts.
    platform::set_executable_path(std::string(NEBRULO_DATA_DIR) + "/nebrulo");
    return true;
}();

// Loaded at the first call and kept to the end of the run, so pointers from find() stay valid and
// can be compared by address, as the observing list tests do.
const sky::Catalog& catalog() {
    static const sky::CatalogLoad load = sky::load_catalog(NEBRULO_DATA_DIR);
    return *load.catalog;
}
// Keeps a load of its own, apart from catalog(), in the shared pointer that SkyIndex takes.
// Objects listed by such an index are therefore compared with those of catalog() by name, not by
// address.
const std::shared_ptr<const sky::Catalog>& catalog_pointer() {
    static const sky::CatalogLoad load = sky::load_catalog(NEBRULO_DATA_DIR);
    return load.catalog;
}
// Read once. If reading fails, the failure is reported in whichever test calls this first, and
// later callers get the same table without a further message.
const sky::ConstellationTable& boundaries() {
    static const sky::ConstellationTable table = [] {
        sky::ConstellationTable t;
        std::string error;
        EXPECT_TRUE(t.read_file(std::string(NEBRULO_DATA_DIR) + "/constellation_boundaries.tsv", error))
            << error;
        return t;
    }();
    return table;
}
// Follows the same pattern as boundaries(): one read, with a failure charged to the first test
// that needs the sizes.
const sky::SizeTable& sizes() {
    static const sky::SizeTable table = [] {
        sky::SizeTable t;
        std::string error;
        EXPECT_TRUE(t.read_file(std::string(NEBRULO_DATA_DIR) + "/object_sizes.lst", error)) << error;
        return t;
    }();
    return table;
}

// The date gives midnight UTC and the hours and minutes are added to it. There is no argument for
// seconds; callers that need them add seconds(31) and the like.
Utc at(int y, int m, int d, int hour, int minute = 0) {
    return sys_days{year{y} / m / d} + hours{hour} + minutes{minute};
}

// Latitude and longitude in arcseconds, north and east positive. No air is given, and the tests
// rely on such a site having altitudes without refraction.
const sky::Site north{52.0 * 3600, 13.4 * 3600};   // 52 N
const sky::Site south{-35.0 * 3600, 149.1 * 3600}; // 35 S

// ASSERT cannot be used in a function that returns a value, so a failed place is reported but the
// function still returns the altitude p then holds. Look at the first failure before trusting
// later ones.
double altitude_deg(const sky::SkyObject& o, Utc t, const sky::Site& site) {
    sky::SkyPlace p;
    std::string error;
    EXPECT_TRUE(sky::place_at(o, t, site, p, error)) << error;
    return p.alt_arcsec / 3600.0;
}

// ---- Constellations --------------------------------------------------------------------

TEST(Constellation, WellKnownObjectsLieInTheirConstellations) {
    struct Case {
        const char* name;
        const char* constellation;
    } cases[] = {{"Vega", "Lyr"}, {"M31", "And"},     {"Polaris", "UMi"}, {"Sirius", "CMa"},
                 {"M42", "Ori"},  {"M13", "Her"},     {"NGC 104", "Tuc"}, {"M45", "Tau"},
                 {"M1", "Tau"},   {"NGC 5139", "Cen"}};
    for (const Case& c : cases) {
        const sky::SkyObject* o = catalog().find(c.name);
        // Stops the test here, as the next line reads through the pointer.
        ASSERT_NE(o, nullptr) << c.name;
        EXPECT_EQ(boundaries().find_j2000(o->ra_arcsec, o->dec_arcsec), c.constellation) << c.name;
    }
    // The south celestial pole, and a right ascension given past 24 hours.
    EXPECT_EQ(boundaries().find_j2000(0, -324000), "Oct");
    // find_b1875 takes hours and degrees, unlike find_j2000, which takes arcseconds (-324000 is
    // -90 degrees). 24 + 18.5 = 42.5 h must wrap to 18.5 h and give the same answer.
    EXPECT_EQ(boundaries().find_b1875(24.0 + 18.5, 38.0), boundaries().find_b1875(18.5, 38.0));
}

TEST(Constellation, ADamagedTableIsRefusedWithItsLine) {
    sky::ConstellationTable t;
    std::string error;
    EXPECT_FALSE(t.read("ra_low\tra_high\tdec_low\tconstellation\n0\t24\t88\tUMi\n0\tx\t10\tAnd\n", error));
    // Lines are counted from 1 with the header included: the header is 1, the UMi row 2 and the
    // row with the x 3.
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    // The good UMi row before the damaged one is not kept: a failed read leaves no half-filled
    // table to give wrong answers.
    EXPECT_TRUE(t.empty());
    EXPECT_FALSE(t.read("", error));
    EXPECT_FALSE(t.read_file("/nonexistent/table.tsv", error));
    // A lookup in an empty table gives an empty name, so a caller can go on without a
    // constellation.
    EXPECT_EQ(t.find_b1875(1, 1), "");
    // The same table can be read into again after failures. Its one row covers all right
    // ascensions down to -90, so declination 45 falls into it as well.
    EXPECT_TRUE(t.read("header\n0\t24\t-90\tOct\n", error));
    EXPECT_EQ(t.find_b1875(12, 45), "Oct");
}

// ---- Rise, transit, set ------------------------------------------------------------------

TEST(RiseTransitSet, AStarRisesAndSetsAtTheStandardAltitudeAndTransitsOnTheMeridian) {
    for (const sky::Site& site : {north, south}) {
        // The mix matters: fixed stars, a planet that moves slowly, and the Sun and the Moon,
        // whose places change noticeably within the 24 hours searched.
        for (const char* name : {"Sirius", "Arcturus", "M42", "Jupiter", "Moon", "Sun"}) {
            const sky::SkyObject* o = catalog().find(name);
            ASSERT_NE(o, nullptr) << name;
            sky::RiseTransitSet r;
            std::string error;
            // The search covers 24 hours from the local noon before the given time, so a whole
            // night lies inside it unbroken.
            const Utc start = sky::night_start(at(2026, 12, 30, 22), site);
            ASSERT_TRUE(sky::rise_transit_set(*o, start, site, r, error)) << error;
            ASSERT_TRUE(r.transit) << name;
            ASSERT_EQ(r.visibility, sky::Visibility::rises_and_sets) << name;
            // Asked for each object, because by convention the Sun and the Moon rise with their
            // upper limb, and their centre is then lower than a star would be.
            const double h0 = sky::horizon_altitude_deg(*o);
            for (const auto& event : {r.rise, r.set}) {
                if (!event) continue; // the Moon skips one now and then
                EXPECT_GE(*event, start);
                // The end is excluded, so an event exactly 24 hours on belongs to the next night
                // and is not reported in both.
                EXPECT_LT(*event, start + hours(24));
                // At 52 N an altitude changes by at most 15 * cos 52 = 9.2 degrees an hour, so
                // 0.02 degree allows an error of about 8 seconds, and more for an object that
                // rises at a slant.
                EXPECT_NEAR(altitude_deg(*o, *event, site), h0, 0.02) << name;
            }
            EXPECT_NEAR(altitude_deg(*o, *r.transit, site), r.transit_altitude_deg, 0.01) << name;
            // On the meridian the altitude is the highest: a minute either side is lower (not
            // for the Moon, whose declination changes fast enough to move its highest point).
            if (o->kind == sky::ObjectKind::moon) continue;
            // The altitude curve is nearly symmetric about its peak, so being lower both two
            // minutes before and two minutes after holds only if the transit found is within about
            // one minute of the highest point.
            EXPECT_LT(altitude_deg(*o, *r.transit - minutes(2), site), r.transit_altitude_deg) << name;
            EXPECT_LT(altitude_deg(*o, *r.transit + minutes(2), site), r.transit_altitude_deg) << name;
        }
    }
}

// An object never sets when its declination exceeds 90 minus the latitude. At 52 N that is 38
// degrees: Vega at +38.8 just stays up, 0.8 degree above the horizon at its lowest. Acrux at -63
// reaches only 90 - 52 - 63 = -25 and never rises.
TEST(RiseTransitSet, CircumpolarAndNeverRisingObjects) {
    struct Case {
        const char* name;
        const sky::Site& site;
        sky::Visibility visibility;
    } cases[] = {
        {"Vega", north, sky::Visibility::never_sets},     {"Polaris", north, sky::Visibility::never_sets},
        {"NGC 104", north, sky::Visibility::never_rises}, {"NGC 104", south, sky::Visibility::never_sets},
        {"Polaris", south, sky::Visibility::never_rises}, {"Acrux", north, sky::Visibility::never_rises}};
    for (const Case& c : cases) {
        const sky::SkyObject* o = catalog().find(c.name);
        ASSERT_NE(o, nullptr) << c.name;
        sky::RiseTransitSet r;
        std::string error;
        ASSERT_TRUE(sky::rise_transit_set(*o, sky::night_start(at(2026, 6, 1, 0), c.site), c.site, r, error));
        EXPECT_EQ(r.visibility, c.visibility) << c.name;
        // With no rise or set the fields are empty, so whoever uses them has to test them before
        // reading a time.
        EXPECT_FALSE(r.rise) << c.name;
        EXPECT_FALSE(r.set) << c.name;
    }
}

TEST(RiseTransitSet, TonightBeginsAtTheLocalNoonBefore) {
    const sky::Site greenwich{51.5 * 3600, 0};
    // Local noon follows from the longitude alone, 15 degrees to the hour. The equality is exact,
    // so it is mean noon, without the Sun's running fast or slow through the year.
    EXPECT_EQ(sky::night_start(at(2026, 12, 30, 22), greenwich), at(2026, 12, 30, 12));
    // Three in the morning still belongs to the night that began at noon the day before.
    EXPECT_EQ(sky::night_start(at(2026, 12, 31, 3), greenwich), at(2026, 12, 30, 12));
    const sky::Site east{0, 90.0 * 3600}; // local noon at 06:00 UTC
    // 05:00 UTC is 11:00 local time at 90 E, an hour short of noon, so the start goes back to the
    // 29th.
    EXPECT_EQ(sky::night_start(at(2026, 12, 30, 5), east), at(2026, 12, 29, 6));
}

TEST(DarkHours, TheNightRunsFromAstronomicalDuskToDawn) {
    const sky::SkyObject* sun = catalog().find("Sun");
    ASSERT_NE(sun, nullptr);
    sky::Night night;
    std::string error;
    // Asked at midday, the function has to look ahead to the coming dusk rather than back to the
    // night that has passed.
    ASSERT_TRUE(sky::dark_hours(at(2026, 12, 30, 12), north, night, error)) << error;
    EXPECT_FALSE(night.dark_now);
    EXPECT_EQ(night.sun_depression_deg, 18);
    EXPECT_NEAR(altitude_deg(*sun, night.begin, north), -18, 0.05);
    EXPECT_NEAR(altitude_deg(*sun, night.end, north), -18, 0.05);
    EXPECT_GT(night.end - night.begin, hours(12)); // a long winter night
    // Already dark: from now.
    ASSERT_TRUE(sky::dark_hours(at(2026, 12, 30, 23), north, night, error));
    EXPECT_TRUE(night.dark_now);
    // The beginning is moved up to now, so a best time sought between begin and end cannot lie in
    // the past.
    EXPECT_EQ(night.begin, at(2026, 12, 30, 23));
    // At 52 N in June the Sun does not go 18 degrees down: the night is the nautical one.
    ASSERT_TRUE(sky::dark_hours(at(2026, 6, 21, 12), north, night, error));
    // The Sun's lowest altitude is then 52 + 23.4 - 90 = -14.6 degrees: past 12 degrees down, but
    // short of 18. The field tells which limit begin and end belong to.
    EXPECT_EQ(night.sun_depression_deg, 12);
}

TEST(Phase, TheFullAndTheNewMoon) {
    const sky::SkyObject* moon = catalog().find("Moon");
    ASSERT_NE(moon, nullptr);
    const auto full = sky::illuminated_fraction(*moon, at(2025, 1, 13, 22, 27), north);
    // The result is optional and has to be checked before it is read, as it is empty for an object
    // without a phase.
    ASSERT_TRUE(full);
    EXPECT_GT(*full, 0.99);
    const auto young = sky::illuminated_fraction(*moon, at(2025, 1, 29, 12, 36), north);
    ASSERT_TRUE(young);
    // At new Moon the Moon as a rule passes a little beside the Sun, so the fraction is close to
    // zero but need not be zero.
    EXPECT_LT(*young, 0.01);
    // Venus near its greatest elongation is about half lit; a star has no phase.
    const auto venus = sky::illuminated_fraction(*catalog().find("Venus"), at(2025, 1, 10, 0), north);
    ASSERT_TRUE(venus);
    // The lit fraction is (1 + cos i) / 2 for phase angle i, which is 0.5 at 90 degrees, where
    // Venus stands at greatest elongation.
    EXPECT_NEAR(*venus, 0.5, 0.1);
    EXPECT_FALSE(sky::illuminated_fraction(*catalog().find("Vega"), at(2025, 1, 10, 0), north));
}

TEST(Details, AGalaxyWithItsSizeConstellationAndTimes) {
    const sky::ObjectDetails d =
        sky::object_details(*catalog().find("M31"), at(2026, 12, 30, 19), north, boundaries(), sizes());
    EXPECT_EQ(d.name, "M31");
    EXPECT_EQ(d.kind, sky::ObjectClass::galaxy);
    EXPECT_EQ(d.constellation, "And");
    ASSERT_TRUE(d.size);
    EXPECT_GT(d.size->major_arcmin, 100);
    EXPECT_TRUE(d.have_place);
    EXPECT_TRUE(d.up);
    // At its lowest M31 is at 41 + 52 - 90 = 3 degrees, still above the horizon.
    EXPECT_EQ(d.tonight.visibility, sky::Visibility::never_sets); // +41 degrees at 52 N
    // Sizes are held in arcminutes and written as two axes.
    EXPECT_EQ(sky::size_text(sky::ObjectSize{3.2, 1.5}), "3.2' x 1.5'");
    // A second axis of NaN means that only one size is known, so just one is written; below an
    // arcminute the text changes to arcseconds: 0.5' is 30".
    EXPECT_EQ(sky::size_text(sky::ObjectSize{0.5, NAN}), "30\"");
    EXPECT_EQ(sky::utc_minute_text(at(2026, 12, 30, 21, 4) + seconds(31)), "2026-12-30T21:05Z");
    const sky::ObjectDetails jupiter =
        sky::object_details(*catalog().find("Jupiter"), at(2026, 12, 30, 19), north, boundaries(), sizes());
    EXPECT_EQ(jupiter.kind, sky::ObjectClass::planet);
    // A planet wanders through the constellations, so the test asks only that one is found and
    // does not name it.
    EXPECT_FALSE(jupiter.constellation.empty());
    ASSERT_TRUE(jupiter.illuminated);
    EXPECT_GT(*jupiter.illuminated, 0.98);
}

// Rounding to the nearest minute has to carry on into the hour, the day and the year. Times before
// 1970 count negatively, where cutting off would go the other way: 20:17:40 is 20 seconds short of
// 20:18 and must give 20:18.
TEST(Details, TimesAreWrittenToTheNearestMinuteInUtc) {
    struct Case {
        Utc time;
        const char* text;
    } const cases[] = {
        {at(2023, 12, 31, 23, 59) + seconds(31), "2024-01-01T00:00Z"}, // rounded up into the next year
        {at(2024, 2, 29, 12, 34) + seconds(29), "2024-02-29T12:34Z"},  // rounded down, a leap day
        {at(1969, 7, 20, 20, 17) + seconds(40), "1969-07-20T20:18Z"},  // before 1970
    };
    for (const Case& c : cases)
        EXPECT_EQ(sky::utc_minute_text(c.time), c.text);
    // An absent time, such as the rise of an object that never sets, becomes an empty text.
    EXPECT_EQ(sky::utc_minute_text(std::nullopt), "");
}

// ---- Magnitudes of the Sun, the Moon and the planets ---------------------------------------

TEST(Magnitude, TheBodiesAtKnownEventsAsTheAlmanacsGiveThem) {
    // Published magnitudes at oppositions, greatest brilliancy and full Moon, with the
    // spread the almanacs' figures allow (Saturn without its rings).
    struct Case {
        const char* body;
        Utc when;
        // The smaller number is the brighter one, so low is the bright end of the range: for Venus
        // -4.9 is the brightest accepted and -4.6 the faintest.
        double low, high;
    } const cases[] = {
        {"Venus", at(2020, 4, 28, 0), -4.9, -4.6},    // greatest brilliancy, evening
        {"Venus", at(2023, 9, 19, 0), -4.9, -4.6},    // greatest brilliancy, morning
        {"Jupiter", at(2023, 11, 3, 5), -3.0, -2.8},  // opposition, -2.9
        {"Jupiter", at(2019, 6, 10, 15), -2.7, -2.5}, // opposition near aphelion, -2.6
        {"Mars", at(2018, 7, 27, 5), -2.9, -2.7},     // the close opposition, -2.8
        {"Mars", at(2027, 2, 19, 0), -1.4, -1.0},     // a far opposition, -1.2
        // Saturn's globe alone: 0.7 (the almanac's 0.4 has the rings, tilted 9 degrees).
        {"Saturn", at(2023, 8, 27, 8), 0.6, 0.8},
        {"Uranus", at(2023, 11, 13, 17), 5.5, 5.7},      // opposition, 5.6
        {"Neptune", at(2023, 9, 19, 11), 7.6, 7.9},      // opposition, 7.7 to 7.8 by the almanac's year
        {"Pluto", at(2023, 7, 22, 0), 14.2, 14.6},       // opposition, 14.4
        {"Moon", at(2025, 1, 13, 22, 27), -12.9, -12.5}, // full
        {"Moon", at(2025, 1, 6, 23, 56), -10.4, -9.7},   // first quarter
        {"Sun", at(2025, 1, 4, 13), -26.79, -26.76},     // perihelion, 0.983 AU
        {"Sun", at(2025, 7, 3, 20), -26.71, -26.69},     // aphelion, 1.017 AU
    };
    // The two Sun rows test the distance alone: 5 * log10(1.017 / 0.983) = 0.074 magnitude between
    // aphelion and perihelion, which is why their ranges are so narrow.
    for (const Case& c : cases) {
        const sky::SkyObject* body = catalog().find(c.body);
        ASSERT_NE(body, nullptr) << c.body;
        const double m = sky::magnitude_at(*body, c.when, north);
        // A magnitude of NaN fails both comparisons, so a body without a number cannot slip
        // through.
        EXPECT_GE(m, c.low) << c.body << " " << sky::utc_minute_text(c.when);
        EXPECT_LE(m, c.high) << c.body << " " << sky::utc_minute_text(c.when);
    }
    // A catalogue object keeps its own.
    EXPECT_EQ(sky::magnitude_at(*catalog().find("Vega"), at(2025, 1, 1, 0), north),
              catalog().find("Vega")->magnitude);
}

TEST(Magnitude, PhaseTermsAndTheirBranches) {
    // Mercury from full to a thin crescent: fainter the whole way, by more than 6 magnitudes.
    double previous = sky::planet_magnitude("Mercury", 1, 1, 2);
    for (double a = 10; a <= 170; a += 10) {
        const double m = sky::planet_magnitude("Mercury", 1, 1, a);
        EXPECT_GT(m, previous) << a;
        // Each step is compared with its neighbour, so a dip anywhere is found. After the loop
        // previous holds the value at 170 degrees, which the next check uses.
        previous = m;
    }
    EXPECT_GT(previous - sky::planet_magnitude("Mercury", 1, 1, 2), 6);
    // Venus's and Mars's two forms meet where one takes over from the other.
    EXPECT_NEAR(sky::planet_magnitude("Venus", 1, 1, 163.69), sky::planet_magnitude("Venus", 1, 1, 163.71),
                0.2);
    // The change of formula for Mars is at 50 degrees, and the two sides must agree to 0.01, far
    // closer than the 0.2 allowed for Venus.
    EXPECT_NEAR(sky::planet_magnitude("Mars", 1, 1, 49.99), sky::planet_magnitude("Mars", 1, 1, 50.01), 0.01);
    // The Moon: a quarter is about 2.6 magnitudes fainter than full, the distance counts.
    EXPECT_NEAR(sky::moon_magnitude(384400, 1, 90) - sky::moon_magnitude(384400, 1, 0), 2.6, 0.1);
    // The brightness goes by the square of the distance: 5 * log10(356500 / 406700) = -0.29, the
    // nearest full Moon against the farthest.
    EXPECT_NEAR(sky::moon_magnitude(356500, 1, 0) - sky::moon_magnitude(406700, 1, 0), -0.29, 0.02);
    // Uranus shows its equator at its equinox (December 2007), a pole-on view 21 years later.
    double ra = 0, dec = 0, distance = 0;
    std::string error;
    // Asserted, as the outputs would otherwise keep their earlier values and the next check would
    // test those.
    ASSERT_TRUE(sky::planet_of_date("Uranus", at(2007, 12, 7, 0), ra, dec, distance, error)) << error;
    // The sign only tells which pole is turned towards us, so the size of the latitude is
    // compared.
    EXPECT_LT(std::fabs(sky::uranus_sub_latitude_deg(ra, dec)), 3);
    ASSERT_TRUE(sky::planet_of_date("Uranus", at(2028, 6, 1, 0), ra, dec, distance, error)) << error;
    EXPECT_GT(std::fabs(sky::uranus_sub_latitude_deg(ra, dec)), 70);
    // Neither a name that is no planet nor a distance that is none gives a number.
    EXPECT_TRUE(std::isnan(sky::planet_magnitude("Vulcan", 1, 1, 0)));
    // A distance of zero would put a zero into the logarithm and give an infinite brightness; NaN
    // is expected in its place.
    EXPECT_TRUE(std::isnan(sky::planet_magnitude("Jupiter", 0, 4, 0)));
    EXPECT_TRUE(std::isnan(sky::moon_magnitude(-1, 1, 0)));
}

TEST(Details, TheAltitudeIsTheObservedOneWithTheSitesAir) {
    // Sirius low in the south-east at 52 N, at about 5 degrees.
    const sky::SkyObject& sirius = *catalog().find("Sirius");
    Utc when = at(2026, 12, 30, 19);
    // Sirius climbs to about 21 degrees at this latitude, so the loop ends. Two minutes raise it
    // by at most 0.3 degree, and it stops between 5.0 and 5.3, where refraction is still large.
    while (altitude_deg(sirius, when, north) < 5)
        when += minutes(2);
    const double geometric = altitude_deg(sirius, when, north);
    // A copy of north, so the two calls below differ in nothing but the air.
    sky::Site with_air = north;
    with_air.air = sky::Atmosphere{};
    with_air.air.temperature_c = -5;
    const sky::ObjectDetails seen = sky::object_details(sirius, when, with_air, boundaries(), sizes());
    const sky::ObjectDetails plain = sky::object_details(sirius, when, north, boundaries(), sizes());
    // Lifted by about 10 arcminutes, as the places' refraction for that air says.
    const double lift_arcsec = seen.place.alt_arcsec - geometric * 3600.0;
    // refraction() is given the observed altitude, not the geometric one: the lifted altitude less
    // its own refraction must lead back to the geometric value, here to within an arcsecond.
    EXPECT_NEAR(lift_arcsec, sky::refraction(seen.place.alt_arcsec, with_air.air), 1.0);
    EXPECT_GT(lift_arcsec, 8 * 60);
    EXPECT_NEAR(plain.place.alt_arcsec, geometric * 3600.0, 0.01);
    // Refraction lifts straight up, so the azimuth must stay as it was.
    EXPECT_NEAR(seen.place.az_arcsec, plain.place.az_arcsec, 0.01);
    EXPECT_TRUE(seen.up);
    // The rise and set times keep their standard horizon, whatever the air.
    ASSERT_TRUE(seen.tonight.rise && plain.tonight.rise);
    // Equality is exact: the times must not depend on the site's air at all, or they would shift
    // with each change of temperature.
    EXPECT_EQ(*seen.tonight.rise, *plain.tonight.rise);
    EXPECT_EQ(*seen.tonight.set, *plain.tonight.set);
    // The planets get their magnitude in the details.
    const sky::ObjectDetails jupiter =
        sky::object_details(*catalog().find("Jupiter"), when, with_air, boundaries(), sizes());
    // A wide range, as only the presence of a sensible magnitude matters here; the exact values
    // are tested with the magnitudes.
    EXPECT_GE(jupiter.magnitude, -2.9);
    EXPECT_LE(jupiter.magnitude, -2.2);
}

// ---- Lists of the night --------------------------------------------------------------------

TEST(Tonight, FilterArgumentsAreReadOrRefused) {
    // One filter takes all the arguments in turn. Each sets its own field and leaves the others,
    // and a later one for the same field replaces it: con=cygnus comes after con=Cyg and is stored
    // in the short form Cyg.
    sky::ListFilter f;
    std::string error;
    for (const char* good :
         {"alt=30", "kind=galaxy", "kind=cluster,nebula", "mag=10", "con=Cyg", "con=cygnus",
          "catalogue=messier,caldwell", "observed=no", "order=mag", "limit=5"})
        EXPECT_TRUE(sky::read_filter_argument(good, f, error)) << good << ": " << error;
    EXPECT_EQ(f.min_altitude_deg, 30);
    EXPECT_EQ(f.magnitude_limit, 10);
    EXPECT_EQ(f.constellation, "Cyg");
    EXPECT_EQ(f.observed, sky::ObservedFilter::no);
    EXPECT_EQ(f.limit, 5u);
    // Each entry is refused for its own reason: no equals sign, no value, not a number, past 90
    // degrees, an unknown word, a limit of zero or with a fraction, an unknown or missing key, and
    // numbers that are not finite (1e999 is more than a double holds).
    for (const char* bad : {"alt", "alt=", "alt=high", "alt=91", "mag=bright", "kind=spaceship", "con=Xyz",
                            "catalogue=hd", "observed=maybe", "order=size", "limit=0", "limit=2.5",
                            "colour=red", "=5", "alt=nan", "mag=1e999"}) {
        // Cleared first, so the message found afterwards must come from this refusal and not from
        // the one before.
        error.clear();
        EXPECT_FALSE(sky::read_filter_argument(bad, f, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(Tonight, GalaxiesBrighterThanTenAboveThirtyDegrees) {
    // The last argument names the Caldwell objects. Just two are given here, and the Caldwell
    // filter further down must find exactly these.
    const sky::SkyIndex index(catalog_pointer(), boundaries(), {"NGC 188", "NGC 40"});
    sky::Night night;
    std::string error;
    const Utc now = at(2026, 12, 30, 18);
    // The night comes first, because best_tonight looks for each object's best time between its
    // begin and end.
    ASSERT_TRUE(sky::dark_hours(now, north, night, error));
    sky::ListFilter f;
    for (const char* a : {"kind=galaxy", "mag=10", "alt=30"})
        ASSERT_TRUE(sky::read_filter_argument(a, f, error));
    // The last argument answers whether an object has been observed. It may be empty here, as the
    // filter does not ask about it.
    const auto items = index.best_tonight(now, north, night, f, {});
    ASSERT_GE(items.size(), 5u);
    bool m31 = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].kind, sky::ObjectClass::galaxy) << items[i].object->names.front();
        EXPECT_LE(items[i].object->magnitude, 10);
        EXPECT_GE(items[i].best_altitude_deg, 30);
        // An object that is highest in daylight must get the best moment within the dark hours,
        // not its transit.
        EXPECT_GE(items[i].best_time, night.begin);
        EXPECT_LE(items[i].best_time, night.end);
        if (i > 0) {
            // With no order chosen, the list runs by best time, so it can be observed from top to
            // bottom.
            EXPECT_LE(items[i - 1].best_time, items[i].best_time);
        }
        m31 = m31 || items[i].object->names.front() == "M31";
    }
    EXPECT_TRUE(m31);
    // The observed filter leaves out what the log holds.
    f.observed = sky::ObservedFilter::no;
    const auto unseen = index.best_tonight(now, north, night, f,
                                           [](const sky::SkyObject& o) { return o.names.front() == "M31"; });
    for (const auto& item : unseen)
        EXPECT_NE(item.object->names.front(), "M31");
    // Caldwell objects by the names given; a constellation filter.
    sky::ListFilter c;
    c.catalogues = sky::catalogue_caldwell;
    c.min_altitude_deg = 0;
    const auto caldwell = index.best_tonight(now, north, night, c, {});
    // Both stay far above the horizon all night at 52 N (NGC 188 at +85, NGC 40 at +72), so the
    // altitude limit of 0 removes neither.
    EXPECT_EQ(caldwell.size(), 2u);
    // A cluster with nebulosity (the Orion Nebula) is both a nebula and a cluster.
    const sky::SkyObject& m42 = *catalog().find("M42");
    EXPECT_EQ(sky::object_class(m42), sky::ObjectClass::cluster_with_nebula);
    for (const char* kind : {"kind=nebula", "kind=cluster", "kind=open", "kind=galaxy", "kind=globular"}) {
        sky::ListFilter k;
        ASSERT_TRUE(sky::read_filter_argument(kind, k, error));
        // Altitude, catalogue and limit are opened wide so that only the kind decides. M42 gets no
        // higher than about 33 degrees here, and a short limit could cut it off the end of the
        // list.
        k.min_altitude_deg = -10;
        k.catalogues = sky::catalogue_messier;
        k.limit = 1000;
        bool listed = false;
        for (const auto& item : index.best_tonight(now, north, night, k, {}))
            listed = listed || item.object->names.front() == "M42";
        // The comparison goes through std::string, as two plain character pointers would be
        // compared by address and not by their text.
        const bool expected = kind != std::string("kind=galaxy") && kind != std::string("kind=globular");
        EXPECT_EQ(listed, expected) << kind;
    }
    sky::ListFilter cyg;
    ASSERT_TRUE(sky::read_filter_argument("con=Cyg", cyg, error));
    cyg.min_altitude_deg = 0;
    for (const auto& item : index.best_tonight(now, north, night, cyg, {}))
        EXPECT_EQ(item.constellation, "Cyg");
}

TEST(Tonight, NearbyListsWhatIsAroundTheTelescopeNearestFirst) {
    const sky::SkyIndex index(catalog_pointer(), boundaries(), {});
    const Utc now = at(2026, 12, 30, 3); // Hercules up before dawn
    sky::SkyPlace m13;
    std::string error;
    ASSERT_TRUE(sky::place_at(*catalog().find("M13"), now, north, m13, error));
    // M13 has to be above the horizon, or the filter's lowest altitude of 0 would drop the very
    // object the telescope points at.
    ASSERT_GT(m13.alt_arcsec, 0);
    sky::ListFilter f;
    f.limit = 20;
    f.min_altitude_deg = 0;
    const auto items = index.nearby(m13, sky::TMountKind::alt_azimuth, now, north, f, {});
    // More than 20 objects are near, so the list is cut at the limit. The cut has to come after
    // sorting, or nearer objects could be lost.
    ASSERT_EQ(items.size(), 20u);
    EXPECT_EQ(items[0].object->names.front(), "M13");
    EXPECT_LT(items[0].distance_deg, 0.01);
    for (std::size_t i = 1; i < items.size(); ++i)
        EXPECT_LE(items[i - 1].distance_deg, items[i].distance_deg);
    EXPECT_LT(items.back().distance_deg, 5);
    // Pointing below the chosen altitude: nothing near passes.
    sky::SkyPlace down = m13;
    down.alt_arcsec = -60 * 3600.0;
    sky::ListFilter high;
    // This leaves only a cap of 0.1 degree around the zenith, some 150 degrees from where the
    // telescope points.
    high.min_altitude_deg = 89.9;
    EXPECT_TRUE(index.nearby(down, sky::TMountKind::alt_azimuth, now, north, high, {}).empty());
}

TEST(Tonight, BrightPlanetsPassTheMagnitudeFilterAndSortByTheirMagnitude) {
    // The last night of 2026 at 52 N: Jupiter (about -2.5) in the evening sky.
    const sky::SkyIndex index(catalog_pointer(), boundaries(), {});
    sky::Night night;
    std::string error;
    const Utc now = at(2026, 12, 30, 18);
    ASSERT_TRUE(sky::dark_hours(now, north, night, error));
    sky::ListFilter all;
    all.catalogues = sky::catalogue_planets;
    // Low enough to keep bodies that barely rise in the dark hours, so the order is tested on as
    // many of them as possible.
    all.min_altitude_deg = -10;
    all.order = sky::Order::magnitude;
    const auto bodies = index.best_tonight(now, north, night, all, {});
    ASSERT_GE(bodies.size(), 3u);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // Sorting needs finite values: NaN compares false both ways and would leave the order
        // undefined.
        EXPECT_TRUE(std::isfinite(bodies[i].magnitude)) << bodies[i].object->names.front();
        if (i > 0) {
            EXPECT_LE(bodies[i - 1].magnitude, bodies[i].magnitude);
        }
    }
    sky::ListFilter bright;
    for (const char* a : {"kind=planet", "mag=2"})
        ASSERT_TRUE(sky::read_filter_argument(a, bright, error));
    const auto planets = index.best_tonight(now, north, night, bright, {});
    bool jupiter = false;
    for (const auto& item : planets) {
        EXPECT_EQ(item.kind, sky::ObjectClass::planet);
        // The item's own magnitude is checked, not the catalogue object's, because that of a
        // planet depends on the date.
        EXPECT_LE(item.magnitude, 2) << item.object->names.front();
        // No alt= argument was given, so 20 degrees is the limit expected of a filter left as it
        // is.
        EXPECT_GE(item.best_altitude_deg, 20);
        jupiter = jupiter || item.object->names.front() == "Jupiter";
    }
    EXPECT_TRUE(jupiter);
    // Nearby the telescope on Jupiter: it comes first, with its magnitude.
    sky::SkyPlace on;
    // The place and the search below must use the same instant: the sky turns 15 degrees an hour,
    // and a place from another time would point away from Jupiter.
    ASSERT_TRUE(sky::place_at(*catalog().find("Jupiter"), night.end - hours(3), north, on, error));
    sky::ListFilter near;
    near.min_altitude_deg = 0;
    near.magnitude_limit = 2;
    const auto around = index.nearby(on, sky::TMountKind::alt_azimuth, night.end - hours(3), north, near, {});
    ASSERT_FALSE(around.empty());
    EXPECT_EQ(around[0].object->names.front(), "Jupiter");
    EXPECT_LT(around[0].magnitude, -2);
}

// ---- Observing lists -----------------------------------------------------------------------

TEST(ObservingList, TextCsvAndSkylistFiles) {
    // One list serves all three reads, so each read has to drop the entries and problems of the
    // one before, or the counts below would add up.
    sky::ObservingList list;
    std::string error;
    ASSERT_TRUE(sky::read_observing_list("# my list\nM31\nngc 7000\n\nNo Such Thing\nVega\n", "tonight.txt",
                                         catalog(), list, error))
        << error;
    EXPECT_EQ(list.format, "text");
    ASSERT_EQ(list.entries.size(), 3u);
    // The file has it in small letters, so names are found whatever their case.
    EXPECT_EQ(list.entries[1].object, catalog().find("NGC 7000"));
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems[0].line, 5u);
    EXPECT_EQ(list.problems[0].why, "unknown name");

    ASSERT_TRUE(sky::read_observing_list("Object;RA;Dec;Notes\nM57;;;ring\n\"Mystery\";20h00m00s;+40:00:00;\n"
                                         "Unknown;bad;+10;\n;;;\n",
                                         "club.csv", catalog(), list, error));
    EXPECT_EQ(list.format, "csv");
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].object, catalog().find("M57"));
    // An unknown name with readable coordinates is still an entry, with no object behind it. Code
    // that walks the list must test object and fall back on the coordinates.
    EXPECT_EQ(list.entries[1].object, nullptr);
    EXPECT_NEAR(list.entries[1].ra_arcsec, 20 * 54000.0, 1e-6);
    EXPECT_NEAR(list.entries[1].dec_arcsec, 40 * 3600.0, 1e-6);
    ASSERT_EQ(list.problems.size(), 2u);
    // The name is unknown too, but the reason given is the coordinates, since readable ones would
    // have saved the row.
    EXPECT_EQ(list.problems[0].why, "RA or Dec cannot be read");
    EXPECT_EQ(list.problems[1].why, "no name and no RA/Dec");

    const char* skylist =
        "SkySafariObservingListVersion=3.0\nSortedBy=Default Order\n"
        "SkyObject=BeginObject\n\tObjectID=4,0,1\n\tCommonName=Crab Nebula\n\tCatalogNumber=M 1\n"
        "EndObject=SkyObject\n"
        "SkyObject=BeginObject\n\tCatalogNumber=Nowhere 9\nEndObject=SkyObject\n"
        "SkyObject=BeginObject\n\tCatalogNumber=NGC 869\n\tCatalogNumber=Double Cluster\n"
        "EndObject=SkyObject\n";
    ASSERT_TRUE(sky::read_observing_list(skylist, "winter.skylist", catalog(), list, error));
    EXPECT_EQ(list.format, "skylist");
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].object, catalog().find("M1"));
    // The block has two catalogue numbers and still makes one entry.
    EXPECT_EQ(list.entries[1].object, catalog().find("NGC 869"));
    ASSERT_EQ(list.problems.size(), 1u);
    // The problem is reported at the line where its block begins. Two header lines and a first
    // block of five make 7, so the block is at 8, although the unknown name stands on 9.
    EXPECT_EQ(list.problems[0].line, 8u);
}

TEST(ObservingList, EmptyBinaryAndHugeFilesAreToldInWords) {
    sky::ObservingList list;
    std::string error;
    EXPECT_FALSE(sky::read_observing_list("", "a.txt", catalog(), list, error));
    EXPECT_NE(error.find("empty"), std::string::npos) << error;
    // A file of nothing but comments and blanks counts as empty, just like one without a byte.
    EXPECT_FALSE(sky::read_observing_list("\n# nothing\n  \n", "a.txt", catalog(), list, error));
    EXPECT_NE(error.find("empty"), std::string::npos) << error;
    // The length 7 is given because a string made from the bare literal would end at the zero byte
    // and hold only M31 and its line break.
    EXPECT_FALSE(
        sky::read_observing_list(std::string("M31\n\0\x01\x02", 7), "a.txt", catalog(), list, error));
    EXPECT_NE(error.find("binary"), std::string::npos) << error;
    // One byte past the limit, so the check is tested at its edge.
    const std::string big(sky::max_list_file_bytes + 1, 'M');
    EXPECT_FALSE(sky::read_observing_list(big, "a.txt", catalog(), list, error));
    EXPECT_NE(error.find("10 MB"), std::string::npos) << error;
    EXPECT_FALSE(sky::read_observing_list_file("/nonexistent/list.csv", catalog(), list, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
    // A folder named in place of a file.
    EXPECT_FALSE(sky::read_observing_list_file(NEBRULO_DATA_DIR, catalog(), list, error));
    EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
    // Just under the limit: read, every line a problem (one unknown name repeated).
    std::string many;
    // Each line is 16 bytes long, so the text stops at most 16 bytes short of the limit without
    // reaching it.
    while (many.size() + 16 < sky::max_list_file_bytes)
        many += "Not An Object 1\n";
    // The read succeeds even though no line gives an entry: unknown names are problems of the
    // list, not a failure to read it.
    ASSERT_TRUE(sky::read_observing_list(many, "many.txt", catalog(), list, error)) << error;
    EXPECT_TRUE(list.entries.empty());
    // Each line gets its own problem; they are neither merged nor cut off at some number.
    EXPECT_EQ(list.problems.size(), many.size() / 16);
}

TEST(ObservingList, CoordinateFields) {
    struct Case {
        const char* text;
        // Says that the column is known to hold degrees. Without it a bare number is read as hours
        // if it can be one, so 5.5 gives 5.5 * 54000, while 83.5 is too large for hours and is
        // taken as degrees.
        bool degrees;
        bool ok;
        double arcsec;
    } ra[] = {{"05h34m31.9s", false, true, (5 * 3600 + 34 * 60 + 31.9) * 15},
              {"05:34:31.9", false, true, (5 * 3600 + 34 * 60 + 31.9) * 15},
              {"5 34.5", false, true, (5 * 60 + 34.5) * 900},
              {"5.5", false, true, 5.5 * 54000},
              {"83.5", false, true, 83.5 * 3600},
              {"12.0", true, true, 12 * 3600},
              {"24h00m00s", false, false, 0},
              {"-1h", false, false, 0},
              {"abc", false, false, 0},
              {"", false, false, 0}};
    // The good values lie from 0 h up to but not including 24 h, so 24h00m00s is refused rather
    // than turned into 0.
    sky_test::expect_angle_texts(
        ra, [](const Case& c, double& v) { return sky::read_ra_field(c.text, c.degrees, v); });
    // A sign or a letter N or S gives the side, but not both. More than 90 degrees, 61 minutes or
    // a fourth number is refused. The text with degree and prime signs is split into pieces
    // because a hex escape takes in all hex digits that follow, and would swallow the 00 and the
    // 52.
    const sky_test::AngleTextCase dec[] = {{"+22d00'52\"", true, 22 * 3600 + 52},
                                           {"-05:23:28", true, -(5 * 3600 + 23 * 60 + 28)},
                                           {"22\xC2\xB0"
                                            "00\xE2\x80\xB2"
                                            "52\xE2\x80\xB3",
                                            true, 22 * 3600 + 52},
                                           {"41.27 N", true, 41.27 * 3600},
                                           {"10 30 S", true, -(10.5 * 3600)},
                                           {"91", false, 0},
                                           {"-10 S", false, 0},
                                           {"1 2 3 4", false, 0},
                                           {"+10 61", false, 0}};
    sky_test::expect_angle_texts(dec,
                                 [](const auto& c, double& v) { return sky::read_dec_field(c.text, v); });
}

TEST(ObservingList, BuiltInListsAreWholeAndTheWalkSkipsWhatIsTooLow) {
    struct Case {
        const char* name;
        std::size_t size;
    } cases[] = {{"messier", 110}, {"caldwell", 109}, {"herschel400", 400}};
    for (const Case& c : cases) {
        sky::ObservingList list;
        std::string error;
        ASSERT_TRUE(sky::read_builtin_list(NEBRULO_DATA_DIR, c.name, catalog(), list, error)) << error;
        EXPECT_EQ(list.entries.size(), c.size) << c.name;
        // The message after the check is built only when the check fails, so problems[0] is not
        // read from an empty vector.
        EXPECT_TRUE(list.problems.empty())
            << c.name << ": line " << list.problems[0].line << " " << list.problems[0].why;
    }
    sky::ObservingList caldwell;
    std::string error;
    ASSERT_TRUE(sky::read_builtin_list(NEBRULO_DATA_DIR, "caldwell", catalog(), caldwell, error));
    // Entries count from 0, so C14 is number 13. The shown name joins the list's own label with
    // the catalogue name.
    EXPECT_EQ(caldwell.entries[13].shown_name(), "C14 (NGC 869)");
    EXPECT_EQ(caldwell.entries[8].object, nullptr); // the Cave Nebula, by its coordinates
    EXPECT_FALSE(std::isnan(caldwell.entries[8].ra_arcsec));
    // The name has to be one of the built-in lists, not a path leading out of the data folder.
    EXPECT_FALSE(sky::read_builtin_list(NEBRULO_DATA_DIR, "../secret", catalog(), caldwell, error));

    sky::ObservingList list;
    ASSERT_TRUE(sky::read_observing_list("M1\nM2\nM3\nM4\n", "l.txt", catalog(), list, error));
    auto not_m3 = [](const sky::ListEntry& e) { return e.label != "M3"; };
    // The largest index stands for no current entry: a step forward from it begins at the first
    // one, and a step back, as tested below, at the last.
    EXPECT_EQ(sky::step_through(list, static_cast<std::size_t>(-1), 1, not_m3), 0u);
    // From M2 the next is M3, which is turned down, so the walk goes on to M4 at index 3.
    EXPECT_EQ(sky::step_through(list, 1, 1, not_m3), 3u);
    EXPECT_EQ(sky::step_through(list, 3, -1, not_m3), 1u);
    // The walk stops at the end and does not start over; the empty result tells the caller that
    // nothing is left.
    EXPECT_FALSE(sky::step_through(list, 3, 1, not_m3));
    EXPECT_EQ(sky::step_through(list, static_cast<std::size_t>(-1), -1, not_m3), 3u);
    // When no entry is accepted, the walk has to end with no value and not go round for ever.
    EXPECT_FALSE(sky::step_through(list, 0, 1, [](const sky::ListEntry&) { return false; }));
}

} // namespace
