#pragma once
// The fit of the mount model to the alignment points, shared by the alignment's modules:
// the exact solutions of one and two points, the regularised least squares of more, and
// the terms' covariance after the points. Angles in arcseconds, errors and spreads in
// radians. Plain C++.

#include "sky/alignment.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace sky::alignment_fit {

// Whether two point or star names are the same, letter case aside (never for "").
bool same_name(const std::string& a, const std::string& b);

// The spread of each term over mounts (radians): none for the zero points (any value),
// TILT_PRIOR for the tilt, TERM_PRIOR for the axes' out-of-square, or KEPT_TERM_PRIOR for
// those of a kept model.
std::array<double, TERM_COUNT> term_spread(bool kept);

// Columns of the points' errors' derivatives by each listed term (radians per radian).
std::vector<std::vector<double>> derivatives(const TMountModel& model,
                                             const std::vector<TAlignmentPoint>& points,
                                             const std::vector<std::size_t>& terms);

// The terms' covariance after the points (radians squared): the inverse of the weighed
// normal matrix with each term's spread.
std::vector<std::vector<double>> term_covariance(const TMountModel& model,
                                                 const std::vector<TAlignmentPoint>& points,
                                                 const std::array<double, TERM_COUNT>& spread);

// Solves a x = b (n x n, Gaussian elimination with partial pivoting); false when singular.
bool solve(std::vector<std::vector<double>> a, std::vector<double> b, std::vector<double>& x);

} // namespace sky::alignment_fit
