#pragma once
// Directions on the sky as longitude and latitude (right ascension and declination, or
// azimuth and altitude), arcseconds. Plain C++: no Qt.

#include "astro/circle.h"

#include <cmath>

namespace sky {

// Great-circle distance between two directions, arcseconds in [0, 648000]; accurate near
// 0 and near 180 degrees alike.
inline double sky_distance(double first1, double second1, double first2, double second2) {
    // Through the cross and dot products of the unit vectors: atan2 keeps its precision at
    // both ends, where an arc cosine of the dot product loses it.
    const double l1 = first1 * RADIANS_PER_ARCSECOND, b1 = second1 * RADIANS_PER_ARCSECOND;
    const double l2 = first2 * RADIANS_PER_ARCSECOND, b2 = second2 * RADIANS_PER_ARCSECOND;
    const double x1 = std::cos(b1) * std::cos(l1), y1 = std::cos(b1) * std::sin(l1), z1 = std::sin(b1);
    const double x2 = std::cos(b2) * std::cos(l2), y2 = std::cos(b2) * std::sin(l2), z2 = std::sin(b2);
    const double cx = y1 * z2 - z1 * y2, cy = z1 * x2 - x1 * z2, cz = x1 * y2 - y1 * x2;
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), x1 * x2 + y1 * y2 + z1 * z2) /
           RADIANS_PER_ARCSECOND;
}

} // namespace sky
