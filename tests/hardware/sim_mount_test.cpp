// The simulated telescope mount: round trips, known geometry of tilt and
// collimation, wiring, limits.

#include "hardware/sim_mount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace hardware;

namespace {

constexpr double PI = 3.14159265358979323846;

// Angle between two true directions, degrees.
double separation(const TTrueDirection& a, const TTrueDirection& b) {
    const double r = PI / 180.0;
    // Half the chord between the unit vectors: exact for small angles too.
    const double dn = std::cos(a.alt * r) * std::cos(a.az * r) - std::cos(b.alt * r) * std::cos(b.az * r);
    const double de = std::cos(a.alt * r) * std::sin(a.az * r) - std::cos(b.alt * r) * std::sin(b.az * r);
    const double du = std::sin(a.alt * r) - std::sin(b.alt * r);
    return 2 * std::asin(std::sqrt(dn * dn + de * de + du * du) / 2) / r;
}

TSimMount faulty_mount() {
    TSimMount m;
    m.tilt = 2.5;
    m.toward = 130;
    m.az_zero = 77.3;
    m.alt_zero = -12.0;
    m.nonperp = 0.7;
    m.collimation = -1.2;
    m.steps1 = 10000;
    m.steps2 = 8192;
    return m;
}

} // namespace

TEST(SimMount, PerfectMountReadsTrueAnglesAsCounts) {
    TSimMount m;
    m.steps1 = 3600;
    m.steps2 = 3600;
    struct Case {
        double az, alt;
        int32_t first, second;
    };
    const Case cases[] = {
        {0, 0, 0, 0}, {90, 0, 900, 0}, {180, 45, 1800, 450}, {270.06, -10, 2701, 3500}, {359.99, 89.9, 0, 899},
    };
    for (const Case& c : cases) {
        auto counts = counts_for_direction(m, {c.az, c.alt});
        ASSERT_TRUE(counts) << c.az << " " << c.alt;
        EXPECT_EQ(counts->first, c.first) << c.az << " " << c.alt;
        EXPECT_EQ(counts->second, c.second) << c.az << " " << c.alt;
    }
}

TEST(SimMount, ZeroPointsShiftTheCounts) {
    TSimMount m;
    m.steps1 = 360;
    m.steps2 = 360;
    m.az_zero = 180; // level and due south reads 0, 0
    m.alt_zero = 0;
    auto south = counts_for_direction(m, {180, 0});
    ASSERT_TRUE(south);
    EXPECT_EQ(south->first, 0);
    EXPECT_EQ(south->second, 0);
    auto north = counts_for_direction(m, {10, 20});
    ASSERT_TRUE(north);
    EXPECT_EQ(north->first, 190);
    EXPECT_EQ(north->second, 20);
}

TEST(SimMount, WiringReversesThenSwaps) {
    TSimMount m;
    m.steps1 = 1000;
    m.steps2 = 400;
    const TMountAxes axes{36, 90}; // readings 100 and 100
    struct Case {
        bool swap, reverse1, reverse2;
        int32_t first, second;
    };
    const Case cases[] = {
        {false, false, false, 100, 100}, {false, true, false, 900, 100}, {false, false, true, 100, 300},
        {true, false, false, 100, 100},  {true, true, false, 100, 900},  {true, true, true, 300, 900},
    };
    for (const Case& c : cases) {
        m.swap = c.swap;
        m.reverse1 = c.reverse1;
        m.reverse2 = c.reverse2;
        TChannelCounts counts = counts_for_axes(m, axes);
        EXPECT_EQ(counts.first, c.first) << c.swap << c.reverse1 << c.reverse2;
        EXPECT_EQ(counts.second, c.second) << c.swap << c.reverse1 << c.reverse2;
        TMountAxes back = axes_for_counts(m, counts);
        EXPECT_NEAR(back.azimuth_axis, 36, 1e-9);
        EXPECT_NEAR(back.altitude_axis, 90, 1e-9);
    }
}

TEST(SimMount, ReversedZeroCountStaysZero) {
    TSimMount m;
    m.reverse1 = true;
    m.steps1 = 1000;
    EXPECT_EQ(counts_for_axes(m, {0, 0}).first, 0);
    EXPECT_EQ(counts_for_axes(m, {359.9999, 0}).first, 0); // rounds to a whole turn
}

TEST(SimMount, RoundTripOverTheSkyWithEveryFault) {
    for (bool wired : {false, true}) {
        TSimMount m = faulty_mount();
        m.swap = wired;
        m.reverse1 = wired;
        m.reverse2 = !wired;
        for (double alt = -80; alt <= 85; alt += 15) {
            for (double az = 0; az < 360; az += 25) {
                auto axes = axes_for_direction(m, {az, alt});
                ASSERT_TRUE(axes) << az << " " << alt;
                EXPECT_LT(separation(direction_for_axes(m, *axes), {az, alt}), 1e-9) << az << " " << alt;
                auto counts = counts_for_direction(m, {az, alt});
                ASSERT_TRUE(counts);
                // One count is 0.036 degrees on the first encoder, 0.044 on the second.
                EXPECT_LT(separation(direction_for_counts(m, *counts), {az, alt}), 0.04) << az << " " << alt;
                EXPECT_GE(counts->first, 0);
                EXPECT_GE(counts->second, 0);
            }
        }
    }
}

TEST(SimMount, TiltLiftsTheSideItLeansToward) {
    TSimMount m;
    m.tilt = 3;
    m.toward = 90; // the azimuth axis leans east
    struct Case {
        double azimuth_axis, az, alt;
    };
    // With the tube level on the mount: east is 3 degrees low (the axis top leans
    // toward it, so its horizon drops there), west 3 degrees high, north and south level.
    const Case cases[] = {{90, 90, -3}, {270, 270, 3}, {0, 0, 0}, {180, 180, 0}};
    for (const Case& c : cases) {
        TTrueDirection d = direction_for_axes(m, {c.azimuth_axis, 0});
        EXPECT_NEAR(d.alt, c.alt, 1e-9) << c.azimuth_axis;
        EXPECT_NEAR(d.az, c.az, 1e-6) << c.azimuth_axis;
    }
    // The mount's pole is the true direction it leans toward, 3 degrees from the zenith.
    TTrueDirection pole = direction_for_axes(m, {0, 90});
    EXPECT_NEAR(pole.alt, 87, 1e-9);
    EXPECT_NEAR(pole.az, 90, 1e-9);
}

TEST(SimMount, CollimationAndNonperpendicularity) {
    TSimMount m;
    m.collimation = 2;
    // Level on the horizon the tube points 2 degrees east of the azimuth axis angle.
    TTrueDirection d = direction_for_axes(m, {0, 0});
    EXPECT_NEAR(d.az, 2, 1e-9);
    EXPECT_NEAR(d.alt, 0, 1e-9);
    // Tipped up by 60 degrees, the same error on the sky is 2 / cos 60 degrees in azimuth.
    d = direction_for_axes(m, {0, 60});
    EXPECT_NEAR(separation(d, {0, 60}), 2, 1e-9);
    EXPECT_NEAR(d.alt, std::asin(std::cos(2 * PI / 180) * std::sin(60 * PI / 180)) * 180 / PI, 1e-9);
    // The cap within 2 degrees of the pole cannot be reached.
    EXPECT_FALSE(axes_for_direction(m, {0, 89}));
    EXPECT_TRUE(axes_for_direction(m, {0, 87.9}));

    TSimMount n;
    n.nonperp = 1.5;
    // On the horizon the tilted altitude axis changes nothing; at altitude h the
    // tube turns about the north line by nonperp, so the cosine of its error is
    // cos^2 h + sin^2 h cos nonperp.
    d = direction_for_axes(n, {0, 0});
    EXPECT_NEAR(d.az, 0, 1e-9);
    d = direction_for_axes(n, {0, 45});
    const double expected = std::acos(0.5 + 0.5 * std::cos(1.5 * PI / 180)) * 180 / PI;
    EXPECT_NEAR(separation(d, {0, 45}), expected, 1e-9);
    EXPECT_GT(d.az, 180); // the raised east end sends the tube west of north
}

TEST(SimMount, LimitsAreNamed) {
    struct Case {
        void (*change)(TSimMount&);
        const char* word;
    };
    const Case cases[] = {
        {[](TSimMount& m) { m.tilt = -1; }, "tilt"},
        {[](TSimMount& m) { m.tilt = 46; }, "tilt"},
        {[](TSimMount& m) { m.toward = NAN; }, "toward"},
        {[](TSimMount& m) { m.az_zero = INFINITY; }, "az_zero"},
        {[](TSimMount& m) { m.nonperp = 31; }, "nonperp"},
        {[](TSimMount& m) { m.collimation = -31; }, "collimation"},
        {[](TSimMount& m) { m.steps1 = 1; }, "steps1"},
        {[](TSimMount& m) { m.steps2 = (1 << 24) + 1; }, "steps2"},
    };
    EXPECT_EQ(check_sim_mount(TSimMount{}), "");
    EXPECT_EQ(check_sim_mount(faulty_mount()), "");
    for (const Case& c : cases) {
        TSimMount m;
        c.change(m);
        EXPECT_NE(check_sim_mount(m).find(c.word), std::string::npos) << c.word;
    }
    EXPECT_FALSE(axes_for_direction(TSimMount{}, {NAN, 0}));
}
