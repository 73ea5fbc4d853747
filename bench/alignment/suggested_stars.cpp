// Alignment on the program's own suggestions, on random simulated mounts.
//
// Each mount: azimuth axis tilted 0 to 2 degrees toward any azimuth, encoder zero points
// anywhere, altitude axis and tube out of square by -0.5 to 0.5 degree, 14-bit encoders.
// The sky holds 40 bright stars at random directions above 20 degrees (about as many as
// are that high at one time); the next star is always the first the alignment suggests,
// and each is centred 0.02 degree off in a random direction. After 3, 4 and 6 stars the
// pointing is scored on 200 random test directions between 20 and 80 degrees: the
// pooled 95th percentile and the worst mount's 95th percentile. Then 5 suggested stars of
// which the fourth is misidentified (the tube centred on the nearest other star): is it
// the suspect the alignment names?
//
// Run: suggested_stars [mounts=20] [seed=1]. Exits with 1 when a goal is missed.

#include "hardware/sim_mount.h"
#include "sky/alignment.h"
#include "sim_sky.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int CANDIDATES = 40;
constexpr double CENTRING_DEG = 0.02;

using hardware::TSimMount;
using hardware::TTrueDirection;
using namespace sim_sky;

// A direction uniform on the sky between two altitudes (degrees).
TTrueDirection random_direction(double low, double high) {
    const double r = std::numbers::pi / 180;
    const double s = uniform(std::sin(low * r), std::sin(high * r));
    return {uniform(0, 360), std::asin(s) / r};
}
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

struct TSky {
    std::vector<sky::TCandidateStar> stars;
    std::vector<TTrueDirection> directions;
};
TSky random_sky() {
    TSky sky;
    for (int i = 0; i < CANDIDATES; ++i) {
        const TTrueDirection d = random_direction(20, 88);
        sky.directions.push_back(d);
        sky.stars.push_back({"star" + std::to_string(i), d.az * 3600, d.alt * 3600, uniform(-1, 2.5)});
    }
    return sky;
}

// The tube centred (with the centring error) on `tube`, the point named as `named`.
bool take(sky::TAlignment& a, const TSimMount& mount, const std::string& name, const TTrueDirection& named,
          const TTrueDirection& tube) {
    const auto counts =
        hardware::counts_for_direction(mount, offset_direction(tube, CENTRING_DEG, uniform(0, 6.2832)));
    if (!counts) return false;
    const TAxes axes = axes_of_counts(*counts);
    const auto outcome =
        a.add_point_horizontal(name, axes.first, axes.second, named.az * 3600, named.alt * 3600, 0, 0);
    if (!outcome.accepted) std::fprintf(stderr, "refused %s: %s\n", name.c_str(), outcome.message.c_str());
    return outcome.accepted;
}

// The first suggestion not yet taken.
int next_star(const sky::TAlignment& a, const TSky& sky) {
    const auto ranks = a.order_candidates(sky.stars, 0);
    return ranks.empty() ? -1 : static_cast<int>(ranks.front().index);
}

std::vector<double> score(const sky::TAlignment& a, const TSimMount& mount) {
    std::vector<double> errors;
    for (int t = 0; t < TEST_DIRECTIONS; ++t) {
        const TTrueDirection d = random_direction(20, 80);
        const auto counts = hardware::counts_for_direction(mount, d);
        if (!counts) continue;
        double az = 0, alt = 0;
        const TAxes axes = axes_of_counts(*counts);
        a.axes_to_sky(axes.first, axes.second, 0, az, alt);
        errors.push_back(sky::sky_distance(az, alt, d.az * 3600, d.alt * 3600));
    }
    return errors;
}

} // namespace

int main(int argc, char** argv) {
    const int mounts = argc > 1 ? std::atoi(argv[1]) : 20;
    rng.seed(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
    const int counts[] = {3, 4, 6};
    std::vector<double> pooled[3], worst(3, 0.0), expected[3];
    int named = 0, refused = 0;
    for (int m = 0; m < mounts; ++m) {
        TSimMount mount;
        mount.tilt = uniform(0, 2);
        mount.toward = uniform(0, 360);
        mount.az_zero = uniform(0, 360);
        mount.alt_zero = uniform(0, 360);
        mount.nonperp = uniform(-0.5, 0.5);
        mount.collimation = uniform(-0.5, 0.5);
        const TSky sky = random_sky();
        sky::TAlignment a;
        int taken = 0;
        for (int k = 0; k < 3; ++k) {
            while (taken < counts[k]) {
                const int i = next_star(a, sky);
                if (i < 0 || !take(a, mount, sky.stars[i].name, sky.directions[i], sky.directions[i])) {
                    ++refused;
                    break;
                }
                ++taken;
            }
            const auto e = score(a, mount);
            pooled[k].insert(pooled[k].end(), e.begin(), e.end());
            worst[k] = std::max(worst[k], percentile(e, 0.95));
            expected[k].push_back(a.expected_error() * 60);
        }
        // Five suggested stars, the fourth misidentified: the tube on the nearest other star.
        sky::TAlignment b;
        int wrong_index = -1;
        for (int k = 0; k < 5; ++k) {
            const int i = next_star(b, sky);
            if (i < 0) break;
            TTrueDirection tube = sky.directions[i];
            if (k == 3) {
                double nearest = 1e300;
                for (int j = 0; j < CANDIDATES; ++j) {
                    if (j == i) continue;
                    const double d = sky::sky_distance(sky.stars[j].az, sky.stars[j].alt, sky.stars[i].az,
                                                       sky.stars[i].alt);
                    if (d < nearest) {
                        nearest = d;
                        tube = sky.directions[j];
                    }
                }
                wrong_index = static_cast<int>(b.points().size());
            }
            if (!take(b, mount, sky.stars[i].name, sky.directions[i], tube)) {
                if (k == 3) wrong_index = -2; // refused at once: also found
                continue;
            }
        }
        const sky::TSuspectPoint s = b.suspect();
        if (wrong_index == -2 || (s.found && static_cast<int>(s.index) == wrong_index)) ++named;
    }
    std::printf(
        "%d mounts, %d test directions each between 20 and 80 degrees; suggested stars centred %.2f deg "
        "off; one count = %.1f\"\n\n",
        mounts, TEST_DIRECTIONS, CENTRING_DEG, STEP_ARCSEC);
    std::printf("| stars | pooled p95 | worst mount's p95 | expected error (median) | goal "
                "|\n|---|---|---|---|---|\n");
    const char* goals[] = {"every mount within 0.25 deg (900\")",
                           "pooled <= 2 steps (158\"), worst <= 4 steps (316\")",
                           "every mount <= 2 steps (158\")"};
    const bool ok[] = {worst[0] <= 900,
                       percentile(pooled[1], 0.95) <= 2 * STEP_ARCSEC && worst[1] <= 4 * STEP_ARCSEC,
                       worst[2] <= 2 * STEP_ARCSEC};
    bool met = refused == 0;
    for (int k = 0; k < 3; ++k) {
        const double p = percentile(pooled[k], 0.95);
        std::printf("| %d | %.0f\" (%.2f steps) | %.0f\" (%.2f steps) | %.0f\" | %s: %s |\n", counts[k], p,
                    p / STEP_ARCSEC, worst[k], worst[k] / STEP_ARCSEC, percentile(expected[k], 0.5), goals[k],
                    ok[k] ? "met" : "MISSED");
        met = met && ok[k];
    }
    std::printf("\nmisidentified fourth star of five named as the suspect (or refused at once): %d of %d "
                "(goal: 19 of "
                "20, %s)\n",
                named, mounts, named * 20 >= 19 * mounts ? "met" : "MISSED");
    std::printf("refused points: %d\n", refused);
    met = met && named * 20 >= 19 * mounts;
    return met ? 0 : 1;
}
