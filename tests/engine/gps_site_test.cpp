#include "engine/gps_site.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/params.h"
#include "config/system_init.h"
#include "engine/control.h"
#include "platform/platform.h"
#include "support/message_boxes.h"
#include "support/modules.h"

namespace {

struct GpsSiteTest : ::testing::Test {
    TGpsReading reading;
    std::optional<TGpsState> change;
    std::vector<std::string> boxes;
    gps_site::TGpsWatch watch{[this] { return reading; },
                              [this] {
                                  auto c = change;
                                  change.reset();
                                  return c;
                              }};
    void SetUp() override {
        test_support::reset_modules();
        init_param();
        control::reset_control();
        test_support::record_message_boxes(boxes);
    }
    void TearDown() override {
        platform::set_message_box_handler(nullptr);
        test_support::reset_modules();
    }
    void fix(double lat, double lon, std::optional<double> clock = std::nullopt) {
        reading.state = TGpsState::Fix;
        reading.latitude = lat;
        reading.longitude = lon;
        reading.clock_offset_seconds = clock;
    }
};

TEST_F(GpsSiteTest, NoGpsdIsToldOnceAndTheStoredSiteStays) {
    reading.state = TGpsState::NoGpsd;
    change = TGpsState::NoGpsd;
    const auto told = watch.tick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("gpsd"), std::string::npos) << told[0];
    EXPECT_TRUE(watch.tick().empty());
    EXPECT_EQ(Get_param("Lat"), "52d24'54\"");
}

TEST_F(GpsSiteTest, ADifferentSiteIsStoredOnlyWhenTheUserAgrees) {
    fix(52.415, 6.966); // the stored site (52d24'54", 6d57'57") within 0.01 degree
    EXPECT_TRUE(watch.tick().empty());
    EXPECT_FALSE(watch.site_pending());

    fix(48.2, 16.37); // elsewhere
    auto told = watch.tick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("more than 0.01 degree"), std::string::npos) << told[0];
    EXPECT_TRUE(watch.site_pending());
    EXPECT_TRUE(watch.tick().empty()); // said once for this site
    EXPECT_EQ(Get_param("Lat"), "52d24'54\"");
    EXPECT_NE(watch.use_site().find("Site taken from GPS"), std::string::npos);
    EXPECT_NEAR(control::location_lat() / 3600, 48.2, 1e-4);
    EXPECT_NEAR(control::location_long() / 3600, 16.37, 1e-4);
    EXPECT_FALSE(watch.site_pending());

    // With GPS_Set_Site a differing site is stored at once, and said.
    Set_param("GPS_Set_Site", "Yes", "location");
    fix(-33.9, 18.4);
    told = watch.tick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("Site taken from GPS"), std::string::npos) << told[0];
    EXPECT_NEAR(control::location_lat() / 3600, -33.9, 1e-4);
}

TEST_F(GpsSiteTest, TheHeightComesWithTheSite) {
    // The stored site, 452 m up by a 3D fix: the height differs by more than 50 m.
    fix(52.415, 6.966);
    reading.height_m = 452.4;
    auto told = watch.tick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("height as 452"), std::string::npos) << told[0];
    EXPECT_EQ(Get_param("Site_Height"), "0");
    EXPECT_NE(watch.use_site().find("\"Site_Height\" 452 m"), std::string::npos);
    EXPECT_EQ(Get_param("Site_Height"), "452");
    EXPECT_TRUE(watch.tick().empty()); // within 50 m now
    reading.height_m = 480;
    EXPECT_TRUE(watch.tick().empty());
    // A 2D fix has no height: the stored one stays.
    reading.height_m.reset();
    fix(48.2, 16.37);
    Set_param("GPS_Set_Site", "Yes", "location");
    told = watch.tick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].find("Site_Height"), std::string::npos) << told[0];
    EXPECT_EQ(Get_param("Site_Height"), "452");
    // A wild height is kept within the parameter's range.
    fix(-33.9, 18.4);
    reading.height_m = 20000;
    watch.tick();
    EXPECT_EQ(Get_param("Site_Height"), "9000");
}

TEST_F(GpsSiteTest, AClockOffMoreThanTwoSecondsIsToldUntilItIsRight) {
    fix(52.415, 6.966, 1.5);
    EXPECT_TRUE(watch.tick().empty());
    fix(52.415, 6.966, -3.25);
    auto told = watch.tick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("3.2 s behind GPS time"), std::string::npos) << told[0];
    EXPECT_TRUE(watch.tick().empty());
    fix(52.415, 6.966, 0.1);
    told = watch.tick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("agrees"), std::string::npos);
}

// A clock that is still off when gpsd comes back after it went away is told again, also
// when gpsd was gone and back between two looks (its connection count grew); a clock that
// is right by then is told so.
TEST_F(GpsSiteTest, AClockErrorIsToldAgainWhenGpsdComesBack) {
    reading.gpsd_connection = 1;
    fix(52.415, 6.966, -3.25);
    change = TGpsState::Fix;
    auto told = watch.tick();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[1].find("3.2 s behind GPS time"), std::string::npos) << told[1];
    EXPECT_TRUE(watch.tick().empty());

    // gpsd goes away and comes back; the clock is still off.
    reading.state = TGpsState::NoGpsd;
    change = TGpsState::NoGpsd;
    told = watch.tick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("gpsd is not running"), std::string::npos) << told[0];
    reading.gpsd_connection = 2;
    fix(52.415, 6.966, -3.25);
    change = TGpsState::Fix;
    told = watch.tick();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[1].find("3.2 s behind GPS time"), std::string::npos) << told[1];
    EXPECT_TRUE(watch.tick().empty());

    // Gone and back between two looks: no state change was seen, the connection is new.
    reading.gpsd_connection = 3;
    fix(52.415, 6.966, 4.0);
    told = watch.tick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("4.0 s ahead of GPS time"), std::string::npos) << told[0];

    // Back once more with the clock set in the meantime: that is told, once.
    reading.gpsd_connection = 4;
    fix(52.415, 6.966, 0.2);
    told = watch.tick();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("agrees"), std::string::npos) << told[0];
    reading.gpsd_connection = 5;
    EXPECT_TRUE(watch.tick().empty());
}

} // namespace
