#pragma once
// Guidance to a target: how far and which way to push the telescope, the distance left,
// "on target", "below the horizon" and the Sun warning (a planetarium client's goto
// message is read in link/stellarium_protocol). Plain C++: no Qt.
//
// Directions of the pushes. Azimuth runs from north through east, so increasing azimuth
// is turning clockwise seen from above: to the observer's right when standing behind the
// eyepiece end looking along the tube. An alt-azimuth mount is pushed right when the
// target's azimuth is larger (the shorter way round), left when smaller; up when the
// target is higher, down when lower. An equatorial mount is pushed east when the target's
// right ascension is larger (right ascension grows eastward), west when smaller; north
// when its declination is larger, south when smaller.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "sky/mount_kind.h"

namespace sky {

// A direction on the sky, of date: right ascension [0, 1296000) and declination
// [-324000, 324000] arcseconds, azimuth [0, 1296000) from north through east and altitude
// [-324000, 324000] arcseconds.
struct SkyPlace {
    double ra_arcsec = 0;
    double dec_arcsec = 0;
    double az_arcsec = 0;
    double alt_arcsec = 0;
};

enum class Push { none, left, right, up, down, east, west, north, south };
// The console's and the web page's word for a push ("left", ..., "none").
const char* push_name(Push push);

// Default of the parameter "Target_Tolerance": the field of a low-power eyepiece.
inline constexpr double default_target_tolerance_deg = 0.25;
// A target this close to the Sun, or closer, is warned of.
inline constexpr double sun_warning_distance_deg = 10.0;

struct GuidanceInput {
    SkyPlace telescope; // where the telescope points
    SkyPlace target;
    TMountKind mount = TMountKind::alt_azimuth;
    double tolerance_deg = default_target_tolerance_deg; // "on target" within this distance
    // The Sun's right ascension and declination of date (arcseconds); no Sun warning
    // when absent.
    std::optional<SkyPlace> sun;
};

struct Guidance {
    // Target minus telescope, folded into (-180, 180] degrees.
    double d_az_deg = 0;
    double d_alt_deg = 0;
    double d_ra_deg = 0; // right ascension in degrees (15 per hour)
    double d_dec_deg = 0;
    // The two pushes for the mount (alt-azimuth: left/right, up/down; equatorial:
    // east/west, north/south), none when that difference is 0, and their sizes in degrees
    // (not negative).
    Push across = Push::none; // azimuth or right ascension
    Push along = Push::none;  // altitude or declination
    double across_deg = 0;
    double along_deg = 0;
    double distance_deg = 0; // great-circle distance telescope to target, [0, 180]
    bool on_target = false;  // distance_deg <= tolerance_deg
    double target_alt_deg = 0;
    bool below_horizon = false;    // the target's altitude is below 0
    bool refraction_uncertain = false; // the target's altitude is below 5 degrees (low_refraction_text)
    bool near_sun = false;         // the target is within sun_warning_distance_deg of the Sun
    double sun_distance_deg = NAN; // target to Sun, NaN without a Sun
};

// Below this altitude (degrees) the air's refraction is uncertain, and the guidance says so.
inline constexpr double refraction_uncertain_below_deg = 5.0;
inline constexpr const char* low_refraction_text = "low: refraction uncertain";

// Folds an angle difference in degrees into (-180, 180]. Non-finite values give NaN.
double fold_degrees(double difference_deg);

// The guidance for one cycle. The distance is taken between the right ascensions and
// declinations of the telescope and the target.
Guidance guide(const GuidanceInput& input);

} // namespace sky
