#include "sky/places.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono;

TEST(TimeScales, JulianDates) {
    EXPECT_DOUBLE_EQ(sky::julian_date_utc(sys_days{year{2000} / January / 1} + hours{12}), 2451545.0);
}
