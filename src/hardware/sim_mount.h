#pragma once
// The telescope behind the simulated encoder box: an alt-azimuth mount with the
// faults a real one has, turning the tube's true direction into the counts of its
// two encoders and back. Plain C++ (standard library only), so that tests and
// benchmarks can build mounts of their own with it.
//
// Conventions (all angles in degrees):
//   - True direction: azimuth from north through east (north 0, east 90, south
//     180, west 270), altitude above the true horizon (-90 to 90). As a unit
//     vector in (north, east, up) components:
//         v(az, alt) = (cos alt cos az, cos alt sin az, sin alt).
//   - Mount frame: the mount's own (north, east, up) frame. Its "up" is the
//     azimuth axis, which leans `tilt` degrees away from the zenith toward the
//     true azimuth `toward`: up' = v(toward, 90 - tilt). The frame is the true one
//     turned by Rz(toward) * Ry(tilt) * Rz(-toward), where Rz(a) turns the
//     azimuth by +a (north toward east) and Ry(t) tips up toward north by t. With
//     tilt 0 the mount frame is the true frame.
//   - Axis angles: `azimuth_axis` turns the whole mount about its azimuth axis,
//     rising north through east like the true azimuth; `altitude_axis` turns the
//     tube about the altitude axis, rising as the tube goes up. At azimuth_axis 0
//     the altitude axis points to the mount's east, raised `nonperp` degrees above
//     the mount's horizon (its east end up for a positive value); at
//     altitude_axis 0 the tube lies in the mount's north, tipped `collimation`
//     degrees from square toward the altitude axis's east end. The tube's
//     direction in the mount frame before the azimuth turn is
//         t = cos c (cos h, -sin h sin n, sin h cos n) + sin c (0, cos n, sin n)
//     (h altitude_axis, n nonperp, c collimation), then turned by Rz(azimuth_axis).
//     A perfect mount (every fault 0) has azimuth_axis = true azimuth and
//     altitude_axis = true altitude.
//   - Encoders: encoder 1 sits on the azimuth axis, encoder 2 on the altitude
//     axis. Each counts up with its axis angle and reads 0 at its zero angle:
//         reading1 = (azimuth_axis - az_zero) / 360 * steps1, folded into [0, steps1)
//         reading2 = (altitude_axis - alt_zero) / 360 * steps2, folded into [0, steps2)
//     rounded to the nearest count. This is the sense the program expects of a
//     correctly wired box: the first count rises as the tube turns east (clockwise
//     seen from above), the second as it rises.
//   - Wiring, applied to the readings in this order: `reverse1` / `reverse2`
//     reverse encoder 1 / 2 (reading -> (steps - reading) mod steps); then `swap`
//     connects encoder 1 to the box's second channel and encoder 2 to its first.
//     The result is what the box's two channels count (before the box's own
//     exchange and reversal, which the program can switch on).
//
// Limits: steps1, steps2 from 2 to 2^24 (a box reports 24-bit counts; the
// simulator further limits them to its own counts per turn); tilt from 0 to 45;
// nonperp and collimation from -30 to 30; every value finite. With nonperp or
// collimation not 0, a small cap of directions round the mount's pole cannot be
// reached; such a direction gives no axis angles.

#include <cstdint>
#include <optional>
#include <string>

namespace hardware {

struct TSimMount {
    double tilt = 0.0;        // degrees the azimuth axis leans from the zenith, 0 to 45
    double toward = 0.0;      // true azimuth it leans toward, degrees
    double az_zero = 0.0;     // azimuth-axis angle at which encoder 1 reads 0, degrees
    double alt_zero = 0.0;    // altitude-axis angle at which encoder 2 reads 0, degrees
    double nonperp = 0.0;     // altitude axis out of square with the azimuth axis, degrees
    double collimation = 0.0; // tube out of square with the altitude axis, degrees
    bool swap = false;        // encoder 1 on the box's second channel, encoder 2 on its first
    bool reverse1 = false;    // encoder 1 counts the other way
    bool reverse2 = false;    // encoder 2 counts the other way
    int32_t steps1 = 16384;   // counts per turn of encoder 1
    int32_t steps2 = 16384;   // counts per turn of encoder 2
    bool refraction = true;   // the sky seen through air: a star appears lifted (see observed_for_sky)
};

// A tube direction, degrees: azimuth from north through east, altitude.
struct TTrueDirection {
    double az = 0.0;
    double alt = 0.0;
};

// The mount's two axis angles, degrees (see the conventions above).
struct TMountAxes {
    double azimuth_axis = 0.0;
    double altitude_axis = 0.0;
};

// What the box's two channels count (wiring applied), each in [0, steps) of the
// encoder wired to it.
struct TChannelCounts {
    int32_t first = 0;
    int32_t second = 0;
};

// Empty when every value is within the limits; otherwise a short reason naming
// the first value that is not, e.g. "tilt must be from 0 to 45 degrees".
std::string check_sim_mount(const TSimMount& mount);

// The tube's true direction for the given axis angles (azimuth in [0, 360),
// altitude in [-90, 90]).
TTrueDirection direction_for_axes(const TSimMount& mount, const TMountAxes& axes);
// The axis angles that put the tube at the given true direction, with the
// altitude axis in [-90, 90] (the tube on the near side of the pole) and the
// azimuth axis in [0, 360); nullopt when the direction lies in the unreachable
// cap round the mount's pole.
std::optional<TMountAxes> axes_for_direction(const TSimMount& mount, const TTrueDirection& direction);

// The channel counts for the given axis angles: readings rounded to the nearest
// count, folded into [0, steps), then the wiring.
TChannelCounts counts_for_axes(const TSimMount& mount, const TMountAxes& axes);
// The axis angles the channel counts stand for (wiring undone), degrees: azimuth
// axis in [0, 360), altitude axis in [-180, 180). Counts outside [0, steps) are
// folded into it first.
TMountAxes axes_for_counts(const TSimMount& mount, const TChannelCounts& counts);

// The two in one step: a true direction to channel counts (nullopt: unreachable),
// and channel counts to the true direction they show.
std::optional<TChannelCounts> counts_for_direction(const TSimMount& mount, const TTrueDirection& direction);
TTrueDirection direction_for_counts(const TSimMount& mount, const TChannelCounts& counts);

// ---- The sky through the air ------------------------------------------------------------
// A star at refraction-free altitude h (degrees) appears lifted by the air by
//     R(h) = 1.02 / tan(h + 10.3 / (h + 5.11)) arcminutes
// (Saemundsson's formula for 1010 hPa and 10 degrees C: 2.6' at 20 degrees, 29' at the
// horizon), held at its value at 0 degrees below the horizon. The simulator's own model,
// independent of the program's.
double sim_refraction_deg(double sky_alt_deg);
// Where the tube must point to show a star whose refraction-free direction is `sky`: with
// `refraction` on, lifted by R (at most to 90 degrees), else the same direction.
TTrueDirection observed_for_sky(const TSimMount& mount, const TTrueDirection& sky);
// The refraction-free direction of what a tube pointing at `observed` shows.
TTrueDirection sky_for_observed(const TSimMount& mount, const TTrueDirection& observed);

} // namespace hardware
