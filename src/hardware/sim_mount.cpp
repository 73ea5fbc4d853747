// The simulated telescope mount: true directions to encoder counts and back.

#include "hardware/sim_mount.h"

#include <algorithm>
#include <cmath>

namespace hardware {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double RADIANS = PI / 180.0;
// The messages in check_sim_mount spell this limit out as 16777216, so the two change together.
constexpr int32_t MAX_STEPS = 1 << 24;

struct TVector {
    double north, east, up;
};

// Turns the azimuth by +angle (north toward east), degrees.
TVector turn_azimuth(const TVector& v, double angle) {
    const double c = std::cos(angle * RADIANS), s = std::sin(angle * RADIANS);
    return {v.north * c - v.east * s, v.north * s + v.east * c, v.up};
}

// Tips "up" toward north by angle, degrees.
TVector tip_north(const TVector& v, double angle) {
    const double c = std::cos(angle * RADIANS), s = std::sin(angle * RADIANS);
    return {v.north * c + v.up * s, v.east, -v.north * s + v.up * c};
}

// Works from the inside out: turn toward to north, tip, turn back. With tilt 10 and toward 90, the
// mount's up (0, 0, 1) tips to (0.174, 0, 0.985) and ends as (0, 0.174, 0.985), leaning east.
TVector mount_to_true(const TSimMount& m, const TVector& v) {
    return turn_azimuth(tip_north(turn_azimuth(v, -m.toward), m.tilt), m.toward);
}

// The inverse of mount_to_true: the same turns with the opposite tip. A change to one must be
// matched in the other, or counts no longer lead back to the direction they came from.
TVector true_to_mount(const TSimMount& m, const TVector& v) {
    return turn_azimuth(tip_north(turn_azimuth(v, -m.toward), -m.tilt), m.toward);
}

// The tube in the mount frame at the given altitude-axis angle, before the azimuth turn.
TVector tube_before_turn(const TSimMount& m, double altitude_axis) {
    const double h = altitude_axis * RADIANS, n = m.nonperp * RADIANS, c = m.collimation * RADIANS;
    return {std::cos(c) * std::cos(h), -std::cos(c) * std::sin(h) * std::sin(n) + std::sin(c) * std::cos(n),
            std::cos(c) * std::sin(h) * std::cos(n) + std::sin(c) * std::sin(n)};
}

// Folds an angle into [low, low + 360), degrees.
double fold_degrees(double angle, double low) {
    // fmod keeps the sign of the difference, so -30 with low 0 stays -30 here and becomes 330 on
    // the next line.
    double folded = std::fmod(angle - low, 360.0);
    if (folded < 0) folded += 360.0;
    if (folded >= 360.0) folded = 0.0; // a value a hair below 0 rounds up to a whole turn
    return folded + low;
}

// Needs steps above 0. A count of -1 with 16384 steps becomes 16383; the 64-bit argument lets
// callers pass a difference of counts without overflow.
int32_t fold_count(int64_t count, int32_t steps) {
    int64_t folded = count % steps;
    if (folded < 0) folded += steps;
    return static_cast<int32_t>(folded);
}

// counts_for_axes and axes_for_counts do not call check_sim_mount themselves, and a step count of
// 0 would divide by zero in them.
int32_t steps_or_default(int32_t steps) {
    return steps >= 2 && steps <= MAX_STEPS ? steps : 16384;
}

// Rounding can reach a whole turn, so the count is folded once more: 359.999 degrees with 16384
// steps is 16383.95, rounds to 16384 and reads 0.
int32_t reading(double angle, double zero, int32_t steps) {
    const double counts = fold_degrees(angle - zero, 0.0) / 360.0 * steps;
    return fold_count(std::llround(counts), steps);
}

bool within(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

} // namespace

std::string check_sim_mount(const TSimMount& m) {
    if (!within(m.tilt, 0.0, 45.0)) return "tilt must be from 0 to 45 degrees";
    if (!std::isfinite(m.toward)) return "toward must be a number of degrees";
    if (!std::isfinite(m.az_zero)) return "az_zero must be a number of degrees";
    if (!std::isfinite(m.alt_zero)) return "alt_zero must be a number of degrees";
    // With nonperp and collimation both within 30 degrees, the product of cosines that
    // axes_for_direction divides by stays at about 0.75 or more.
    if (!within(m.nonperp, -30.0, 30.0)) return "nonperp must be from -30 to 30 degrees";
    if (!within(m.collimation, -30.0, 30.0)) return "collimation must be from -30 to 30 degrees";
    if (m.steps1 < 2 || m.steps1 > MAX_STEPS) return "steps1 must be from 2 to 16777216";
    if (m.steps2 < 2 || m.steps2 > MAX_STEPS) return "steps2 must be from 2 to 16777216";
    return {};
}

TTrueDirection direction_for_axes(const TSimMount& m, const TMountAxes& axes) {
    const TVector v = mount_to_true(m, turn_azimuth(tube_before_turn(m, axes.altitude_axis), axes.azimuth_axis));
    TTrueDirection direction;
    // Rounding can leave v.up a hair above 1, where asin gives NaN.
    direction.alt = std::asin(std::clamp(v.up, -1.0, 1.0)) / RADIANS;
    direction.az = fold_degrees(std::atan2(v.east, v.north) / RADIANS, 0.0);
    return direction;
}

std::optional<TMountAxes> axes_for_direction(const TSimMount& m, const TTrueDirection& direction) {
    if (!std::isfinite(direction.az) || !std::isfinite(direction.alt)) return std::nullopt;
    const double az = direction.az * RADIANS, alt = direction.alt * RADIANS;
    const TVector v = true_to_mount(m, {std::cos(alt) * std::cos(az), std::cos(alt) * std::sin(az), std::sin(alt)});
    const double n = m.nonperp * RADIANS, c = m.collimation * RADIANS;
    // The height of the tube above the mount's horizon depends on the altitude axis alone.
    double sine = (v.up - std::sin(c) * std::sin(n)) / (std::cos(c) * std::cos(n));
    // With nonperp 10 and collimation 0, the mount's pole needs a sine of 1 / cos 10 = 1.015,
    // which no altitude angle has. The tiny margin keeps directions that only rounding pushed over
    // the edge.
    if (std::fabs(sine) > 1.0 + 1e-12) return std::nullopt;
    sine = std::clamp(sine, -1.0, 1.0);
    TMountAxes axes;
    axes.altitude_axis = std::asin(sine) / RADIANS;
    // With the altitude axis settled, this is where the tube points at azimuth_axis 0, and the
    // azimuth axis makes up the rest: 3 degrees here and 100 wanted give a turn of 97.
    const TVector before = tube_before_turn(m, axes.altitude_axis);
    const double turn = std::atan2(v.east, v.north) - std::atan2(before.east, before.north);
    axes.azimuth_axis = fold_degrees(turn / RADIANS, 0.0);
    return axes;
}

TChannelCounts counts_for_axes(const TSimMount& m, const TMountAxes& axes) {
    const int32_t steps1 = steps_or_default(m.steps1), steps2 = steps_or_default(m.steps2);
    int32_t first = reading(axes.azimuth_axis, m.az_zero, steps1);
    int32_t second = reading(axes.altitude_axis, m.alt_zero, steps2);
    if (m.reverse1) first = fold_count(static_cast<int64_t>(steps1) - first, steps1);
    if (m.reverse2) second = fold_count(static_cast<int64_t>(steps2) - second, steps2);
    if (m.swap) std::swap(first, second);
    return {first, second};
}

TMountAxes axes_for_counts(const TSimMount& m, const TChannelCounts& counts) {
    const int32_t steps1 = steps_or_default(m.steps1), steps2 = steps_or_default(m.steps2);
    int32_t first = counts.first, second = counts.second;
    // Undoes counts_for_axes backwards. The swap goes first because reversals and step counts
    // belong to the encoders, not to the channels.
    if (m.swap) std::swap(first, second);
    first = fold_count(first, steps1);
    second = fold_count(second, steps2);
    if (m.reverse1) first = fold_count(static_cast<int64_t>(steps1) - first, steps1);
    if (m.reverse2) second = fold_count(static_cast<int64_t>(steps2) - second, steps2);
    TMountAxes axes;
    axes.azimuth_axis = fold_degrees(first * 360.0 / steps1 + m.az_zero, 0.0);
    // Count 10240 of 16384 is 225 degrees; with alt_zero 180 that makes 405, folded to 45.
    axes.altitude_axis = fold_degrees(second * 360.0 / steps2 + m.alt_zero, -180.0);
    return axes;
}

std::optional<TChannelCounts> counts_for_direction(const TSimMount& m, const TTrueDirection& direction) {
    std::optional<TMountAxes> axes = axes_for_direction(m, direction);
    if (!axes) return std::nullopt;
    return counts_for_axes(m, *axes);
}

TTrueDirection direction_for_counts(const TSimMount& m, const TChannelCounts& counts) {
    return direction_for_axes(m, axes_for_counts(m, counts));
}

double sim_refraction_deg(double sky_alt_deg) {
    // Without the lower clamp the formula would divide by zero at -5.11 degrees.
    const double h = std::isfinite(sky_alt_deg) ? std::clamp(sky_alt_deg, 0.0, 90.0) : 0.0;
    const double arcminutes = 1.02 / std::tan((h + 10.3 / (h + 5.11)) * RADIANS);
    // Close to 90 degrees the tangent's argument passes 90 and the result would turn negative.
    return h >= 90.0 ? 0.0 : std::max(0.0, arcminutes / 60.0);
}

TTrueDirection observed_for_sky(const TSimMount& m, const TTrueDirection& sky) {
    if (!m.refraction) return sky;
    TTrueDirection observed = sky;
    observed.alt = std::min(90.0, sky.alt + sim_refraction_deg(sky.alt));
    return observed;
}

TTrueDirection sky_for_observed(const TSimMount& m, const TTrueDirection& observed) {
    if (!m.refraction) return observed;
    // sky + R(sky) = observed: R changes by under a fifth of the altitude's change.
    TTrueDirection sky = observed;
    // Each pass cuts the error about fivefold or better, so half a degree falls under 1e-10 in
    // some fourteen passes; 50 only bounds the loop.
    for (int step = 0; step < 50; ++step) {
        const double next = observed.alt - sim_refraction_deg(sky.alt);
        if (std::fabs(next - sky.alt) < 1e-10) break;
        sky.alt = next;
    }
    return sky;
}

} // namespace hardware
