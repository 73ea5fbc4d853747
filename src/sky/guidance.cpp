/*
 * Turns the places of telescope and target into two pushes, a distance and a few warnings.
 * Differences are folded to the shorter way round, then the mount's kind selects which pair gives
 * the pushes. It keeps no state between calls, so each result depends on its input alone.
 */
#include "sky/guidance.h"

#include "astro/circle.h"
#include "sky/sphere.h"

#include <cmath>
#include <numbers>

namespace sky {

const char* push_name(Push push) {
    switch (push) {
    case Push::left:
        return "left";
    case Push::right:
        return "right";
    case Push::up:
        return "up";
    case Push::down:
        return "down";
    case Push::east:
        return "east";
    case Push::west:
        return "west";
    case Push::north:
        return "north";
    case Push::south:
        return "south";
    default:
        return "none";
    }
}


namespace {

// A NaN difference fails both comparisons and so gives no push, as zero does.
Push sign_push(double difference, Push positive, Push negative) {
    if (difference > 0) return positive;
    if (difference < 0) return negative;
    return Push::none;
}

} // namespace

double fold_degrees(double difference_deg) {
    if (!std::isfinite(difference_deg)) return NAN;
    // From azimuth 359 to 1 degree the difference is -358, which folds to 2: a short push right,
    // not a long one left. Exactly -180 becomes 180, so the half turn has one form.
    double folded = std::fmod(difference_deg, 360.0); // (-360, 360)
    if (folded <= -180.0) folded += 360.0;
    if (folded > 180.0) folded -= 360.0;
    return folded;
}

Guidance guide(const GuidanceInput& input) {
    const SkyPlace& scope = input.telescope;
    const SkyPlace& target = input.target;
    Guidance g;
    g.d_az_deg = fold_degrees((target.az_arcsec - scope.az_arcsec) / 3600.0);
    g.d_alt_deg = fold_degrees((target.alt_arcsec - scope.alt_arcsec) / 3600.0);
    g.d_ra_deg = fold_degrees((target.ra_arcsec - scope.ra_arcsec) / 3600.0);
    g.d_dec_deg = fold_degrees((target.dec_arcsec - scope.dec_arcsec) / 3600.0);
    if (input.mount == TMountKind::alt_azimuth) {
        g.across = sign_push(g.d_az_deg, Push::right, Push::left);
        g.along = sign_push(g.d_alt_deg, Push::up, Push::down);
        g.across_deg = std::fabs(g.d_az_deg);
        g.along_deg = std::fabs(g.d_alt_deg);
    } else {
        g.across = sign_push(g.d_ra_deg, Push::east, Push::west);
        g.along = sign_push(g.d_dec_deg, Push::north, Push::south);
        g.across_deg = std::fabs(g.d_ra_deg);
        g.along_deg = std::fabs(g.d_dec_deg);
    }
    // The pushes are differences of coordinates, not arcs on the sky: near the pole a large step
    // in right ascension covers little distance. "On target" therefore rests on the great-circle
    // distance, for both kinds of mount.
    g.distance_deg =
        sky_distance(scope.ra_arcsec, scope.dec_arcsec, target.ra_arcsec, target.dec_arcsec) / 3600.0;
    g.on_target = g.distance_deg <= input.tolerance_deg;
    g.target_alt_deg = target.alt_arcsec / 3600.0;
    g.below_horizon = target.alt_arcsec < 0;
    g.refraction_uncertain = target.alt_arcsec < refraction_uncertain_below_deg * 3600;
    if (input.sun) {
        g.sun_distance_deg =
            sky_distance(input.sun->ra_arcsec, input.sun->dec_arcsec, target.ra_arcsec, target.dec_arcsec) /
            3600.0;
        g.near_sun = g.sun_distance_deg <= sun_warning_distance_deg;
    }
    return g;
}

} // namespace sky
