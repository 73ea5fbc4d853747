// Pointing accuracy of star alignment on random simulated mounts.
//
// Each mount: azimuth axis tilted 0 to 2 degrees toward any azimuth, encoder zero
// points anywhere, altitude axis and tube out of square by -0.5 to 0.5 degree,
// 14-bit encoders (16384 counts per turn) wired straight. Axis angles are what the
// hardware layer makes of the counts: count x 1296000 / 16384 plus its calibration
// offsets. Each case is scored on 200 random test directions above 15 degrees
// (uniform on the sky): the distance between the direction the program shows and
// the tube's true direction.
//
//   calibration  today's one-position calibration (the tube at the true south point
//                of the horizon, level; offsets set there), the base as tilted.
//   2 points     a mount with tilt and zero points only, two stars 60 to 120 degrees
//                apart; goal: 95th percentile at most 2 counts.
//   4 points     the full mount, four stars 90 degrees apart in azimuth at altitudes
//                20-30, 35-50, 55-65 and 70-80 degrees; goal: 95th percentile at most
//                2 counts; with each star centred 0.05 degree off in a random
//                direction: at most 8 arcminutes.
//   restart      the 4-point model saved and read back, the encoders' zero points
//                lost (new random ones), the mount not moved; one star; goal: every
//                test direction within 1 count of where the model before the
//                restart showed it, at the 95th percentile.
//
// Run: alignment_accuracy [mounts=1000] [seed=1]. Exits with 1 when a goal is missed.

#include "hardware/sim_mount.h"
#include "sky/alignment.h"
#include "sim_sky.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {


using hardware::TSimMount;
using hardware::TTrueDirection;
using namespace sim_sky;


TSimMount random_mount(bool faults) {
    TSimMount m;
    m.tilt = uniform(0, 2);
    m.toward = uniform(0, 360);
    m.az_zero = uniform(0, 360);
    m.alt_zero = uniform(0, 360);
    if (faults) {
        m.nonperp = uniform(-0.5, 0.5);
        m.collimation = uniform(-0.5, 0.5);
    }
    return m;
}

TTrueDirection random_test_direction() {
    const double s = uniform(std::sin(15.0 * std::numbers::pi / 180), 1.0);
    return {uniform(0, 360), std::asin(s) * 180 / std::numbers::pi};
}


struct TStats {
    std::vector<double> values; // arcseconds
    void add(double v) { values.push_back(v); }
    double percentile(double p) {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        const std::size_t i = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
        return values[i];
    }
};

// Points the tube at `star` (or centred off it) and adds the point; false when refused.
bool take_point(sky::TAlignment& alignment, const TSimMount& mount, const std::string& name,
                const TTrueDirection& star, const TTrueDirection& tube, double lat, double LST) {
    const auto counts = hardware::counts_for_direction(mount, tube);
    if (!counts) return false;
    const TAxes axes = axes_of_counts(*counts, 0, 0);
    const auto outcome = alignment.add_point_horizontal(name, axes.first, axes.second, star.az * 3600,
                                                        star.alt * 3600, lat, LST);
    if (!outcome.accepted) std::fprintf(stderr, "refused: %s\n", outcome.message.c_str());
    return outcome.accepted;
}

// The program's direction for the tube at `d`, through the model (arcseconds); false
// when the mount cannot reach d.
bool shown_direction(const sky::TAlignment& alignment, const TSimMount& mount, const TTrueDirection& d,
                     double& az, double& alt) {
    const auto counts = hardware::counts_for_direction(mount, d);
    if (!counts) return false;
    const TAxes axes = axes_of_counts(*counts, 0, 0);
    alignment.axes_to_sky(axes.first, axes.second, 0, az, alt);
    return true;
}

// The same with the axis angles the tube has at d, before they are rounded to counts:
// how the model itself moves the direction, apart from the rounding of the test's own
// readings (the same before and after a restart).
bool exact_direction(const sky::TAlignment& alignment, const TSimMount& mount, const TTrueDirection& d,
                     double& az, double& alt) {
    const auto axes = hardware::axes_for_direction(mount, d);
    if (!axes) return false;
    const double first = fold((axes->azimuth_axis - mount.az_zero) * 3600, 0, 1296000);
    const double second = fold((axes->altitude_axis - mount.alt_zero) * 3600, -648000, 1296000);
    alignment.axes_to_sky(first, second, 0, az, alt);
    return true;
}

double error_of(const sky::TAlignment& alignment, const TSimMount& mount, const TTrueDirection& d,
                bool& reached) {
    double az = 0, alt = 0;
    reached = shown_direction(alignment, mount, d, az, alt);
    return reached ? sky::sky_distance(az, alt, d.az * 3600, d.alt * 3600) : 0;
}

std::vector<TTrueDirection> four_stars() {
    const double az0 = uniform(0, 360);
    const double bands[4][2] = {{20, 30}, {35, 50}, {55, 65}, {70, 80}};
    std::vector<TTrueDirection> stars;
    for (int i = 0; i < 4; ++i)
        stars.push_back({fold(az0 + 90 * i + uniform(-15, 15), 0, 360), uniform(bands[i][0], bands[i][1])});
    return stars;
}

} // namespace

int main(int argc, char** argv) {
    const int mounts = argc > 1 ? std::atoi(argv[1]) : 1000;
    rng.seed(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);

    TStats calibration, two, four, four_noisy, restart_change, restart_error, fit_time;
    int unreachable = 0, refused = 0;
    int fitted_count[sky::TERM_COUNT] = {};
    const auto started = std::chrono::steady_clock::now();

    for (int m = 0; m < mounts; ++m) {
        const double lat = uniform(-60, 60) * 3600, LST = uniform(0, 1296000);
        // Today's calibration on the full mount.
        const TSimMount full = random_mount(true);
        {
            const auto south = hardware::counts_for_direction(full, {180, 0});
            const TAxes raw = axes_of_counts(*south, 0, 0);
            const double cal1 = 648000 - raw.first, cal2 = 0 - raw.second;
            for (int t = 0; t < TEST_DIRECTIONS; ++t) {
                const TTrueDirection d = random_test_direction();
                const auto counts = hardware::counts_for_direction(full, d);
                if (!counts) {
                    ++unreachable;
                    continue;
                }
                const TAxes a = axes_of_counts(*counts, cal1, cal2);
                calibration.add(sky::sky_distance(a.first, a.second, d.az * 3600, d.alt * 3600));
            }
        }
        // Two stars on a mount with tilt and zero points only.
        {
            const TSimMount mount = random_mount(false);
            sky::TAlignment alignment;
            const TTrueDirection s1{uniform(0, 360), uniform(20, 70)};
            const TTrueDirection s2{fold(s1.az + uniform(60, 120), 0, 360), uniform(20, 70)};
            if (take_point(alignment, mount, "one", s1, s1, lat, LST) &&
                take_point(alignment, mount, "two", s2, s2, lat, LST)) {
                for (int t = 0; t < TEST_DIRECTIONS; ++t) {
                    bool reached = false;
                    const double e = error_of(alignment, mount, random_test_direction(), reached);
                    if (reached) two.add(e);
                }
            } else {
                ++refused;
            }
        }
        // Four stars, full model, exact centring and 0.05 degree off; then a restart.
        {
            const auto stars = four_stars();
            sky::TAlignment exact, noisy;
            bool ok = true;
            const auto fit_start = std::chrono::steady_clock::now();
            for (int i = 0; i < 4 && ok; ++i)
                ok = take_point(exact, full, "star" + std::to_string(i), stars[i], stars[i], lat, LST);
            fit_time.add(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - fit_start)
                    .count());
            for (std::size_t t = 0; t < sky::TERM_COUNT; ++t)
                fitted_count[t] += exact.fitted()[t] ? 1 : 0;
            for (int i = 0; i < 4 && ok; ++i)
                ok = take_point(noisy, full, "star" + std::to_string(i), stars[i],
                                offset_direction(stars[i], 0.05, uniform(0, 2 * std::numbers::pi)), lat, LST);
            if (!ok) {
                ++refused;
                continue;
            }
            std::vector<TTrueDirection> tests;
            for (int t = 0; t < TEST_DIRECTIONS; ++t)
                tests.push_back(random_test_direction());
            for (const auto& d : tests) {
                bool reached = false;
                const double e = error_of(exact, full, d, reached);
                if (reached) {
                    four.add(e);
                    four_noisy.add(error_of(noisy, full, d, reached));
                }
            }
            // Restart: model kept through its text, zero points lost, one star.
            sky::TAlignment restarted;
            if (!restarted.load_model(exact.save_model()).accepted) {
                ++refused;
                continue;
            }
            TSimMount moved_zero = full;
            moved_zero.az_zero = uniform(0, 360);
            moved_zero.alt_zero = uniform(0, 360);
            const TTrueDirection s{uniform(0, 360), uniform(30, 70)};
            if (!take_point(restarted, moved_zero, "again", s, s, lat, LST)) {
                ++refused;
                continue;
            }
            for (const auto& d : tests) {
                double az1 = 0, alt1 = 0, az2 = 0, alt2 = 0;
                if (!exact_direction(exact, full, d, az1, alt1) ||
                    !exact_direction(restarted, moved_zero, d, az2, alt2))
                    continue;
                restart_change.add(sky::sky_distance(az1, alt1, az2, alt2));
                bool reached = false;
                const double e = error_of(restarted, moved_zero, d, reached);
                if (reached) restart_error.add(e);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const double two_steps = 2 * STEP_ARCSEC;
    struct TRow {
        const char* name;
        TStats* stats;
        double goal; // arcseconds at the 95th percentile; 0: none
    };
    TRow rows[] = {{"one-position calibration", &calibration, 0},
                   {"2 points, tilt and zero points", &two, two_steps},
                   {"4 points, full model", &four, two_steps},
                   {"4 points, 0.05 deg centring error", &four_noisy, 480},
                   {"restart: change from before", &restart_change, STEP_ARCSEC},
                   {"restart: error after", &restart_error, 0}};
    bool met = true;
    std::printf("%d mounts x %d test directions (%d unreachable near the mount's pole skipped), "
                "%d alignments refused, %.1f s\n",
                mounts, TEST_DIRECTIONS, unreachable, refused, seconds);
    std::printf("one count = %.2f arcsec\n\n", STEP_ARCSEC);
    std::printf("| case | median | 95th percentile | max | goal (95th) |\n|---|---|---|---|---|\n");
    for (auto& row : rows) {
        const double median = row.stats->percentile(0.5), p95 = row.stats->percentile(0.95),
                     max = row.stats->percentile(1.0);
        const bool ok = row.goal == 0 || p95 <= row.goal;
        met = met && ok && !row.stats->values.empty();
        char goal[64] = "-";
        if (row.goal > 0) std::snprintf(goal, sizeof goal, "%.1f\" %s", row.goal, ok ? "met" : "MISSED");
        std::printf("| %s | %.1f\" (%.2f counts) | %.1f\" (%.2f counts) | %.1f\" | %s |\n", row.name, median,
                    median / STEP_ARCSEC, p95, p95 / STEP_ARCSEC, max, goal);
    }
    std::printf("\nfour exact points added one by one: median %.0f us, 95th percentile %.0f us\n",
                fit_time.percentile(0.5), fit_time.percentile(0.95));
    std::printf("terms fitted from the four exact points (of %d mounts):", mounts);
    for (std::size_t t = 0; t < sky::TERM_COUNT; ++t)
        std::printf(" %s %d", sky::term_name(sky::TMountKind::alt_azimuth, t), fitted_count[t]);
    std::printf("\n");
    if (refused > 0) met = false;
    return met ? 0 : 1;
}
