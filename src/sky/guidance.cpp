#include "sky/guidance.h"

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

constexpr double arcsec_to_radians = std::numbers::pi / 648000.0;
constexpr double full_circle_arcsec = 1296000.0;

Push sign_push(double difference, Push positive, Push negative) {
    if (difference > 0) return positive;
    if (difference < 0) return negative;
    return Push::none;
}

} // namespace

double fold_degrees(double difference_deg) {
    if (!std::isfinite(difference_deg)) return NAN;
    double folded = std::fmod(difference_deg, 360.0); // (-360, 360)
    if (folded <= -180.0) folded += 360.0;
    if (folded > 180.0) folded -= 360.0;
    return folded;
}

double angular_distance_deg(double lon1_arcsec, double lat1_arcsec, double lon2_arcsec, double lat2_arcsec) {
    // Through the cross and dot products of the unit vectors: atan2 keeps its precision at
    // both ends, where an arc cosine of the dot product loses it.
    const double l1 = lon1_arcsec * arcsec_to_radians, b1 = lat1_arcsec * arcsec_to_radians;
    const double l2 = lon2_arcsec * arcsec_to_radians, b2 = lat2_arcsec * arcsec_to_radians;
    const double x1 = std::cos(b1) * std::cos(l1), y1 = std::cos(b1) * std::sin(l1), z1 = std::sin(b1);
    const double x2 = std::cos(b2) * std::cos(l2), y2 = std::cos(b2) * std::sin(l2), z2 = std::sin(b2);
    const double cx = y1 * z2 - z1 * y2, cy = z1 * x2 - x1 * z2, cz = x1 * y2 - y1 * x2;
    const double cross = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double dot = x1 * x2 + y1 * y2 + z1 * z2;
    return std::atan2(cross, dot) * 180.0 / std::numbers::pi;
}

Guidance guide(const GuidanceInput& input) {
    const SkyPlace& scope = input.telescope;
    const SkyPlace& target = input.target;
    Guidance g;
    g.d_az_deg = fold_degrees((target.az_arcsec - scope.az_arcsec) / 3600.0);
    g.d_alt_deg = fold_degrees((target.alt_arcsec - scope.alt_arcsec) / 3600.0);
    g.d_ra_deg = fold_degrees((target.ra_arcsec - scope.ra_arcsec) / 3600.0);
    g.d_dec_deg = fold_degrees((target.dec_arcsec - scope.dec_arcsec) / 3600.0);
    if (input.mount == MountKind::alt_azimuth) {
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
    g.distance_deg =
        angular_distance_deg(scope.ra_arcsec, scope.dec_arcsec, target.ra_arcsec, target.dec_arcsec);
    g.on_target = g.distance_deg <= input.tolerance_deg;
    g.target_alt_deg = target.alt_arcsec / 3600.0;
    g.below_horizon = target.alt_arcsec < 0;
    g.refraction_uncertain = target.alt_arcsec < refraction_uncertain_below_deg * 3600;
    if (input.sun) {
        g.sun_distance_deg = angular_distance_deg(input.sun->ra_arcsec, input.sun->dec_arcsec,
                                                  target.ra_arcsec, target.dec_arcsec);
        g.near_sun = g.sun_distance_deg <= sun_warning_distance_deg;
    }
    return g;
}

} // namespace sky
