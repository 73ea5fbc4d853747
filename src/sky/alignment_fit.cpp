// The fit of the mount model: one point's zero points, two points' orientation, the
// regularised least squares of more, the terms' covariance, and TAlignment::fit.
#include "sky/alignment_fit.h"
#include "sky/mount_geometry.h"

#include "astro/ascii_case.h"

#include "astro/circle.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>

namespace sky {

using namespace mount_geometry;
using namespace alignment_fit;

namespace alignment_fit {

// Star names up to case; a point without a name is never the same star as another.
bool same_name(const std::string& a, const std::string& b) {
    return !a.empty() && equal_no_case(a, b);
}

} // namespace alignment_fit

namespace {

// The largest change from the base that a fit may make to each term, arcseconds:
// zero points any (not checked), the azimuth axis leaning 15 degrees, the axes out
// of square by 3.
constexpr std::array<double, TERM_COUNT> PLAUSIBLE_TERM = {0, 0, 54000, 54000, 10800, 10800};

// The unit eigenvector of the largest eigenvalue of a symmetric 4 x 4 matrix (power
// iteration on the matrix shifted to be positive definite).
std::array<double, 4> largest_eigenvector(const std::array<std::array<double, 4>, 4>& k) {
    double shift = 0;
    for (const auto& row : k)
        for (double v : row)
            shift += std::fabs(v);
    std::array<double, 4> v{1, 0.5, 0.25, 0.125};
    for (int iteration = 0; iteration < 2000; ++iteration) {
        std::array<double, 4> w{};
        for (int i = 0; i < 4; ++i) {
            w[i] = shift * v[i];
            for (int j = 0; j < 4; ++j)
                w[i] += k[i][j] * v[j];
        }
        double length = 0;
        for (double x : w)
            length += x * x;
        length = std::sqrt(length);
        if (!(length > 0)) break;
        double change = 0;
        for (int i = 0; i < 4; ++i) {
            w[i] /= length;
            change += (w[i] - v[i]) * (w[i] - v[i]);
        }
        v = w;
        if (change < 1e-30) break;
    }
    return v;
}

// The rotation R that best takes the vectors `from` onto `to` (Horn's quaternion
// solution of the least-squares problem; exact for two consistent pairs).
TMatrix best_rotation(const std::vector<TVector>& from, const std::vector<TVector>& to) {
    double s[3][3] = {};
    for (std::size_t i = 0; i < from.size(); ++i) {
        const double f[3] = {from[i].x, from[i].y, from[i].z};
        const double t[3] = {to[i].x, to[i].y, to[i].z};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                s[a][b] += f[a] * t[b];
    }
    const std::array<std::array<double, 4>, 4> k{{
        {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
        {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
        {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
        {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]},
    }};
    const auto q = largest_eigenvector(k);
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {{{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}}};
}

// Sets AN, AW and IA (arcseconds) so that Rx(AW) Ry(AN) Rz(IA) is the rotation.
void set_rotation_terms(const TMatrix& r, TMountModel& model) {
    const TVector axis{r[0][2], r[1][2], r[2][2]};
    const double an = std::asin(std::clamp(axis.x, -1.0, 1.0));
    const double aw = std::atan2(-axis.y, axis.z);
    const TMatrix rest = product(turn_y(-an), product(turn_x(-aw), r));
    model.terms[TERM_AN] = arcseconds(an);
    model.terms[TERM_AW] = arcseconds(aw);
    model.terms[TERM_IA] = fold(arcseconds(std::atan2(rest[1][0], rest[0][0])), -ARCSECONDS_PER_HALF_CIRCLE,
                                ARCSECONDS_PER_CIRCLE);
}

// The two components (radians) of a point's error on the sky, in a tangent frame at
// the object's direction.
void point_error(const TMountModel& model, const TMatrix& leaning, const TAlignmentPoint& point, double& e1,
                 double& e2) {
    const TVector target = direction(radians(point.sky_first), radians(point.sky_second));
    const TVector v = tube_direction(model, leaning, point.axis_first, point.axis_second);
    TVector u = cross(TVector{0, 0, 1}, target);
    if (dot(u, u) < 1e-12) u = cross(TVector{1, 0, 0}, target);
    u = normalised(u);
    const TVector w = cross(target, u);
    const TVector d = v - target;
    e1 = dot(d, u);
    e2 = dot(d, w);
}

std::vector<double> errors(const TMountModel& model, const std::vector<TAlignmentPoint>& points) {
    const TMatrix leaning = lean(model);
    std::vector<double> r(2 * points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        point_error(model, leaning, points[i], r[2 * i], r[2 * i + 1]);
    return r;
}

double sum_of_squares(const std::vector<double>& r) {
    double sum = 0;
    for (double v : r)
        sum += v * v;
    return sum;
}

} // namespace

namespace alignment_fit {

// Columns of the errors' derivatives by each listed term (radians per radian).
std::vector<std::vector<double>> derivatives(const TMountModel& model,
                                             const std::vector<TAlignmentPoint>& points,
                                             const std::vector<std::size_t>& terms) {
    constexpr double step = 1e-6; // radians
    std::vector<std::vector<double>> columns;
    for (std::size_t term : terms) {
        TMountModel up = model, down = model;
        up.terms[term] += arcseconds(step);
        down.terms[term] -= arcseconds(step);
        const auto ru = errors(up, points), rd = errors(down, points);
        std::vector<double> column(ru.size());
        for (std::size_t i = 0; i < ru.size(); ++i)
            column[i] = (ru[i] - rd[i]) / (2 * step);
        columns.push_back(std::move(column));
    }
    return columns;
}

// Solves a x = b (n x n, Gaussian elimination with partial pivoting); false when
// singular.
bool solve(std::vector<std::vector<double>> a, std::vector<double> b, std::vector<double>& x) {
    const std::size_t n = b.size();
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < n; ++row)
            if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
        if (!(std::fabs(a[pivot][col]) > 1e-300)) return false;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (std::size_t row = col + 1; row < n; ++row) {
            const double f = a[row][col] / a[col][col];
            for (std::size_t k = col; k < n; ++k)
                a[row][k] -= f * a[col][k];
            b[row] -= f * b[col];
        }
    }
    x.assign(n, 0);
    for (std::size_t i = n; i-- > 0;) {
        double sum = b[i];
        for (std::size_t k = i + 1; k < n; ++k)
            sum -= a[i][k] * x[k];
        x[i] = sum / a[i][i];
    }
    return true;
}

// The spread of each term over mounts (radians): none for the zero points (any value),
// TILT_PRIOR for the tilt, TERM_PRIOR for the axes' out-of-square, or KEPT_TERM_PRIOR for
// those of a kept model.
std::array<double, TERM_COUNT> term_spread(bool kept) {
    std::array<double, TERM_COUNT> spread{};
    spread[TERM_IA] = spread[TERM_IE] = 1e3; // radians: no hold at all
    spread[TERM_AN] = spread[TERM_AW] = radians(TAlignment::TILT_PRIOR);
    spread[TERM_NPAE] = spread[TERM_CA] =
        radians(kept ? TAlignment::KEPT_TERM_PRIOR : TAlignment::TERM_PRIOR);
    return spread;
}

} // namespace alignment_fit

namespace {

// The points' errors weighed by the measuring error, and each listed term's distance
// from its base weighed by its spread: the vector whose sum of squares the fit lowers.
std::vector<double> weighed_errors(const TMountModel& model, const std::vector<TAlignmentPoint>& points,
                                   const TMountModel& base, const std::array<double, TERM_COUNT>& spread,
                                   const std::vector<std::size_t>& terms) {
    std::vector<double> r = errors(model, points);
    const double noise = radians(TAlignment::POINT_ERROR);
    for (double& v : r)
        v /= noise;
    for (std::size_t term : terms)
        r.push_back(radians(fold(model.terms[term] - base.terms[term], -ARCSECONDS_PER_HALF_CIRCLE,
                                 ARCSECONDS_PER_CIRCLE)) /
                    spread[term]);
    return r;
}

// Levenberg-Marquardt of the listed terms on the weighed errors; false when it does not
// converge within the iteration limit or meets a value that is not finite.
bool regularised_least_squares(TMountModel& model, const std::vector<TAlignmentPoint>& points,
                               const TMountModel& base, const std::array<double, TERM_COUNT>& spread,
                               const std::vector<std::size_t>& terms, int iteration_limit) {
    if (terms.empty()) return true;
    const double noise = radians(TAlignment::POINT_ERROR);
    double lambda = 1e-3;
    std::vector<double> r = weighed_errors(model, points, base, spread, terms);
    double cost = sum_of_squares(r);
    const std::size_t n = terms.size(), point_rows = 2 * points.size();
    for (int iteration = 0; iteration < iteration_limit; ++iteration) {
        auto columns = derivatives(model, points, terms);
        for (std::size_t i = 0; i < n; ++i) {
            for (double& v : columns[i])
                v /= noise;
            columns[i].resize(point_rows + n, 0.0);
            columns[i][point_rows + i] = 1.0 / spread[terms[i]];
        }
        std::vector<std::vector<double>> normal(n, std::vector<double>(n));
        std::vector<double> gradient(n);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t k = 0; k < r.size(); ++k)
                    normal[i][j] += columns[i][k] * columns[j][k];
            for (std::size_t k = 0; k < r.size(); ++k)
                gradient[i] -= columns[i][k] * r[k];
        }
        bool stepped = false;
        double step_size = 0;
        const double cost_before = cost;
        while (lambda < 1e12) {
            auto damped = normal;
            for (std::size_t i = 0; i < n; ++i)
                damped[i][i] += lambda * std::max(normal[i][i], 1e-12);
            std::vector<double> step;
            if (!solve(damped, gradient, step)) {
                lambda *= 10;
                continue;
            }
            TMountModel trial = model;
            step_size = 0;
            for (std::size_t i = 0; i < n; ++i) {
                trial.terms[terms[i]] += arcseconds(step[i]);
                step_size = std::max(step_size, std::fabs(step[i]));
            }
            const auto trial_r = weighed_errors(trial, points, base, spread, terms);
            const double trial_cost = sum_of_squares(trial_r);
            if (!std::isfinite(trial_cost)) return false;
            if (trial_cost <= cost) {
                model = trial;
                r = trial_r;
                cost = trial_cost;
                lambda = std::max(lambda / 10, 1e-12);
                stepped = true;
                break;
            }
            lambda *= 10;
        }
        // Converged: no step lowers the sum, the last moved no term by a measurable amount
        // (1e-9 radian, 0.0002 arcsecond), or it lowered the sum by a part in 1e9 only.
        if (!stepped || step_size < 1e-9 || cost_before - cost <= 1e-9 * cost_before)
            return std::isfinite(cost);
    }
    return false;
}

} // namespace

namespace alignment_fit {

// The terms' covariance after the points (radians squared): the inverse of the weighed
// normal matrix with each term's spread.
std::vector<std::vector<double>> term_covariance(const TMountModel& model,
                                                 const std::vector<TAlignmentPoint>& points,
                                                 const std::array<double, TERM_COUNT>& spread) {
    std::vector<std::size_t> all(TERM_COUNT);
    for (std::size_t t = 0; t < TERM_COUNT; ++t)
        all[t] = t;
    const double noise = radians(TAlignment::POINT_ERROR);
    std::vector<std::vector<double>> normal(TERM_COUNT, std::vector<double>(TERM_COUNT));
    if (!points.empty()) {
        const auto columns = derivatives(model, points, all);
        for (std::size_t i = 0; i < TERM_COUNT; ++i)
            for (std::size_t j = 0; j < TERM_COUNT; ++j)
                for (std::size_t k = 0; k < columns[i].size(); ++k)
                    normal[i][j] += columns[i][k] * columns[j][k] / (noise * noise);
    }
    for (std::size_t i = 0; i < TERM_COUNT; ++i)
        normal[i][i] += 1.0 / (spread[i] * spread[i]);
    std::vector<std::vector<double>> covariance(TERM_COUNT, std::vector<double>(TERM_COUNT));
    for (std::size_t j = 0; j < TERM_COUNT; ++j) {
        std::vector<double> unit(TERM_COUNT, 0.0), column;
        unit[j] = 1.0;
        if (!solve(normal, unit, column)) column.assign(TERM_COUNT, 0.0);
        for (std::size_t i = 0; i < TERM_COUNT; ++i)
            covariance[i][j] = column[i];
    }
    return covariance;
}

} // namespace alignment_fit

namespace {

// The zero points alone, exactly: with the other terms of the model, the axis angles
// that reach the object, minus those measured (one point).
void fit_zero_points(TMountModel& model, const TAlignmentPoint& point) {
    TMountModel without_zeros = model;
    without_zeros.terms[TERM_IA] = 0;
    without_zeros.terms[TERM_IE] = 0;
    double first = 0, second = 0;
    model_to_axes(without_zeros, point.sky_first, point.sky_second, first, second);
    model.terms[TERM_IA] = fold(first - point.axis_first, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_CIRCLE);
    model.terms[TERM_IE] =
        fold(second - point.axis_second, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_CIRCLE);
}

// The two-star solution for points a and b: the second-axis zero point that makes the
// angle between the tube's two directions in the mount's frame that between the two
// objects, then the rotation taking the mount's frame onto the sky (keeping the
// out-of-square terms of the model). Of the zero points that match, the one with both
// tube positions on the near side of the pole and the highest above the mount's
// horizon: the other match has the tube below it.
void two_star(TMountModel& model, const TAlignmentPoint& a, const TAlignmentPoint& b) {
    const TVector ta = direction(radians(a.sky_first), radians(a.sky_second));
    const TVector tb = direction(radians(b.sky_first), radians(b.sky_second));
    const double wanted = dot(ta, tb);
    const double n = radians(model.terms[TERM_NPAE]), c = radians(model.terms[TERM_CA]);
    auto mount_vector = [&](const TAlignmentPoint& p, double zero) {
        return times(turn_z(radians(p.axis_first)), tube(radians(p.axis_second) + zero, n, c));
    };
    auto mismatch = [&](double zero) { return dot(mount_vector(a, zero), mount_vector(b, zero)) - wanted; };

    std::vector<double> zeros;
    constexpr int samples = 720;
    double previous_zero = -std::numbers::pi, previous = mismatch(previous_zero);
    double best_zero = previous_zero, best = std::fabs(previous);
    for (int i = 1; i <= samples; ++i) {
        const double zero = -std::numbers::pi + 2 * std::numbers::pi * i / samples;
        const double value = mismatch(zero);
        if (std::fabs(value) < best) {
            best = std::fabs(value);
            best_zero = zero;
        }
        if ((previous < 0) != (value < 0)) {
            double low = previous_zero, high = zero, low_value = previous;
            for (int k = 0; k < 100; ++k) {
                const double middle = 0.5 * (low + high);
                const double middle_value = mismatch(middle);
                if ((middle_value < 0) == (low_value < 0)) {
                    low = middle;
                    low_value = middle_value;
                } else {
                    high = middle;
                }
            }
            zeros.push_back(0.5 * (low + high));
        }
        previous_zero = zero;
        previous = value;
    }
    if (zeros.empty()) // measuring errors larger than the separation allows: the closest
        zeros.push_back(best_zero);

    double chosen = radians(model.terms[TERM_IE]);
    double chosen_score = -1e300;
    for (double zero : zeros) {
        const double ea = fold(radians(a.axis_second) + zero, -std::numbers::pi, 2 * std::numbers::pi);
        const double eb = fold(radians(b.axis_second) + zero, -std::numbers::pi, 2 * std::numbers::pi);
        const bool near_side =
            std::fabs(ea) <= std::numbers::pi / 2 + 0.2 && std::fabs(eb) <= std::numbers::pi / 2 + 0.2;
        const double score = (near_side ? 10.0 : 0.0) + ea + eb;
        if (score > chosen_score) {
            chosen_score = score;
            chosen = zero;
        }
    }
    const TVector ma = mount_vector(a, chosen), mb = mount_vector(b, chosen);
    const TVector mc = normalised(cross(ma, mb)), tc = normalised(cross(ta, tb));
    set_rotation_terms(best_rotation({ma, mb, mc}, {ta, tb, tc}), model);
    model.terms[TERM_IE] = fold(arcseconds(chosen), -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_CIRCLE);
}

} // namespace

bool TAlignment::fit(const std::vector<TAlignmentPoint>& points, TMountModel& model,
                     std::array<bool, TERM_COUNT>& fitted, std::string& error) const {
    model = base;
    fitted = {};
    if (points.size() == 1) {
        fit_zero_points(model, points[0]);
        fitted[TERM_IA] = fitted[TERM_IE] = true;
        return true;
    }
    // Start from the two-star solution of the two points farthest apart.
    std::size_t a = 0, b = 1;
    double widest = -1;
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            const double d = sky_distance(points[i].sky_first, points[i].sky_second, points[j].sky_first,
                                          points[j].sky_second);
            if (d > widest) {
                widest = d;
                a = i;
                b = j;
            }
        }
    two_star(model, points[a], points[b]);

    // Two points: the orientation and the zero points, the axes' terms at their base.
    // More: every term, each held toward its base by its spread over mounts.
    std::vector<std::size_t> terms;
    for (std::size_t term = 0; term < (points.size() == 2 ? TERM_NPAE : TERM_COUNT); ++term)
        terms.push_back(term);
    std::array<bool, TERM_COUNT> chosen{};
    for (std::size_t term : terms)
        chosen[term] = true;
    for (std::size_t term = 0; term < TERM_COUNT; ++term)
        if (!chosen[term]) model.terms[term] = base.terms[term];
    std::array<double, TERM_COUNT> spread = term_spread(base_present);
    // Two points determine the orientation exactly: nothing to hold it by.
    if (points.size() == 2) spread[TERM_AN] = spread[TERM_AW] = 1e3;

    // A term that comes out beyond what a mount can have points at a misnamed or badly
    // centred object rather than at the mount: it is held instead (the last such in
    // priority first), so that the residuals show that point.
    const TMountModel start = model;
    for (;;) {
        if (!regularised_least_squares(model, points, base, spread, terms, iteration_limit)) {
            error = "Alignment: the mount model does not converge with these points; remove the last one or "
                    "check that each object was centred and named right";
            return false;
        }
        std::size_t implausible = TERM_COUNT;
        for (std::size_t term : terms)
            if (term >= TERM_AN && std::fabs(model.terms[term] - base.terms[term]) > PLAUSIBLE_TERM[term])
                implausible = term;
        if (implausible == TERM_COUNT) break;
        terms.erase(std::find(terms.begin(), terms.end(), implausible));
        chosen[implausible] = false;
        model = start;
        model.terms[implausible] = base.terms[implausible];
    }
    for (double value : model.terms)
        if (!std::isfinite(value)) {
            error = "Alignment: the mount model came out without finite terms; the points were refused";
            return false;
        }
    model.terms[TERM_IA] = fold(model.terms[TERM_IA], -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_CIRCLE);
    model.terms[TERM_IE] = fold(model.terms[TERM_IE], -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_CIRCLE);
    // Determined: the points have brought the term's uncertainty under half its spread.
    const auto covariance = term_covariance(model, points, spread);
    for (std::size_t term = 0; term < TERM_COUNT; ++term)
        fitted[term] = chosen[term] && (term <= TERM_IE || std::sqrt(std::max(0.0, covariance[term][term])) <
                                                               0.5 * spread[term]);
    return true;
}

} // namespace sky
