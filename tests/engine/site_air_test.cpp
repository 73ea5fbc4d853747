/*
 * Checks how the air for refraction is made from the "location" parameters: defaults, values set
 * by hand, and the fallback for a text that is no number or out of range. Each test writes texts
 * with Set_param and reads the outcome through site_air::air(). Message boxes are collected in a
 * vector, so that a test can count them.
 */
#include "engine/site_air.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/params.h"
#include "config/system_init.h"
#include "platform/platform.h"
#include "support/message_boxes.h"
#include "support/modules.h"

namespace {

struct SiteAirTest : ::testing::Test {
    std::vector<std::string> boxes;
    void SetUp() override {
        test_support::reset_modules();
        init_param();
        site_air::reset_site_air();
        test_support::record_message_boxes(boxes);
    }
    void TearDown() override {
        // The recorder writes into boxes, which dies with the fixture, so the handler has to go
        // here.
        platform::set_message_box_handler(nullptr);
        test_support::reset_modules();
    }
};

TEST_F(SiteAirTest, DefaultsAndThePressureFromTheHeight) {
    sky::Atmosphere a = site_air::air();
    EXPECT_TRUE(a.refraction);
    EXPECT_EQ(a.height_m, 0);
    EXPECT_EQ(a.temperature_c, 10);
    EXPECT_DOUBLE_EQ(a.pressure_hpa, 1013.25);
    Set_param("Site_Height", "2400", "location");
    Set_param("Temperature", "-5.5", "location");
    a = site_air::air();
    EXPECT_EQ(a.height_m, 2400);
    EXPECT_EQ(a.temperature_c, -5.5);
    // No pressure is set yet, so it follows from the height: 1013.25 hPa at 0 m, roughly 760 at
    // 2400 m.
    EXPECT_NEAR(a.pressure_hpa, 760, 15);
    // A pressure that is set wins over the height, still 2400 m here; the blanks around the number
    // are accepted.
    Set_param("Pressure", " 870 ", "location");
    Set_param("Refraction", "No", "location");
    a = site_air::air();
    EXPECT_EQ(a.pressure_hpa, 870);
    EXPECT_FALSE(a.refraction);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SiteAirTest, AValueOutOfItsRangeFallsBackToTheDefaultWithOneMessage) {
    // 1e9999 overflows a double, and a NaN would slip through plain below/above comparisons, so
    // both must count as no number.
    const struct {
        const char* name;
        const char* text;
        const char* range; // in the message
    } cases[] = {
        {"Temperature", "61", "outside -60 to 60 degrees C"},  {"Temperature", "-60.5", "outside -60 to 60"},
        {"Pressure", "299", "outside 300 to 1100 hPa"},        {"Pressure", "1100.1", "outside 300 to 1100"},
        {"Site_Height", "9001", "outside -500 to 9000 m"},     {"Site_Height", "-501", "outside -500 to 9000"},
        {"Temperature", "warm", "not a number"},               {"Site_Height", "", "an empty text"},
        {"Pressure", "1e9999", "not a number"},                {"Temperature", "nan", "not a number"},
    };
    for (const auto& c : cases) {
        // Only the parameters start afresh for each row, not site_air: -60.5 must be told although
        // 61 was told just before.
        reset_params();
        init_param();
        boxes.clear();
        Set_param(c.name, c.text, "location");
        const sky::Atmosphere a = site_air::air();
        EXPECT_EQ(a.height_m, 0) << c.name << " " << c.text;
        EXPECT_EQ(a.temperature_c, 10) << c.name << " " << c.text;
        // Holds for the bad heights too: they fall back to 0 m, which gives this pressure.
        EXPECT_DOUBLE_EQ(a.pressure_hpa, 1013.25) << c.name << " " << c.text;
        ASSERT_EQ(boxes.size(), 1u) << c.name << " " << c.text;
        EXPECT_NE(boxes[0].find(std::string("\"") + c.name + "\""), std::string::npos) << boxes[0];
        EXPECT_NE(boxes[0].find(c.range), std::string::npos) << boxes[0];
        // Read again and again (every cycle): told once.
        Set_param("Refraction", "No", "location");
        site_air::air();
        EXPECT_EQ(boxes.size(), 1u) << c.name << " " << c.text;
    }
}

} // namespace
