#pragma once
// What both alignment benchmarks work with: 14-bit encoders, random numbers from one seeded
// generator, angles folded into their range, a direction offset on the sky, and the axis
// angles the hardware layer makes of a simulated box's counts.

#include "hardware/sim_mount.h"

#include <cmath>
#include <numbers>
#include <random>

namespace sim_sky {

constexpr double STEPS = 16384;
constexpr double STEP_ARCSEC = 1296000.0 / STEPS; // 79.1 arcseconds
constexpr int TEST_DIRECTIONS = 200;

inline std::mt19937_64 rng;
inline double uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(rng);
}

// v folded into [low, low + span).
inline double fold(double v, double low, double span) {
    double f = std::fmod(v - low, span);
    if (f < 0) f += span;
    return low + f;
}

// The direction `offset_deg` degrees from d toward position angle `angle` (radians).
inline hardware::TTrueDirection offset_direction(const hardware::TTrueDirection& d, double offset_deg,
                                                 double angle) {
    const double r = std::numbers::pi / 180;
    const double lat = d.alt * r, dist = offset_deg * r;
    const double alt =
        std::asin(std::sin(lat) * std::cos(dist) + std::cos(lat) * std::sin(dist) * std::cos(angle));
    const double daz = std::atan2(std::sin(angle) * std::sin(dist) * std::cos(lat),
                                  std::cos(dist) - std::sin(lat) * std::sin(alt));
    return {fold(d.az + daz / r, 0, 360), alt / r};
}

// What the hardware layer reads for channel counts with calibration offsets (arcseconds).
struct TAxes {
    double first = 0, second = 0;
};
inline TAxes axes_of_counts(const hardware::TChannelCounts& counts, double cal1 = 0, double cal2 = 0) {
    return {fold(counts.first * 1296000.0 / STEPS + cal1, 0, 1296000),
            fold(counts.second * 1296000.0 / STEPS + cal2, -648000, 1296000)};
}

} // namespace sim_sky
