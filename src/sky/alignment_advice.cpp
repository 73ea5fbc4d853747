// What the alignment tells about itself: the expected pointing error, the point that
// disagrees with the others, and the order of the candidates for the next star.
#include "sky/alignment_fit.h"
#include "sky/mount_geometry.h"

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

namespace {

// Candidates for the next star: below this altitude they are left out, outside
// the good band they come after the others (arcseconds).
constexpr double CANDIDATE_MIN_ALTITUDE = 72000.0;  // 20 degrees
constexpr double CANDIDATE_MAX_ALTITUDE = 306000.0; // 85 degrees
constexpr double GOOD_BAND_LOW = 108000.0;          // 30 degrees: the first star of all
constexpr double GOOD_BAND_HIGH = 270000.0;         // 75 degrees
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

} // namespace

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
