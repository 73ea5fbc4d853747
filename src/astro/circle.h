#pragma once
// The circle in the system's unit of angle, the arcsecond: every angle (right ascension and
// sidereal time included, one second of time = 15 arcseconds) is a double in arcseconds.
// Plain C++: no Qt.

#include <numbers>

inline constexpr double ARCSECONDS_PER_CIRCLE = 1296000.0;        // 360 degrees
inline constexpr double ARCSECONDS_PER_HALF_CIRCLE = 648000.0;    // 180 degrees
inline constexpr double ARCSECONDS_PER_QUARTER_CIRCLE = 324000.0; // 90 degrees
inline constexpr double RADIANS_PER_ARCSECOND = std::numbers::pi / ARCSECONDS_PER_HALF_CIRCLE;
inline constexpr double ARCSECONDS_PER_RADIAN = 206264.80624709636; // 648000 / pi
