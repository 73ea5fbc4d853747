// Star alignment: points, the mount model, its fit and its text form.
#include "sky/alignment.h"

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

namespace {

// The largest change from the base that a fit may make to each term, arcseconds:
// zero points any (not checked), the azimuth axis leaning 15 degrees, the axes out
// of square by 3.
constexpr std::array<double, TERM_COUNT> PLAUSIBLE_TERM = {0, 0, 54000, 54000, 10800, 10800};
// Candidates for the next star: below this altitude they are left out, outside
// the good band they come after the others (arcseconds).
constexpr double CANDIDATE_MIN_ALTITUDE = 72000.0;  // 20 degrees
constexpr double CANDIDATE_MAX_ALTITUDE = 306000.0; // 85 degrees
constexpr double GOOD_BAND_LOW = 108000.0;          // 30 degrees: the first star of all
constexpr double GOOD_BAND_HIGH = 270000.0;         // 75 degrees

double radians(double arcseconds) {
    return arcseconds * RADIANS_PER_ARCSECOND;
}
double arcseconds(double radians) {
    return radians / RADIANS_PER_ARCSECOND;
}

// A finite angle folded into [low, low + span).
double fold(double value, double low, double span) {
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

TVector operator-(const TVector& a, const TVector& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot(const TVector& a, const TVector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
TVector cross(const TVector& a, const TVector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
TVector normalised(const TVector& a) {
    const double length = std::sqrt(dot(a, a));
    return length > 0 ? TVector{a.x / length, a.y / length, a.z / length} : TVector{0, 0, 1};
}
TVector times(const TMatrix& m, const TVector& v) {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}
TVector transposed_times(const TMatrix& m, const TVector& v) {
    return {m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z, m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z,
            m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z};
}
TMatrix product(const TMatrix& a, const TMatrix& b) {
    TMatrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[i][j] += a[i][k] * b[k][j];
    return m;
}
TMatrix turn_x(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
TMatrix turn_y(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
TMatrix turn_z(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// Direction of (first, second) in radians: (cos s cos f, cos s sin f, sin s).
TVector direction(double first, double second) {
    return {std::cos(second) * std::cos(first), std::cos(second) * std::sin(first), std::sin(second)};
}
// Back to arcseconds: first in [0, 1296000), second in [-324000, 324000].
void angles_of(const TVector& v, double& first, double& second) {
    first = fold(arcseconds(std::atan2(v.y, v.x)), 0, ARCSECONDS_PER_CIRCLE);
    second = arcseconds(std::asin(std::clamp(v.z, -1.0, 1.0)));
}

// The tube in the frame turning with the first axis, for a second-axis angle E
// (radians), with the out-of-square terms n and c (radians).
TVector tube(double E, double n, double c) {
    const double cc = std::cos(c), sc = std::sin(c), cn = std::cos(n), sn = std::sin(n);
    return {cc * std::cos(E), -cc * std::sin(E) * sn + sc * cn, cc * std::sin(E) * cn + sc * sn};
}

// The rotation that leans the first axis: Rx(AW) Ry(AN).
TMatrix lean(const TMountModel& model) {
    return product(turn_x(radians(model.terms[TERM_AW])), turn_y(radians(model.terms[TERM_AN])));
}

// The tube's direction for axis angles (arcseconds) with the model.
TVector tube_direction(const TMountModel& model, const TMatrix& leaning, double axis_first,
                       double axis_second) {
    const TVector t = tube(radians(axis_second + model.terms[TERM_IE]), radians(model.terms[TERM_NPAE]),
                           radians(model.terms[TERM_CA]));
    return times(leaning, times(turn_z(radians(axis_first + model.terms[TERM_IA])), t));
}

// Equatorial (minus hour angle, declination) and horizontal (azimuth, altitude)
// directions at a latitude (radians), as vectors of their frames.
TVector equatorial_to_horizontal(const TVector& e, double lat) {
    const double c = std::cos(lat), s = std::sin(lat);
    return {-s * e.x + c * e.z, e.y, c * e.x + s * e.z};
}
TVector horizontal_to_equatorial(const TVector& h, double lat) {
    const double c = std::cos(lat), s = std::sin(lat);
    return {-s * h.x + c * h.z, h.y, c * h.x + s * h.z};
}

// Star names up to case; a point without a name is never the same star as another.
bool same_name(const std::string& a, const std::string& b) {
    return !a.empty() && equal_no_case(a, b);
}

std::string degrees_text(double arcseconds_value, int decimals = 1) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, arcseconds_value / 3600.0);
    return buffer;
}

std::string point_label(const TAlignmentPoint& point) {
    return point.name.empty() ? std::string("the position") : point.name;
}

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

// Adds a point's information (its two error rows, weighed) to a covariance: the
// covariance after one more point (rank-two update by solving the small system again).
std::vector<std::vector<double>> with_point(const std::vector<std::vector<double>>& covariance,
                                            const std::vector<std::vector<double>>& columns) {
    const double noise = radians(TAlignment::POINT_ERROR);
    // (C^-1 + G^T G / noise^2)^-1 = C - C G^T (noise^2 I + G C G^T)^-1 G C
    const std::size_t rows = columns[0].size();
    std::vector<std::vector<double>> cg(TERM_COUNT, std::vector<double>(rows)); // C G^T
    for (std::size_t i = 0; i < TERM_COUNT; ++i)
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t k = 0; k < TERM_COUNT; ++k)
                cg[i][r] += covariance[i][k] * columns[k][r];
    std::vector<std::vector<double>> s(rows, std::vector<double>(rows));
    for (std::size_t a = 0; a < rows; ++a) {
        for (std::size_t b = 0; b < rows; ++b)
            for (std::size_t k = 0; k < TERM_COUNT; ++k)
                s[a][b] += columns[k][a] * cg[k][b];
        s[a][a] += noise * noise;
    }
    std::vector<std::vector<double>> result = covariance;
    for (std::size_t j = 0; j < TERM_COUNT; ++j) {
        std::vector<double> rhs(rows), x;
        for (std::size_t r = 0; r < rows; ++r)
            rhs[r] = cg[j][r];
        if (!solve(s, rhs, x)) continue;
        for (std::size_t i = 0; i < TERM_COUNT; ++i)
            for (std::size_t r = 0; r < rows; ++r)
                result[i][j] -= cg[i][r] * x[r];
    }
    return result;
}

// The error rows of a point on the model frame's direction (first, second), at the axis
// angles the model gives for it: how the pointing there moves with each term.
std::vector<std::vector<double>> direction_columns(const TMountModel& model, double first, double second) {
    TAlignmentPoint probe;
    probe.sky_first = first;
    probe.sky_second = second;
    model_to_axes(model, first, second, probe.axis_first, probe.axis_second);
    std::vector<std::size_t> all(TERM_COUNT);
    for (std::size_t t = 0; t < TERM_COUNT; ++t)
        all[t] = t;
    return derivatives(model, {probe}, all);
}

// The directions over which the expected error is taken, in the model's frame: altitudes
// 20 to 80 degrees all round.
std::vector<std::pair<double, double>> sky_sample(TMountKind kind, double lat) {
    std::vector<std::pair<double, double>> directions;
    for (int alt = 20; alt <= 80; alt += 15)
        for (int az = 0; az < 360; az += 30) {
            double first = az * 3600.0, second = alt * 3600.0;
            if (kind == TMountKind::equatorial)
                angles_of(horizontal_to_equatorial(direction(radians(first), radians(second)), radians(lat)),
                          first, second);
            directions.emplace_back(first, second);
        }
    return directions;
}

// The root mean square (radians) of the pointing uncertainty over the sample.
double mean_uncertainty(const TMountModel& model, const std::vector<std::vector<double>>& covariance,
                        const std::vector<std::vector<std::vector<double>>>& sample_columns) {
    double sum = 0;
    for (const auto& g : sample_columns)
        for (std::size_t r = 0; r < g[0].size(); ++r)
            for (std::size_t i = 0; i < TERM_COUNT; ++i)
                for (std::size_t j = 0; j < TERM_COUNT; ++j)
                    sum += g[i][r] * covariance[i][j] * g[j][r];
    (void)model;
    return sample_columns.empty()
               ? 0
               : std::sqrt(std::max(0.0, sum / static_cast<double>(sample_columns.size())));
}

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

const char* term_name(TMountKind kind, std::size_t term) {
    static const char* const horizontal[TERM_COUNT] = {"IA", "IE", "AN", "AW", "NPAE", "CA"};
    static const char* const equatorial[TERM_COUNT] = {"IH", "ID", "ME", "MA", "NP", "CH"};
    if (term >= TERM_COUNT) return "";
    return kind == TMountKind::equatorial ? equatorial[term] : horizontal[term];
}

void model_to_sky(const TMountModel& model, double axis_first, double axis_second, double& sky_first,
                  double& sky_second) {
    angles_of(tube_direction(model, lean(model), axis_first, axis_second), sky_first, sky_second);
}

void model_to_axes(const TMountModel& model, double sky_first, double sky_second, double& axis_first,
                   double& axis_second) {
    const TVector m = transposed_times(lean(model), direction(radians(sky_first), radians(sky_second)));
    const double n = radians(model.terms[TERM_NPAE]), c = radians(model.terms[TERM_CA]);
    // The tube's height above the mount's horizon: cos c sin E cos n + sin c sin n.
    const double sine =
        std::clamp((m.z - std::sin(c) * std::sin(n)) / (std::cos(c) * std::cos(n)), -1.0, 1.0);
    const double E = std::asin(sine);
    const TVector t = tube(E, n, c);
    const double A = std::atan2(m.y, m.x) - std::atan2(t.y, t.x);
    axis_first = fold(arcseconds(A) - model.terms[TERM_IA], 0, ARCSECONDS_PER_CIRCLE);
    axis_second =
        fold(arcseconds(E) - model.terms[TERM_IE], -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_CIRCLE);
}

std::string model_to_text(const TMountModel& model) {
    std::string text;
    for (std::size_t term = 0; term < TERM_COUNT; ++term) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, model.terms[term]);
        if (!text.empty()) text += ' ';
        text += term_name(model.kind, term);
        text += '=';
        text.append(buffer, result.ptr);
    }
    return text;
}

bool model_from_text(const std::string& text, TMountKind kind, TMountModel& model, bool& has_model,
                     std::string& error) {
    std::istringstream words(text);
    std::string word;
    TMountModel read;
    read.kind = kind;
    std::array<bool, TERM_COUNT> seen{};
    bool any = false;
    const TMountKind other =
        kind == TMountKind::equatorial ? TMountKind::alt_azimuth : TMountKind::equatorial;
    while (words >> word) {
        any = true;
        const auto equals = word.find('=');
        const std::string name = word.substr(0, equals);
        std::size_t term = TERM_COUNT;
        for (std::size_t t = 0; t < TERM_COUNT; ++t)
            if (name == term_name(kind, t)) term = t;
        if (term == TERM_COUNT) {
            bool other_kind = false;
            for (std::size_t t = 0; t < TERM_COUNT; ++t)
                other_kind = other_kind || name == term_name(other, t);
            error = other_kind ? "Mount model: " + name + " is a term of " +
                                     (kind == TMountKind::equatorial ? "an alt-azimuth" : "an equatorial") +
                                     " mount's model, not of this mount's"
                               : "Mount model: unknown term \"" + name + "\"";
            return false;
        }
        if (seen[term]) {
            error = "Mount model: " + name + " is given twice";
            return false;
        }
        const std::string number = equals == std::string::npos ? std::string() : word.substr(equals + 1);
        double value = 0;
        const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
        if (number.empty() || result.ec != std::errc() || result.ptr != number.data() + number.size() ||
            !std::isfinite(value)) {
            // Built once, as the loop is left:
            // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
            error = "Mount model: the value of " + name + " (\"" + number + "\") is not a number";
            return false;
        }
        if (std::fabs(value) > ARCSECONDS_PER_HALF_CIRCLE) {
            // Built once, as the loop is left:
            // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
            error = "Mount model: " + name + " = " + number + " arcseconds is beyond 180 degrees";
            return false;
        }
        seen[term] = true;
        read.terms[term] = value;
    }
    if (!any) {
        model = TMountModel{};
        model.kind = kind;
        has_model = false;
        return true;
    }
    for (std::size_t t = 0; t < TERM_COUNT; ++t)
        if (!seen[t]) {
            error = std::string("Mount model: the term ") + term_name(kind, t) + " is missing";
            return false;
        }
    model = read;
    has_model = true;
    return true;
}

// ---- TAlignment -------------------------------------------------------------------------

TAlignment::TAlignment(TMountKind kind) {
    base.kind = kind;
    current.kind = kind;
}

TAlignmentOutcome TAlignment::add_point_horizontal(const std::string& name, double axis_first,
                                                   double axis_second, double az, double alt, double lat,
                                                   double LST) {
    TAlignmentPoint point;
    point.name = name;
    point.axis_first = axis_first;
    point.axis_second = axis_second;
    if (!(std::isfinite(axis_first) && std::isfinite(axis_second) && std::isfinite(az) &&
          std::isfinite(alt) && std::isfinite(lat) && std::isfinite(LST)))
        return {false, "Alignment: the point has an angle that is not a number"};
    const TVector equatorial = horizontal_to_equatorial(direction(radians(az), radians(alt)), radians(lat));
    double minus_hour_angle = 0, Dec = 0;
    angles_of(equatorial, minus_hour_angle, Dec);
    point.RA = fold(LST + minus_hour_angle, 0, ARCSECONDS_PER_CIRCLE);
    point.Dec = Dec;
    if (current.kind == TMountKind::equatorial) {
        point.sky_first = minus_hour_angle;
        point.sky_second = Dec;
    } else {
        point.sky_first = fold(az, 0, ARCSECONDS_PER_CIRCLE);
        point.sky_second = alt;
    }
    latitude = lat;
    return add_point(point, alt);
}

TAlignmentOutcome TAlignment::add_point_equatorial(const std::string& name, double axis_first,
                                                   double axis_second, double RA, double Dec, double lat,
                                                   double LST) {
    if (!(std::isfinite(axis_first) && std::isfinite(axis_second) && std::isfinite(RA) &&
          std::isfinite(Dec) && std::isfinite(lat) && std::isfinite(LST)))
        return {false, "Alignment: the point has an angle that is not a number"};
    TAlignmentPoint point;
    point.name = name;
    point.axis_first = axis_first;
    point.axis_second = axis_second;
    point.RA = fold(RA, 0, ARCSECONDS_PER_CIRCLE);
    point.Dec = Dec;
    const double minus_hour_angle = fold(RA - LST, 0, ARCSECONDS_PER_CIRCLE);
    double az = 0, alt = 0;
    angles_of(equatorial_to_horizontal(direction(radians(minus_hour_angle), radians(Dec)), radians(lat)), az,
              alt);
    if (current.kind == TMountKind::equatorial) {
        point.sky_first = minus_hour_angle;
        point.sky_second = Dec;
    } else {
        point.sky_first = az;
        point.sky_second = alt;
    }
    latitude = lat;
    return add_point(point, alt);
}

TAlignmentOutcome TAlignment::add_point(TAlignmentPoint point, double alt) {
    const std::string label = point_label(point);
    if (alt < MIN_POINT_ALTITUDE)
        return {false, "Alignment: " + label + " is below the horizon (altitude " + degrees_text(alt) +
                           " degrees); choose an object above it"};
    for (std::size_t i = 0; i < point_list.size(); ++i) {
        const TAlignmentPoint& other = point_list[i];
        const std::string number = std::to_string(i + 1);
        if (same_name(point.name, other.name) ||
            sky_distance(point.RA, point.Dec, other.RA, other.Dec) < SAME_POSITION)
            // Built once, as the loop is left:
            // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
            return {false, "Alignment: " + label + " is already point " + number + "; choose another object"};
        const double first_change = std::fabs(
            fold(point.axis_first - other.axis_first, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_CIRCLE));
        const double second_change = std::fabs(
            fold(point.axis_second - other.axis_second, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_CIRCLE));
        if (first_change < SAME_POSITION && second_change < SAME_POSITION)
            return {false, "Alignment: the encoders read as they did for point " + number +
                               "; the telescope was not moved or the encoder box does not report"};
    }
    if (point_list.size() == 1) {
        const double distance = sky_distance(point.sky_first, point.sky_second, point_list[0].sky_first,
                                             point_list[0].sky_second);
        if (distance < MIN_SECOND_DISTANCE)
            return {false, "Alignment: " + label + " is " + degrees_text(distance) + " degrees from " +
                               point_label(point_list[0]) +
                               "; the second point must be at least 10 degrees away"};
    }
    if (point_list.size() == 1) {
        // The angle the tube turned between the two centrings against the two objects'
        // distance: more than a degree apart, one of them is not the star centred.
        // The altitude zero point of one point is off by as much as the base is tilted:
        // the best match within 15 degrees of it counts.
        auto moved_with = [&](double zero_change) {
            TMountModel m = current;
            m.terms[TERM_IE] += zero_change;
            const TMatrix leaning = lean(m);
            const TVector ta =
                tube_direction(m, leaning, point_list[0].axis_first, point_list[0].axis_second);
            const TVector tb = tube_direction(m, leaning, point.axis_first, point.axis_second);
            const TVector c = cross(ta, tb);
            return arcseconds(std::atan2(std::sqrt(dot(c, c)), dot(ta, tb)));
        };
        const double moved = moved_with(0);
        const double apart = sky_distance(point.sky_first, point.sky_second, point_list[0].sky_first,
                                          point_list[0].sky_second);
        double mismatch = std::fabs(moved - apart);
        for (int k = -30; k <= 30; ++k)
            mismatch = std::min(mismatch, std::fabs(moved_with(k * 1800.0) - apart));
        if (mismatch > SEPARATION_MISMATCH)
            return {false, "The telescope moved " + degrees_text(moved) + "\u00b0 but " +
                               point_label(point_list[0]) + " and " + point_label(point) + " are " +
                               degrees_text(apart, 0) +
                               "\u00b0 apart: one of them is not the star you centred"};
    }
    if (point_list.size() == 2) {
        // The turn from the first to the second to the third point goes the other way on
        // the sky than in the tube: one encoder counts backwards (a mirror image).
        const TMatrix leaning = lean(current);
        TVector tube_vectors[3], sky_vectors[3];
        for (int i = 0; i < 3; ++i) {
            const TAlignmentPoint& q = i < 2 ? point_list[static_cast<std::size_t>(i)] : point;
            tube_vectors[i] = tube_direction(current, leaning, q.axis_first, q.axis_second);
            sky_vectors[i] = direction(radians(q.sky_first), radians(q.sky_second));
        }
        const double tube_turn = dot(cross(tube_vectors[0], tube_vectors[1]), tube_vectors[2]);
        const double sky_turn = dot(cross(sky_vectors[0], sky_vectors[1]), sky_vectors[2]);
        // Only three points well apart tell: each triple product at least that of three
        // points 10 degrees apart.
        if (std::fabs(tube_turn) > 0.005 && std::fabs(sky_turn) > 0.005 && (tube_turn > 0) != (sky_turn > 0))
            return {false, std::string(current.kind == TMountKind::equatorial ? "The RA encoder"
                                                                              : "The azimuth encoder") +
                               " seems to count the other way: run the setup wizard or set ra_enc_ccw"};
    }
    std::vector<TAlignmentPoint> points = point_list;
    points.push_back(point);
    TMountModel model;
    std::array<bool, TERM_COUNT> fitted{};
    std::string error;
    if (!fit(points, model, fitted, error)) return {false, error};
    point_list = std::move(points);
    current = model;
    fitted_terms = fitted;
    model_present = true;
    update_residuals();
    return {true, ""};
}

TAlignmentOutcome TAlignment::remove_point(std::size_t index) {
    if (index >= point_list.size())
        return {false, "Alignment: there is no point " + std::to_string(index + 1)};
    std::vector<TAlignmentPoint> points = point_list;
    points.erase(points.begin() + static_cast<std::ptrdiff_t>(index));
    if (points.empty()) {
        point_list.clear();
        current = base;
        fitted_terms = {};
        model_present = base_present;
        return {true, ""};
    }
    TMountModel model;
    std::array<bool, TERM_COUNT> fitted{};
    std::string error;
    if (!fit(points, model, fitted, error)) return {false, error};
    point_list = std::move(points);
    current = model;
    fitted_terms = fitted;
    update_residuals();
    return {true, ""};
}

void TAlignment::clear() {
    const TMountKind kind = current.kind;
    point_list.clear();
    base = TMountModel{};
    base.kind = kind;
    current = base;
    fitted_terms = {};
    model_present = false;
    base_present = false;
}

void TAlignment::restart_keeping_model() {
    if (!model_present) return;
    point_list.clear();
    base = current;
    fitted_terms = {};
    base_present = true;
}

double TAlignment::rms() const {
    if (point_list.empty()) return 0;
    double sum = 0;
    for (const auto& point : point_list)
        sum += point.residual * point.residual;
    return std::sqrt(sum / static_cast<double>(point_list.size()));
}

void TAlignment::update_residuals() {
    for (auto& point : point_list) {
        double first = 0, second = 0;
        model_to_sky(current, point.axis_first, point.axis_second, first, second);
        point.residual = sky_distance(first, second, point.sky_first, point.sky_second) / 60.0;
    }
}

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

double TAlignment::expected_error() const {
    const std::array<double, TERM_COUNT> spread = term_spread(base_present);
    const TMountModel& model = current;
    const auto covariance = term_covariance(model, point_list, spread);
    std::vector<std::vector<std::vector<double>>> sample;
    for (const auto& [first, second] : sky_sample(model.kind, latitude))
        sample.push_back(direction_columns(model, first, second));
    return arcseconds(mean_uncertainty(model, covariance, sample)) / 60.0;
}

TSuspectPoint TAlignment::suspect() const {
    TSuspectPoint result;
    if (point_list.size() < 4) return result;
    const double rms_all = rms();
    double best_reduction = 0;
    for (std::size_t i = 0; i < point_list.size(); ++i) {
        std::vector<TAlignmentPoint> others = point_list;
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
        TMountModel model;
        std::array<bool, TERM_COUNT> fitted{};
        std::string error;
        if (!fit(others, model, fitted, error)) continue;
        double sum = 0;
        for (const auto& p : others) {
            double first = 0, second = 0;
            model_to_sky(model, p.axis_first, p.axis_second, first, second);
            const double d = sky_distance(first, second, p.sky_first, p.sky_second) / 60.0;
            sum += d * d;
        }
        const double rms_others = std::sqrt(sum / static_cast<double>(others.size()));
        double first = 0, second = 0;
        const TAlignmentPoint& p = point_list[i];
        model_to_sky(model, p.axis_first, p.axis_second, first, second);
        const double disagreement = sky_distance(first, second, p.sky_first, p.sky_second) / 60.0;
        const double reduction = rms_all - rms_others;
        if (reduction > best_reduction && disagreement > std::max(5.0, 4.0 * rms_others)) {
            best_reduction = reduction;
            result = {true, i, disagreement};
        }
    }
    return result;
}

void TAlignment::axes_to_sky(double axis_first, double axis_second, double LST, double& first,
                             double& second) const {
    if (!model_present || !std::isfinite(axis_first) || !std::isfinite(axis_second)) {
        first = axis_first;
        second = axis_second;
        return;
    }
    model_to_sky(current, axis_first, axis_second, first, second);
    if (current.kind == TMountKind::equatorial) first = fold(first + LST, 0, ARCSECONDS_PER_CIRCLE);
}

void TAlignment::sky_to_axes(double first, double second, double LST, double& axis_first,
                             double& axis_second) const {
    if (!model_present || !std::isfinite(first) || !std::isfinite(second)) {
        axis_first = first;
        axis_second = second;
        return;
    }
    if (current.kind == TMountKind::equatorial) first = fold(first - LST, 0, ARCSECONDS_PER_CIRCLE);
    model_to_axes(current, first, second, axis_first, axis_second);
}

std::string TAlignment::save_model() const {
    return model_present ? model_to_text(current) : std::string();
}

TAlignmentOutcome TAlignment::load_model(const std::string& text) {
    TMountModel model;
    bool has = false;
    std::string error;
    if (!model_from_text(text, current.kind, model, has, error)) return {false, error};
    point_list.clear();
    fitted_terms = {};
    if (!has) {
        clear();
        return {true, ""};
    }
    base = model;
    current = model;
    model_present = true;
    base_present = true;
    return {true, ""};
}

std::vector<TCandidateRank> TAlignment::order_candidates(const std::vector<TCandidateStar>& candidates,
                                                         double lat) const {
    struct TScored {
        TCandidateRank rank;
        bool good_band;
        double magnitude;
        const std::string* name;
    };
    const std::array<double, TERM_COUNT> spread = term_spread(base_present);
    const auto covariance = term_covariance(current, point_list, spread);
    std::vector<std::vector<std::vector<double>>> sample;
    for (const auto& [first, second] : sky_sample(current.kind, lat))
        sample.push_back(direction_columns(current, first, second));
    std::vector<TScored> scored;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const TCandidateStar& star = candidates[i];
        if (!std::isfinite(star.az) || !std::isfinite(star.alt) || star.alt < CANDIDATE_MIN_ALTITUDE ||
            star.alt > CANDIDATE_MAX_ALTITUDE)
            continue;
        bool taken = false;
        for (const auto& point : point_list)
            taken = taken || same_name(star.name, point.name);
        if (taken) continue;
        double first = star.az, second = star.alt;
        if (current.kind == TMountKind::equatorial)
            angles_of(horizontal_to_equatorial(direction(radians(star.az), radians(star.alt)), radians(lat)),
                      first, second);
        double nearest = ARCSECONDS_PER_HALF_CIRCLE;
        for (const auto& point : point_list)
            nearest = std::min(nearest, sky_distance(first, second, point.sky_first, point.sky_second));
        // A star closer than the second point's least distance to one taken helps little.
        const auto after = with_point(covariance, direction_columns(current, first, second));
        double expected = arcseconds(mean_uncertainty(current, after, sample)) / 60.0;
        if (!point_list.empty() && nearest < MIN_SECOND_DISTANCE) expected += 1e6;
        scored.push_back({{i, nearest, expected},
                          star.alt >= GOOD_BAND_LOW && star.alt <= GOOD_BAND_HIGH,
                          std::isfinite(star.magnitude) ? star.magnitude : 99.0,
                          &star.name});
    }
    const bool first_star = point_list.empty();
    std::stable_sort(scored.begin(), scored.end(), [first_star](const TScored& x, const TScored& y) {
        if (first_star) {
            if (x.good_band != y.good_band) return x.good_band;
            if (x.magnitude != y.magnitude) return x.magnitude < y.magnitude;
            return *x.name < *y.name;
        }
        // Within a tenth of an arcminute the same (whole tenths keep the order strict).
        const double ex = std::floor(x.rank.expected_error * 10), ey = std::floor(y.rank.expected_error * 10);
        if (ex != ey) return ex < ey;
        if (x.magnitude != y.magnitude) return x.magnitude < y.magnitude;
        return *x.name < *y.name;
    });
    std::vector<TCandidateRank> ranks;
    ranks.reserve(scored.size());
    for (const auto& sc : scored)
        ranks.push_back(sc.rank);
    return ranks;
}

} // namespace sky
