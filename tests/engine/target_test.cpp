#include "engine/target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "astro/convert.h"
#include "config/params.h"
#include "config/system_init.h"
#include "engine/aligning.h"
#include "platform/platform.h"
#include "sky/places.h"
#include "sky/sphere.h"
#include "support/message_boxes.h"
#include "support/modules.h"

namespace {

using Clock = std::chrono::system_clock;

struct TargetTest : ::testing::Test {
    std::vector<std::string> boxes;
    const Clock::time_point when = Clock::time_point(std::chrono::seconds(1798610400)); // 2026-12-30 UTC
    const double lat = 188694.0, lon = 25077.0;                                      // 52d24'54", 6d57'57"
    void SetUp() override {
        test_support::reset_modules();
        init_param();
        target::reset_target();
        test_support::record_message_boxes(boxes);
        platform::set_executable_path(std::string(NEBRULO_DATA_DIR) + "/nebrulo");
        target::start_loading(NEBRULO_DATA_DIR);
        ASSERT_TRUE(target::wait_loaded(std::chrono::seconds(30)));
    }
    void TearDown() override {
        target::reset_target();
        platform::set_message_box_handler(nullptr);
        platform::set_executable_path("");
        test_support::reset_modules();
    }
    double lst() const { return Get_LMST_at(lon, when); }
    // A telescope pointing at the given place of date.
    TPointingSnapshot telescope_at(double ra, double dec) const {
        TPointingSnapshot p;
        p.valid = true;
        p.RA = ra;
        p.Dec = dec;
        RAToAz(ra, dec, lat, lst(), p.Az, p.Alt);
        return p;
    }
};

TEST_F(TargetTest, ANamedTargetIsGuidedToFromItsPlaceOfDate) {
    ASSERT_TRUE(target::set_by_name("m 13", false).ok);
    EXPECT_FALSE(target::view().have_place); // nothing to show before the first cycle
    const sky::SkyObject* m13 = target::catalog()->find("M13");
    ASSERT_NE(m13, nullptr);
    const sky::Place of_date = sky::place_of_date(m13->ra_arcsec, m13->dec_arcsec, when);
    // The telescope one degree south of the target: push up/north about a degree.
    target::update(telescope_at(of_date.ra, of_date.dec - 3600), when, lat, lon, lst());
    target::TTargetView v = target::view();
    EXPECT_TRUE(v.active);
    EXPECT_TRUE(v.have_place);
    EXPECT_EQ(v.name, "M13");
    EXPECT_TRUE(v.have_guidance);
    EXPECT_NEAR(v.place.ra_arcsec, of_date.ra, 0.01);
    EXPECT_NEAR(v.guidance.d_dec_deg, 1.0, 1e-9);
    EXPECT_NEAR(v.guidance.distance_deg, 1.0, 1e-6);
    EXPECT_FALSE(v.guidance.on_target);
    // Precession since J2000 moves it by about a third of a degree: the J2000 place itself
    // would not be on target with a tight tolerance.
    EXPECT_GT(sky::sky_distance(m13->ra_arcsec, m13->dec_arcsec, of_date.ra, of_date.dec) / 3600.0, 0.15);

    target::update(telescope_at(of_date.ra, of_date.dec), when, lat, lon, lst());
    EXPECT_TRUE(target::view().guidance.on_target);

    Set_param("Target_Tolerance", "0.5", "param");
    target::update(telescope_at(of_date.ra, of_date.dec - 1700), when, lat, lon, lst());
    EXPECT_TRUE(target::view().guidance.on_target);
}

TEST_F(TargetTest, NoTelescopePositionMeansNoGuidance) {
    ASSERT_TRUE(target::set_by_name("Vega", false).ok);
    target::update(TPointingSnapshot{}, when, lat, lon, lst());
    const target::TTargetView v = target::view();
    EXPECT_TRUE(v.active);
    EXPECT_FALSE(v.have_guidance);
    EXPECT_NE(v.place.ra_arcsec, 0.0); // its place is known all the same
}

TEST_F(TargetTest, RefusalsAndTheSun) {
    const struct {
        const char* name;
        bool confirm;
        bool ok;
    } cases[] = {{"No such thing", false, false}, {"sun", false, false}, {"SUN", true, true},
                 {"jupiter", false, true},        {"moon", false, true}};
    for (const auto& c : cases) {
        const target::TResult r = target::set_by_name(c.name, c.confirm);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        if (!r.ok) {
            EXPECT_FALSE(r.error.empty()) << c.name;
        }
    }
    EXPECT_NE(target::set_by_name("sun", false).error.find("blinds"), std::string::npos);
    // A refused choice leaves the target as it was.
    ASSERT_TRUE(target::set_by_name("Vega", false).ok);
    EXPECT_FALSE(target::set_by_name("sun", false).ok);
    EXPECT_EQ(target::view().name, "Vega");

    EXPECT_FALSE(target::set_j2000(-1, 0).ok);
    EXPECT_FALSE(target::set_j2000(0, 324001).ok);
    EXPECT_FALSE(target::set_of_date(NAN, 0).ok);
    ASSERT_TRUE(target::set_of_date(54000, -36000).ok);
    EXPECT_EQ(target::view().name, "RA 1h00m00.0s Dec -10d00'00.0\"");
    target::clear();
    EXPECT_FALSE(target::view().active);
}

TEST_F(TargetTest, BodiesAreComputedForTheSiteAndATargetNearTheSunIsMarked) {
    ASSERT_TRUE(target::set_by_name("Moon", false).ok);
    target::update(TPointingSnapshot{}, when, lat, lon, lst());
    const sky::Place moon = sky::moon_of_date(when, lat, lon);
    EXPECT_NEAR(target::view().place.ra_arcsec, moon.ra, 0.01);
    // Venus is never far from the Sun; with the Sun where Venus is, the target is near it.
    ASSERT_TRUE(target::set_by_name("Venus", false).ok);
    target::update(TPointingSnapshot{}, when, lat, lon, lst());
    const target::TTargetView venus = target::view();
    control::state().Sun_RA = venus.place.ra_arcsec + 3600;
    control::state().Sun_Dec = venus.place.dec_arcsec;
    control::state().Sun_available = true;
    target::update(telescope_at(venus.place.ra_arcsec, venus.place.dec_arcsec), when, lat, lon, lst());
    EXPECT_TRUE(target::view().near_sun);
    control::state().Sun_available = false;
}

} // namespace

namespace {

// The headless program's database: nothing is read until the first look-up, which
// loads it and waits for it.
TEST(TargetLoadWhenNeeded, TheDatabaseIsReadAtTheFirstLookUpOnly) {
    test_support::reset_modules();
    init_param();
    target::reset_target();
    target::load_when_needed(NEBRULO_DATA_DIR);
    EXPECT_FALSE(target::database_in_memory()); // nothing read yet
    const auto matches = target::search("M1"); // the first look-up
    ASSERT_FALSE(matches.empty());
    EXPECT_EQ(matches.front().matched_name, "M1");
    EXPECT_TRUE(target::database_in_memory());
    const auto database = target::catalog();
    ASSERT_NE(database, nullptr);
    EXPECT_NE(database->find("Vega"), nullptr);
    EXPECT_EQ(target::catalog(), database); // read once
    target::reset_target();
    EXPECT_EQ(target::catalog(), nullptr); // forgotten with the folder
}

// A client waits for the answer to its sync (INDI's LX200 drivers five seconds, after which
// every later answer would be taken for the one of the command before): the name of the
// sync's point never waits for the database. The first sync starts its load and is named
// by its coordinates; once the database is there, the object near them comes first.
TEST(TargetLoadWhenNeeded, ASyncNeverWaitsForTheDatabase) {
    reset_params();
    init_param();
    target::reset_target();
    target::load_when_needed(NEBRULO_DATA_DIR);
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1798610400));
    // Vega's place of date: 18h37m.6, +38d48' (2026).
    const sky::Place vega =
        sky::place_of_date(18 * 54000.0 + 36 * 900.0 + 56.3 * 15, 38 * 3600.0 + 47 * 60.0 + 1, when);
    const std::string first = aligning::sync_point_name(vega.ra, vega.dec, when, "127.0.0.1");
    EXPECT_EQ(first.rfind("RA ", 0), 0u) << first;
    EXPECT_NE(first.find("(sync from 127.0.0.1)"), std::string::npos) << first;
    ASSERT_TRUE(target::wait_loaded(std::chrono::seconds(60))); // the sync started the load
    const std::string later = aligning::sync_point_name(vega.ra, vega.dec, when, "");
    EXPECT_NE(later.rfind("RA ", 0), 0u) << later;
    EXPECT_NE(later.find(", RA "), std::string::npos) << later;
    EXPECT_NE(later.find("(sync)"), std::string::npos) << later;
    target::reset_target();
}

} // namespace
