#pragma once
// The geometry of the mount model, shared by the alignment's modules: vectors and turns
// of the mount's frames, and the tube's direction for axis angles. Angles in arcseconds
// unless a name says radians. Plain C++.

#include "astro/circle.h"
#include "sky/alignment.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sky::mount_geometry {

inline double radians(double arcseconds) {
    return arcseconds * RADIANS_PER_ARCSECOND;
}
inline double arcseconds(double radians) {
    return radians / RADIANS_PER_ARCSECOND;
}

// A finite angle folded into [low, low + span).
inline double fold(double value, double low, double span) {
    if (!std::isfinite(value)) return low;
    double folded = std::fmod(value - low, span);
    if (folded < 0) folded += span;
    if (folded >= span) // a value a hair below a whole turn rounds up to it
        folded = 0;
    return low + folded;
}

struct TVector {
    double x = 0, y = 0, z = 0;
};
using TMatrix = std::array<std::array<double, 3>, 3>;

inline TVector operator-(const TVector& a, const TVector& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline double dot(const TVector& a, const TVector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline TVector cross(const TVector& a, const TVector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline TVector normalised(const TVector& a) {
    const double length = std::sqrt(dot(a, a));
    return length > 0 ? TVector{a.x / length, a.y / length, a.z / length} : TVector{0, 0, 1};
}
inline TVector times(const TMatrix& m, const TVector& v) {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}
inline TVector transposed_times(const TMatrix& m, const TVector& v) {
    return {m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z, m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z,
            m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z};
}
inline TMatrix product(const TMatrix& a, const TMatrix& b) {
    TMatrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[i][j] += a[i][k] * b[k][j];
    return m;
}
inline TMatrix turn_x(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
inline TMatrix turn_y(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
inline TMatrix turn_z(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// Direction of (first, second) in radians: (cos s cos f, cos s sin f, sin s).
inline TVector direction(double first, double second) {
    return {std::cos(second) * std::cos(first), std::cos(second) * std::sin(first), std::sin(second)};
}
// Back to arcseconds: first in [0, 1296000), second in [-324000, 324000].
inline void angles_of(const TVector& v, double& first, double& second) {
    first = fold(arcseconds(std::atan2(v.y, v.x)), 0, ARCSECONDS_PER_CIRCLE);
    second = arcseconds(std::asin(std::clamp(v.z, -1.0, 1.0)));
}

// The tube in the frame turning with the first axis, for a second-axis angle E
// (radians), with the out-of-square terms n and c (radians).
inline TVector tube(double E, double n, double c) {
    const double cc = std::cos(c), sc = std::sin(c), cn = std::cos(n), sn = std::sin(n);
    return {cc * std::cos(E), -cc * std::sin(E) * sn + sc * cn, cc * std::sin(E) * cn + sc * sn};
}

// The rotation that leans the first axis: Rx(AW) Ry(AN).
inline TMatrix lean(const TMountModel& model) {
    return product(turn_x(radians(model.terms[TERM_AW])), turn_y(radians(model.terms[TERM_AN])));
}

// The tube's direction for axis angles (arcseconds) with the model.
inline TVector tube_direction(const TMountModel& model, const TMatrix& leaning, double axis_first,
                              double axis_second) {
    const TVector t = tube(radians(axis_second + model.terms[TERM_IE]), radians(model.terms[TERM_NPAE]),
                           radians(model.terms[TERM_CA]));
    return times(leaning, times(turn_z(radians(axis_first + model.terms[TERM_IA])), t));
}

// Equatorial (minus hour angle, declination) and horizontal (azimuth, altitude)
// directions at a latitude (radians), as vectors of their frames.
inline TVector equatorial_to_horizontal(const TVector& e, double lat) {
    const double c = std::cos(lat), s = std::sin(lat);
    return {-s * e.x + c * e.z, e.y, c * e.x + s * e.z};
}
inline TVector horizontal_to_equatorial(const TVector& h, double lat) {
    const double c = std::cos(lat), s = std::sin(lat);
    return {-s * h.x + c * h.z, h.y, c * h.x + s * h.z};
}

} // namespace sky::mount_geometry
