// Guidance to a target (folding, pushes, distance, on target, horizon, Sun) and the goto
// message reader.
#include "sky/guidance.h"
#include "sky/sphere.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using sky::GuidanceInput;
using sky::Push;
using sky::SkyPlace;
using sky::TMountKind;

// Places are held in arcseconds while the tables below are in degrees, so a value is multiplied by
// this on the way in and divided by it on the way back: 5 * deg is 18000.
constexpr double deg = 3600.0; // arcseconds per degree
// One hour of right ascension is 15 degrees or 54000 arcseconds, so 23.9 h goes in as 1290600.
constexpr double hour = 15 * deg;

// Sets the equatorial pair alone; azimuth and altitude keep the defaults of SkyPlace, so a case
// built with it may check only results drawn from right ascension and declination.
SkyPlace equatorial(double ra_arcsec, double dec_arcsec) {
    SkyPlace p;
    p.ra_arcsec = ra_arcsec;
    p.dec_arcsec = dec_arcsec;
    return p;
}
// The horizontal counterpart: right ascension and declination keep their defaults.
SkyPlace horizontal(double az_arcsec, double alt_arcsec) {
    SkyPlace p;
    p.az_arcsec = az_arcsec;
    p.alt_arcsec = alt_arcsec;
    return p;
}

// The range is open at -180 and closed at +180, so each direction has one value: -180 and -540
// both give +180, and 180.5 gives 180.5 - 360 = -179.5.
TEST(GuidanceFold, IntoMinus180To180) {
    struct Case {
        double in, out;
    };
    const Case cases[] = {
        {0, 0},   {180, 180}, {-180, 180}, {180.5, -179.5}, {-180.5, 179.5}, {359.9, -0.1}, {-359.9, 0.1},
        {360, 0}, {540, 180}, {-540, 180}, {720.25, 0.25},  {1e-12, 1e-12},  {-90, -90},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(sky::fold_degrees(c.in), c.out, 1e-9) << c.in;
    // An angle that is not finite has no direction, and must come out as NaN rather than as a
    // number that looks valid.
    EXPECT_TRUE(std::isnan(sky::fold_degrees(NAN)));
    EXPECT_TRUE(std::isnan(sky::fold_degrees(INFINITY)));
}

// Alt-azimuth pushes across north (azimuth 0 / 360), and up or down.
TEST(GuidanceAltAzimuth, PushesTheShorterWayRound) {
    struct Case {
        double scope_az, scope_alt, target_az, target_alt; // degrees
        double d_az, d_alt;
        Push across, along;
    };
    // Differences are target minus telescope, folded, and a positive one means right or up. From
    // 359 to 1: 1 - 359 = -358, folded +2, so right. From 10 to 200: 190 folds to -170, so left.
    const Case cases[] = {
        {359, 10, 1, 20, 2, 10, Push::right, Push::up},    // across north, clockwise
        {1, 20, 359, 10, -2, -10, Push::left, Push::down}, // across north, anticlockwise
        {90, 45, 100, 45, 10, 0, Push::right, Push::none},
        {10, 45, 200, 30, -170, -15, Push::left, Push::down}, // the short way is west about
        {0, 45, 180, 45, 180, 0, Push::right, Push::none},    // half a turn: (-180, 180] gives +180
        {180, 45, 0, 45, 180, 0, Push::right, Push::none},
        {270, -5, 270, 5, 0, 10, Push::none, Push::up},
    };
    for (const Case& c : cases) {
        GuidanceInput in;
        in.telescope = horizontal(c.scope_az * deg, c.scope_alt * deg);
        in.target = horizontal(c.target_az * deg, c.target_alt * deg);
        in.mount = TMountKind::alt_azimuth;
        const sky::Guidance g = sky::guide(in);
        EXPECT_NEAR(g.d_az_deg, c.d_az, 1e-9) << c.scope_az << " -> " << c.target_az;
        EXPECT_NEAR(g.d_alt_deg, c.d_alt, 1e-9) << c.scope_alt << " -> " << c.target_alt;
        EXPECT_EQ(g.across, c.across) << c.scope_az << " -> " << c.target_az;
        EXPECT_EQ(g.along, c.along) << c.scope_alt << " -> " << c.target_alt;
        // The push amounts carry no sign, since the direction is already in across and along: d_az
        // of -170 is a push of 170 to the left.
        EXPECT_NEAR(g.across_deg, std::fabs(c.d_az), 1e-9);
        EXPECT_NEAR(g.along_deg, std::fabs(c.d_alt), 1e-9);
    }
}

// Equatorial pushes across 0h / 24h, and north or south.
TEST(GuidanceEquatorial, EastWestNorthSouth) {
    struct Case {
        double scope_ra_h, scope_dec, target_ra_h, target_dec; // hours, degrees
        double d_ra, d_dec;                                    // degrees
        Push across, along;
    };
    // Right ascension grows eastward. From 23.9 h to 0.1 h is -23.8 h or -357 degrees, folded +3,
    // hence east.
    const Case cases[] = {
        {23.9, 10, 0.1, 20, 3, 10, Push::east, Push::north},   // across 0h, eastward
        {0.1, 20, 23.9, 10, -3, -10, Push::west, Push::south}, // across 0h, westward
        {6, -30, 18, -30, 180, 0, Push::east, Push::none},
        {12, 0, 11, -0.5, -15, -0.5, Push::west, Push::south},
        {5, 60, 5, 60, 0, 0, Push::none, Push::none},
    };
    for (const Case& c : cases) {
        GuidanceInput in;
        in.telescope = equatorial(c.scope_ra_h * hour, c.scope_dec * deg);
        in.target = equatorial(c.target_ra_h * hour, c.target_dec * deg);
        in.mount = TMountKind::equatorial;
        const sky::Guidance g = sky::guide(in);
        // This is the plain difference of the coordinates, not shortened by the cosine of the
        // declination: 6 h to 18 h at -30 gives 180, though the two places are 120 degrees apart
        // on the sky.
        EXPECT_NEAR(g.d_ra_deg, c.d_ra, 1e-9) << c.scope_ra_h << " -> " << c.target_ra_h;
        EXPECT_NEAR(g.d_dec_deg, c.d_dec, 1e-9);
        EXPECT_EQ(g.across, c.across) << c.scope_ra_h << " -> " << c.target_ra_h;
        EXPECT_EQ(g.along, c.along) << c.scope_dec << " -> " << c.target_dec;
    }
}

// Near the pole the right ascension difference is large while the distance is small:
// "on target" goes by the distance.
TEST(GuidanceEquatorial, AtThePoleTheDistanceDecides) {
    GuidanceInput in;
    in.mount = TMountKind::equatorial;
    // At the pole itself the right ascension means nothing, yet the 0 given here still enters the
    // difference and makes it 180.
    in.telescope = equatorial(0, 90 * deg);
    in.target = equatorial(12 * hour, 89.9 * deg);
    sky::Guidance g = sky::guide(in);
    EXPECT_NEAR(g.d_ra_deg, 180, 1e-9);
    EXPECT_NEAR(g.d_dec_deg, -0.1, 1e-9);
    EXPECT_NEAR(g.distance_deg, 0.1, 1e-9);
    // The tolerance is left at its default of 0.25 degree, which covers both the 0.1 here and the
    // 0.2 below.
    EXPECT_TRUE(g.on_target);

    // Both 0.1 degree from the pole on opposite sides: 0.2 degree apart, 180 in RA.
    in.telescope = equatorial(3 * hour, 89.9 * deg);
    // The short way leads over the pole: 0.1 degree up to it and 0.1 down the other side.
    in.target = equatorial(15 * hour, 89.9 * deg);
    g = sky::guide(in);
    EXPECT_NEAR(g.d_ra_deg, 180, 1e-9);
    EXPECT_NEAR(g.distance_deg, 0.2, 1e-9);
    EXPECT_TRUE(g.on_target);
}

// The ends are where a distance taken from the arc cosine fails: for a milliarcsecond the cosine
// differs from 1 by about 1e-17, less than a double can hold, and the distance would collapse to
// zero.
TEST(GuidanceDistance, NearZeroAndNear180) {
    struct Case {
        double lon1, lat1, lon2, lat2; // arcseconds
        double distance_deg;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {10 * hour, 20 * deg, 10 * hour, 20 * deg + 0.001, 0.001 / deg}, // a milliarcsecond
        {0, 0, 0.01, 0, 0.01 / deg},
        {0, 0, 1296000 - 0.01, 0, 0.01 / deg},         // across 0h
        {0, 0, 180 * deg, 0, 180},                     // antipodes
        {0, 0, 180 * deg - 0.01, 0, 180 - 0.01 / deg}, // near antipodes
        {0, 45 * deg, 180 * deg, -45 * deg, 180},
        {0, 90 * deg, 123 * deg, 90 * deg, 0}, // the pole, any RA
        {0, 90 * deg, 0, -90 * deg, 180},
        {0, 0, 90 * deg, 0, 90},
        {0, 0, 0, 60 * deg, 60},
    };
    for (const Case& c : cases) {
        const double d = sky::sky_distance(c.lon1, c.lat1, c.lon2, c.lat2) / 3600.0;
        // Within 1e-9 degree (4 microarcseconds) even at the ends.
        EXPECT_NEAR(d, c.distance_deg, 1e-9) << c.lon1 << "," << c.lat1 << " / " << c.lon2 << "," << c.lat2;
        // The bounds have no tolerance: rounding must not carry a result below 0 or past 180, even
        // for equal places and antipodes.
        EXPECT_GE(d, 0);
        EXPECT_LE(d, 180);
    }
}

TEST(GuidanceOnTarget, ToleranceIsInclusive) {
    struct Case {
        double offset_deg, tolerance_deg;
        bool on_target;
    };
    // The rows 0.25 within 0.25 and 0 within 0 lie on the limit itself, so rounding must not push
    // the computed distance past it.
    const Case cases[] = {
        {0, 0.25, true},  {0.2499, 0.25, true}, {0.25, 0.25, true}, {0.2501, 0.25, false},
        {1, 0.25, false}, {0.9, 1.0, true},     {0, 0, true},       {0.001, 0, false},
    };
    for (const Case& c : cases) {
        // The mount stays at its default, which must measure by right ascension and declination,
        // as these places hold nothing else.
        GuidanceInput in;
        in.telescope = equatorial(4 * hour, 0);
        // Along the equator the declination offset is the distance exactly.
        in.target = equatorial(4 * hour, c.offset_deg * deg);
        in.tolerance_deg = c.tolerance_deg;
        const sky::Guidance g = sky::guide(in);
        EXPECT_NEAR(g.distance_deg, c.offset_deg, 1e-9);
        EXPECT_EQ(g.on_target, c.on_target) << c.offset_deg << " within " << c.tolerance_deg;
    }
    // Pinned because the pole test relies on it; 0.25 is exact in binary, so plain equality will
    // do.
    EXPECT_EQ(GuidanceInput{}.tolerance_deg, 0.25);
}

// Both limits are strict: altitude 0 is not below the horizon, and 5 degrees is no longer low.
// Whatever is below the horizon is also low.
TEST(GuidanceHorizon, BelowWhenAltitudeIsNegativeLowBelowFiveDegrees) {
    struct Case {
        double alt_arcsec;
        bool below;
        bool low; // "low: refraction uncertain"
    };
    const Case cases[] = {{-90 * deg, true, true}, {-0.001, true, true},         {0, false, true},
                          {0.001, false, true},    {5 * deg - 0.5, false, true}, {5 * deg, false, false},
                          {45 * deg, false, false}};
    for (const Case& c : cases) {
        GuidanceInput in;
        in.target = horizontal(0, c.alt_arcsec);
        const sky::Guidance g = sky::guide(in);
        EXPECT_EQ(g.below_horizon, c.below) << c.alt_arcsec;
        EXPECT_EQ(g.refraction_uncertain, c.low) << c.alt_arcsec;
        EXPECT_NEAR(g.target_alt_deg, c.alt_arcsec / deg, 1e-12);
    }
}

TEST(GuidanceSun, WarnsWithinTenDegrees) {
    struct Case {
        double sun_ra_h, sun_dec, target_ra_h, target_dec;
        bool near;
    };
    // The limit of 10 degrees is inclusive and goes by true distance: at declination 89 and 12 h
    // apart, the way over the pole is 1 + 1 = 2 degrees.
    const Case cases[] = {
        {6, 23, 6, 23, true},                             // the Sun itself
        {6, 23, 6, 13.001, true},  {6, 23, 6, 13, true},  // 10 degrees exactly
        {6, 23, 6, 12.999, false}, {0, 0, 23.5, 0, true}, // 7.5 degrees, across 0h
        {0, 0, 12, 0, false},      {0, 89, 12, 89, true}, // 2 degrees over the pole
    };
    for (const Case& c : cases) {
        GuidanceInput in;
        // The telescope is not set, so the warning has to follow from the target's distance to the
        // Sun.
        in.target = equatorial(c.target_ra_h * hour, c.target_dec * deg);
        in.sun = equatorial(c.sun_ra_h * hour, c.sun_dec * deg);
        const sky::Guidance g = sky::guide(in);
        EXPECT_EQ(g.near_sun, c.near) << c.target_ra_h << " " << c.target_dec;
    }
    // Without a Sun place the distance is NaN and the warning stays off, so a false near_sun alone
    // does not mean that the Sun is far away.
    GuidanceInput no_sun;
    const sky::Guidance g = sky::guide(no_sun);
    EXPECT_FALSE(g.near_sun);
    EXPECT_TRUE(std::isnan(g.sun_distance_deg));
}

} // namespace
