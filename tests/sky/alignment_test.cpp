// Alignment points and the mount model: recovery of known mounts, residuals, the
// refusals, the model's text, the refit after a restart, equatorial mounts and the
// conditioning of the fit.
#include "sky/alignment.h"

#include "hardware/sim_mount.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace sky;

namespace {

constexpr double DEG = 3600.0; // arcseconds per degree
constexpr double LAT = 50 * DEG;

double fold(double v, double low, double span) {
    double f = std::fmod(v - low, span);
    if (f < 0) f += span;
    return low + f;
}

struct TAxes {
    double first = 0, second = 0;
};

// The encoder axis angles (arcseconds, not rounded to counts) of a simulated mount
// with its tube at a true direction (degrees).
TAxes sim_axes(const hardware::TSimMount& mount, double az, double alt) {
    const auto axes = hardware::axes_for_direction(mount, {az, alt});
    EXPECT_TRUE(axes.has_value());
    if (!axes) return {};
    return {fold((axes->azimuth_axis - mount.az_zero) * DEG, 0, 1296000),
            fold((axes->altitude_axis - mount.alt_zero) * DEG, -648000, 1296000)};
}

struct TStar {
    const char* name;
    double az, alt; // degrees
};
const std::vector<TStar> spread_stars = {
    {"Vega", 20, 25}, {"Deneb", 110, 45}, {"Altair", 200, 62}, {"Arcturus", 290, 78}, {"Capella", 340, 35},
};

// Points on the simulated mount, one per star; every one must be accepted.
void align_on(TAlignment& alignment, const hardware::TSimMount& mount, const std::vector<TStar>& stars,
              double LST = 12345) {
    for (const auto& star : stars) {
        const TAxes a = sim_axes(mount, star.az, star.alt);
        const auto outcome = alignment.add_point_horizontal(star.name, a.first, a.second, star.az * DEG,
                                                            star.alt * DEG, LAT, LST);
        ASSERT_TRUE(outcome.accepted) << star.name << ": " << outcome.message;
    }
}

// The largest distance (arcseconds) between the direction shown through the model
// and the tube's true direction, over a grid of directions from 15 to 88 degrees
// (those in the cap round the mount's pole that the tube cannot reach left out).
double worst_pointing(const TAlignment& alignment, const hardware::TSimMount& mount) {
    double worst = 0;
    int reached = 0;
    for (double alt = 15; alt <= 88; alt += 7.3)
        for (double az = 0; az < 360; az += 23) {
            if (!hardware::axes_for_direction(mount, {az, alt})) continue;
            ++reached;
            const TAxes a = sim_axes(mount, az, alt);
            double shown_az = 0, shown_alt = 0;
            alignment.axes_to_sky(a.first, a.second, 0, shown_az, shown_alt);
            worst = std::max(worst, sky_distance(shown_az, shown_alt, az * DEG, alt * DEG));
        }
    EXPECT_GT(reached, 150);
    return worst;
}

} // namespace

// ---- Recovery of known mounts -------------------------------------------------------------

struct TMountCase {
    const char* what;
    hardware::TSimMount mount;
    std::size_t stars; // points taken
};

// A case prints as its words (not its bytes, which hold a pointer and change between builds).
void PrintTo(const TMountCase& c, std::ostream* os) { *os << c.what; }

class KnownMount : public ::testing::TestWithParam<TMountCase> {};

// Exact points: two give the orientation exactly; with more, the terms' spread over mounts
// holds each term a little toward its base where the points tell it apart only weakly,
// which costs a fraction of an encoder count (79 arcseconds) and leaves residuals far under
// the measuring error of a real point (POINT_ERROR).
TEST_P(KnownMount, PointingIsRecovered) {
    const TMountCase& c = GetParam();
    TAlignment alignment;
    align_on(alignment, c.mount, std::vector<TStar>(spread_stars.begin(), spread_stars.begin() + c.stars));
    const double tolerance = c.stars <= 2 ? 0.5 : 60.0; // arcseconds
    EXPECT_LT(worst_pointing(alignment, c.mount), tolerance) << c.what;
    EXPECT_LT(alignment.rms(), 0.5) << c.what;
    for (const auto& point : alignment.points())
        EXPECT_LT(point.residual, 0.5) << c.what << " " << point.name;
}

// Tilt and zero points are the mount's orientation: two stars recover them; the
// faults of the axes need the full model (four stars and more).
INSTANTIATE_TEST_SUITE_P(
    Alignment, KnownMount,
    ::testing::Values(TMountCase{"level, zero points", {0, 0, 37, 12}, 2},
                      TMountCase{"tilted, zero points", {1.8, 250, 300, 350}, 2},
                      TMountCase{"tilted, altitude zero far off", {2, 30, 10, 200}, 2},
                      TMountCase{"tilted, wizard zero points", {0.7, 120, 0, 0}, 3},
                      TMountCase{"level, altitude axis out of square", {0, 0, 5, 3, 0.5}, 4},
                      TMountCase{"tilted, altitude axis out of square", {1.5, 77, 200, 40, -0.4}, 5},
                      TMountCase{"tilted, collimation", {1.2, 300, 90, 10, 0, 0.45}, 4},
                      TMountCase{"tilted, every fault", {2, 140, 359, 181, 0.5, -0.5}, 5},
                      TMountCase{"steep tilt, every fault", {10, 10, 123, 321, -0.3, 0.3}, 5}),
    // Each case named by its words, so that the test's name stays the same from build to build.
    [](const ::testing::TestParamInfo<TMountCase>& info) {
        std::string name;
        bool word_start = true;
        for (const char* c = info.param.what; *c; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c))) {
                name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
                word_start = false;
            } else {
                word_start = true;
            }
        }
        return name;
    });

TEST(Alignment, OnePointSetsTheZeroPointsAsTheCalibrationDoes) {
    TAlignment alignment;
    ASSERT_TRUE(alignment.add_point_horizontal("Vega", 100000, -5000, 300000, 200000, LAT, 0).accepted);
    EXPECT_DOUBLE_EQ(alignment.model().terms[TERM_IA], 200000);
    EXPECT_DOUBLE_EQ(alignment.model().terms[TERM_IE], 205000);
    for (std::size_t t = TERM_AN; t < TERM_COUNT; ++t)
        EXPECT_EQ(alignment.model().terms[t], 0.0) << term_name(TMountKind::alt_azimuth, t);
    double az = 0, alt = 0;
    alignment.axes_to_sky(100000 + 3600, -5000, 0, az, alt);
    EXPECT_NEAR(az, 300000 + 3600, 1e-6);
    EXPECT_NEAR(alt, 200000, 1e-6);
}

TEST(Alignment, WithoutModelTheAxisAnglesAreTheDirectionBitForBit) {
    TAlignment alignment;
    const double values[][2] = {
        {0, -648000}, {1295999.999, 648000}, {648000, 0}, {0.1, -0.1}, {810000, -567000}};
    auto check = [&](const char* when) {
        for (const auto& v : values) {
            double first = 1, second = 1, back_first = 1, back_second = 1;
            alignment.axes_to_sky(v[0], v[1], 4321, first, second);
            alignment.sky_to_axes(v[0], v[1], 4321, back_first, back_second);
            EXPECT_EQ(std::memcmp(&first, &v[0], sizeof first), 0) << when;
            EXPECT_EQ(std::memcmp(&second, &v[1], sizeof second), 0) << when;
            EXPECT_EQ(back_first, v[0]) << when;
            EXPECT_EQ(back_second, v[1]) << when;
        }
    };
    EXPECT_FALSE(alignment.has_model());
    check("new");
    ASSERT_TRUE(alignment.add_point_horizontal("Vega", 1000, 2000, 3000, 40000, LAT, 0).accepted);
    alignment.clear();
    EXPECT_FALSE(alignment.has_model());
    EXPECT_TRUE(alignment.save_model().empty());
    check("cleared");
    ASSERT_TRUE(alignment.add_point_horizontal("Vega", 1000, 2000, 3000, 40000, LAT, 0).accepted);
    ASSERT_TRUE(alignment.remove_point(0).accepted);
    EXPECT_FALSE(alignment.has_model());
    check("last point removed");
}

TEST(Alignment, ForwardAndInverseAgreeOverTheSky) {
    TMountModel model;
    model.terms = {12345, -54321, 5000, -7000, 1800, -1500};
    for (double alt = -80; alt <= 84; alt += 8)
        for (double az = 0; az < 360; az += 17) {
            double first = 0, second = 0, back_az = 0, back_alt = 0;
            model_to_axes(model, az * DEG, alt * DEG, first, second);
            ASSERT_GE(first, 0);
            ASSERT_LT(first, 1296000);
            model_to_sky(model, first, second, back_az, back_alt);
            EXPECT_LT(sky_distance(back_az, back_alt, az * DEG, alt * DEG), 1e-5) << az << " " << alt;
        }
    // The cap round the mount's pole that the tube cannot reach: the nearest reachable
    // direction, finite.
    double first = 0, second = 0;
    model_to_axes(model, 0, 324000, first, second);
    EXPECT_TRUE(std::isfinite(first) && std::isfinite(second));
}

// ---- Residuals ----------------------------------------------------------------------------

TEST(Alignment, AMisidentifiedStarStandsOutInTheResiduals) {
    const hardware::TSimMount mount{1.5, 60, 30, 20, 0.3, -0.2};
    std::vector<TStar> stars = spread_stars;
    for (const TStar& more : {TStar{"Polaris", 160, 30}, TStar{"Spica", 250, 20}, TStar{"Rigel", 60, 65}})
        stars.push_back(more);
    TAlignment alignment;
    align_on(alignment, mount, {stars[0], stars[1], stars[2], stars[4]});
    // The fifth centred star is taken for one 4 degrees away.
    const TAxes wrong = sim_axes(mount, 290, 50);
    ASSERT_TRUE(
        alignment.add_point_horizontal("Mizar", wrong.first, wrong.second, 295 * DEG, 52 * DEG, LAT, 0)
            .accepted);
    align_on(alignment, mount, {stars[5], stars[6], stars[7]});
    ASSERT_EQ(alignment.points().size(), 8u);
    const auto& points = alignment.points();
    double others = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (i != 4) others = std::max(others, points[i].residual);
    EXPECT_GT(points[4].residual, 2 * others);
    EXPECT_GT(points[4].residual, 30.0); // arcminutes
    double sum = 0;
    for (const auto& p : points)
        sum += p.residual * p.residual;
    EXPECT_NEAR(alignment.rms(), std::sqrt(sum / 8), 1e-12);

    // Removing it leaves the true mount.
    // The alignment names it.
    const TSuspectPoint suspect = alignment.suspect();
    ASSERT_TRUE(suspect.found);
    EXPECT_EQ(suspect.index, 4u);
    EXPECT_GT(suspect.disagreement, 60.0); // arcminutes: about the 4 degrees it is off

    ASSERT_TRUE(alignment.remove_point(4).accepted);
    EXPECT_EQ(alignment.points().size(), 7u);
    EXPECT_LT(alignment.rms(), 0.1);
    EXPECT_LT(worst_pointing(alignment, mount), 30.0);
    EXPECT_FALSE(alignment.suspect().found);
    EXPECT_FALSE(alignment.remove_point(7).accepted);
}

// ---- Refusals -----------------------------------------------------------------------------

TEST(Alignment, RefusedPointsLeaveTheAlignmentAsItWas) {
    const hardware::TSimMount mount{1, 45, 10, 5};
    TAlignment alignment;
    align_on(alignment, mount, {spread_stars[0]});
    const TAxes vega = sim_axes(mount, 20, 25);
    const TAxes near_vega = sim_axes(mount, 28, 29);
    const TAxes deneb = sim_axes(mount, 110, 45);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct TCase {
        const char* what;
        std::string name;
        TAxes axes;
        double az, alt;
        const char* message;
    } cases[] = {
        {"below the horizon", "Antares", deneb, 110, -2, "below the horizon"},
        {"second within 10 degrees", "Sheliak", near_vega, 28, 29, "at least 10 degrees"},
        {"same star", "vega", deneb, 110, 45, "already point 1"},
        {"same position, no name", "", deneb, 20, 25, "already point 1"},
        {"encoders unchanged",
         "Deneb",
         {vega.first + 10, vega.second - 10},
         110,
         45,
         "encoders read as they did"},
        {"not a number", "Deneb", {nan, deneb.second}, 110, 45, "not a number"},
    };
    const std::string saved = alignment.save_model();
    for (const auto& c : cases) {
        const auto outcome = alignment.add_point_horizontal(c.name, c.axes.first, c.axes.second, c.az * DEG,
                                                            c.alt * DEG, LAT, 12345);
        EXPECT_FALSE(outcome.accepted) << c.what;
        EXPECT_NE(outcome.message.find(c.message), std::string::npos) << c.what << ": " << outcome.message;
        EXPECT_EQ(alignment.points().size(), 1u) << c.what;
        EXPECT_EQ(alignment.save_model(), saved) << c.what;
    }
    // An equatorial position below the horizon is refused as well (Dec -60 at LAT 50).
    EXPECT_FALSE(
        alignment.add_point_equatorial("Rigil", deneb.first, deneb.second, 0, -60 * DEG, LAT, 0).accepted);
    // The same star later in the night, in another direction: still the same star.
    TAlignment equatorial_points;
    ASSERT_TRUE(
        equatorial_points.add_point_equatorial("", 1000, 1000, 10 * DEG, 40 * DEG, LAT, 10 * DEG).accepted);
    EXPECT_FALSE(
        equatorial_points.add_point_equatorial("", 90000, 9000, 10 * DEG, 40 * DEG, LAT, 40 * DEG).accepted);
    // A third point near an existing one is taken: only the second must be far off.
    align_on(alignment, mount, {spread_stars[1]});
    const TAxes near_deneb = sim_axes(mount, 115, 47);
    EXPECT_TRUE(
        alignment
            .add_point_horizontal("Sadr", near_deneb.first, near_deneb.second, 115 * DEG, 47 * DEG, LAT, 0)
            .accepted);
}

TEST(Alignment, AFitThatDoesNotConvergeIsRefusedAndTheLastModelKept) {
    const hardware::TSimMount mount{1.5, 60, 30, 20, 0.3, -0.2};
    TAlignment alignment;
    align_on(alignment, mount, std::vector<TStar>(spread_stars.begin(), spread_stars.begin() + 3));
    const std::string saved = alignment.save_model();
    alignment.set_iteration_limit(1);
    const TAxes a = sim_axes(mount, 290, 78);
    const auto outcome =
        alignment.add_point_horizontal("Arcturus", a.first, a.second, 290 * DEG, 78 * DEG, LAT, 0);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_NE(outcome.message.find("does not converge"), std::string::npos) << outcome.message;
    EXPECT_EQ(alignment.points().size(), 3u);
    EXPECT_EQ(alignment.save_model(), saved);
    alignment.set_iteration_limit(100);
    EXPECT_TRUE(
        alignment.add_point_horizontal("Arcturus", a.first, a.second, 290 * DEG, 78 * DEG, LAT, 0).accepted);
}

TEST(Alignment, WildPointsGiveFiniteDirections) {
    // Objects named at random against the encoders: the fit may not find a mount, but
    // whatever it keeps shows finite directions.
    TAlignment alignment;
    const double points[][4] = {{1000, 2000, 300 * DEG, 10 * DEG},
                                {500000, -300000, 20 * DEG, 80 * DEG},
                                {900000, 600000, 170 * DEG, 45 * DEG},
                                {1200000, 100, 250 * DEG, 5 * DEG},
                                {70000, -640000, 90 * DEG, 60 * DEG}};
    int n = 0;
    for (const auto& p : points)
        alignment.add_point_horizontal("star" + std::to_string(n++), p[0], p[1], p[2], p[3], LAT, 0);
    ASSERT_TRUE(alignment.has_model());
    for (double value : alignment.model().terms)
        EXPECT_TRUE(std::isfinite(value));
    for (double first = 0; first < 1296000; first += 97000)
        for (double second = -648000; second < 648000; second += 101000) {
            double az = 0, alt = 0;
            alignment.axes_to_sky(first, second, 0, az, alt);
            EXPECT_TRUE(std::isfinite(az) && std::isfinite(alt));
        }
}

// ---- The model's text ---------------------------------------------------------------------

TEST(Alignment, TheModelTextReadsBackExactly) {
    const hardware::TSimMount mount{1.7, 200, 100, 50, 0.4, 0.25};
    TAlignment alignment;
    align_on(alignment, mount, spread_stars);
    const std::string text = alignment.save_model();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.rfind("IA=", 0), 0u) << text;
    for (const char* name : {" IE=", " AN=", " AW=", " NPAE=", " CA="})
        EXPECT_NE(text.find(name), std::string::npos) << text;

    TAlignment restarted;
    ASSERT_TRUE(restarted.load_model(text).accepted);
    EXPECT_TRUE(restarted.has_model());
    EXPECT_TRUE(restarted.points().empty());
    for (std::size_t t = 0; t < TERM_COUNT; ++t)
        EXPECT_EQ(restarted.model().terms[t], alignment.model().terms[t]) << t;
    EXPECT_EQ(restarted.save_model(), text);
    // An empty text is no model.
    ASSERT_TRUE(restarted.load_model("  ").accepted);
    EXPECT_FALSE(restarted.has_model());
}

TEST(Alignment, ADamagedModelTextIsRefusedAndTheModelKept) {
    TAlignment alignment;
    ASSERT_TRUE(alignment.load_model("IA=10 IE=-20.5 AN=3e2 AW=0 NPAE=-1 CA=7").accepted);
    const std::string good = alignment.save_model();
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"IA=10 IE=-20.5x AN=3 AW=0 NPAE=-1 CA=7", "IE (\"-20.5x\") is not a number"},
        {"IA=10 IE= AN=3 AW=0 NPAE=-1 CA=7", "not a number"},
        {"IA=10 IE AN=3 AW=0 NPAE=-1 CA=7", "not a number"},
        {"IA=nan IE=1 AN=3 AW=0 NPAE=-1 CA=7", "not a number"},
        {"IA=inf IE=1 AN=3 AW=0 NPAE=-1 CA=7", "not a number"},
        {"IA=1,5 IE=1 AN=3 AW=0 NPAE=-1 CA=7", "not a number"},
        {"IA=10 IE=1 AN=3 AW=0 NPAE=-1", "CA is missing"},
        {"IA=10 IA=1 IE=1 AN=3 AW=0 NPAE=-1 CA=7", "IA is given twice"},
        {"IA=10 IE=1 AN=3 AW=0 NPAE=-1 CA=7 XY=2", "unknown term \"XY\""},
        {"IH=10 ID=1 ME=3 MA=0 NP=-1 CH=7", "equatorial"},
        {"IA=10 IE=1 AN=700000 AW=0 NPAE=-1 CA=7", "beyond 180 degrees"},
    };
    for (const auto& c : cases) {
        const auto outcome = alignment.load_model(c.text);
        EXPECT_FALSE(outcome.accepted) << c.text;
        EXPECT_NE(outcome.message.find(c.message), std::string::npos) << c.text << ": " << outcome.message;
        EXPECT_TRUE(alignment.has_model());
        EXPECT_EQ(alignment.save_model(), good) << c.text;
    }
}

// ---- Restart ------------------------------------------------------------------------------

TEST(Alignment, AfterARestartOnePointRefitsTheZeroPointsAndKeepsTheRest) {
    hardware::TSimMount mount{1.3, 320, 15, 25, -0.35, 0.4};
    TAlignment before;
    align_on(before, mount, spread_stars);
    ASSERT_LT(worst_pointing(before, mount), 60.0);

    for (int how = 0; how < 2; ++how) {
        TAlignment after;
        if (how == 0) {
            ASSERT_TRUE(after.load_model(before.save_model()).accepted); // program restarted
        } else {
            after = before;
            after.restart_keeping_model(); // encoder box restarted
        }
        hardware::TSimMount lost = mount;
        lost.az_zero = 211.5;
        lost.alt_zero = 97.25;
        align_on(after, lost, {{"Regulus", 150, 40}});
        EXPECT_LT(worst_pointing(after, lost), 60.0) << how;
        EXPECT_TRUE(after.fitted()[TERM_IA] && after.fitted()[TERM_IE]);
        for (std::size_t t = TERM_AN; t < TERM_COUNT; ++t) {
            EXPECT_FALSE(after.fitted()[t]);
            EXPECT_EQ(after.model().terms[t], before.model().terms[t])
                << term_name(TMountKind::alt_azimuth, t);
        }
        // A second point refits the orientation too; the axes' terms stay kept.
        align_on(after, lost, {{"Spica", 230, 25}});
        EXPECT_LT(worst_pointing(after, lost), 60.0) << how;
        EXPECT_EQ(after.model().terms[TERM_NPAE], before.model().terms[TERM_NPAE]);
        EXPECT_EQ(after.model().terms[TERM_CA], before.model().terms[TERM_CA]);
        ASSERT_TRUE(after.remove_point(1).accepted);
        // With the points removed again, the kept model remains.
        ASSERT_TRUE(after.remove_point(0).accepted);
        EXPECT_TRUE(after.has_model());
    }
}

// ---- Equatorial mounts --------------------------------------------------------------------

TEST(Alignment, EquatorialTermsAreRecovered) {
    TMountModel truth;
    truth.kind = TMountKind::equatorial;
    truth.terms = {-40000, 1234, 1800, -2500, 900, -1100}; // IH ID ME MA NP CH
    TAlignment alignment(TMountKind::equatorial);
    const struct {
        const char* name;
        double RA, Dec, LST; // degrees
    } stars[] = {{"Vega", 279.2, 38.8, 250},
                 {"Capella", 79.2, 46.0, 100},
                 {"Altair", 297.7, 8.9, 320},
                 {"Arcturus", 213.9, 19.2, 200},
                 {"Polaris", 37.9, 89.26, 290}};
    for (const auto& s : stars) {
        double first = 0, second = 0;
        model_to_axes(truth, fold((s.RA - s.LST) * DEG, 0, 1296000), s.Dec * DEG, first, second);
        const auto outcome = alignment.add_point_equatorial(s.name, first, second, s.RA * DEG, s.Dec * DEG,
                                                            20 * DEG, s.LST * DEG);
        ASSERT_TRUE(outcome.accepted) << s.name << ": " << outcome.message;
    }
    // Exact points: within what the terms' spread over mounts holds them toward 0.
    for (std::size_t t = 0; t < TERM_COUNT; ++t)
        EXPECT_NEAR(alignment.model().terms[t], truth.terms[t], 60.0) << term_name(TMountKind::equatorial, t);
    EXPECT_EQ(alignment.save_model().rfind("IH=", 0), 0u);
    // The pointing path gives right ascension and declination of date.
    double first = 0, second = 0, RA = 0, Dec = 0;
    const double LST = 123 * DEG;
    model_to_axes(truth, fold(100 * DEG - LST, 0, 1296000), -20 * DEG, first, second);
    alignment.axes_to_sky(first, second, LST, RA, Dec);
    EXPECT_LT(sky_distance(RA, Dec, 100 * DEG, -20 * DEG), 30.0);
    double back_first = 0, back_second = 0;
    alignment.sky_to_axes(RA, Dec, LST, back_first, back_second);
    EXPECT_NEAR(back_first, first, 1e-4);
    EXPECT_NEAR(back_second, second, 1e-4);
}

// ---- Conditioning -------------------------------------------------------------------------

TEST(Alignment, TermsThePointsCannotDetermineStayNearTheirBase) {
    const hardware::TSimMount mount{1.2, 80, 40, 30, 0.3, 0.2};
    // Three stars on one vertical circle: there a turn of the mount about the
    // horizontal axis square to that circle is the same as the altitude zero point.
    TAlignment alignment;
    align_on(alignment, mount, {{"one", 100, 20}, {"two", 100, 45}, {"three", 100, 70}});
    const auto& fitted = alignment.fitted();
    EXPECT_TRUE(fitted[TERM_IA] && fitted[TERM_IE]);
    for (std::size_t t = 0; t < TERM_COUNT; ++t) {
        EXPECT_TRUE(std::isfinite(alignment.model().terms[t]));
        if (t >= TERM_NPAE && !fitted[t]) { // held toward 0 by its spread over mounts
            EXPECT_LT(std::fabs(alignment.model().terms[t]), TAlignment::TERM_PRIOR)
                << term_name(TMountKind::alt_azimuth, t);
        }
    }
    // The points themselves are met, and so is the sky along their circle.
    EXPECT_LT(alignment.rms(), 0.5);
    double az = 0, alt = 0;
    const TAxes a = sim_axes(mount, 100, 55);
    alignment.axes_to_sky(a.first, a.second, 0, az, alt);
    EXPECT_LT(sky_distance(az, alt, 100 * DEG, 55 * DEG), 60.0);

    // Four stars at one altitude cannot tell the collimation from the azimuth zero: not
    // both are determined, and the ring of that altitude is still met.
    TAlignment same_altitude;
    align_on(same_altitude, mount, {{"a", 10, 40}, {"b", 100, 40}, {"c", 190, 40}, {"d", 280, 40}});
    EXPECT_FALSE(same_altitude.fitted()[TERM_NPAE] && same_altitude.fitted()[TERM_CA]);
    const TAxes ring = sim_axes(mount, 145, 40);
    same_altitude.axes_to_sky(ring.first, ring.second, 0, az, alt);
    EXPECT_LT(sky_distance(az, alt, 145 * DEG, 40 * DEG), 60.0);
}

// ---- The next star ------------------------------------------------------------------------

TEST(Alignment, TheNextStarIsTheOneThatLowersTheExpectedErrorMost) {
    TAlignment alignment;
    const std::vector<TCandidateStar> candidates = {
        {"Low", 280 * DEG, 15 * DEG, 0.0},    // below 20 degrees: left out
        {"Near", 110 * DEG, 45 * DEG, 0.5},   // 10 degrees from the point
        {"Far", 280 * DEG, 40 * DEG, 1.5},    // opposite
        {"Zenith", 280 * DEG, 87 * DEG, 0.0}, // above 85 degrees: left out
        {"Vega", 200 * DEG, 50 * DEG, 0.0},   // already taken
        {"Middle", 190 * DEG, 40 * DEG, 1.0},
        {"Steep", 150 * DEG, 25 * DEG, 2.0}, // outside 30 to 75: not a first star
    };
    // Before any point: the brightest well placed first.
    auto ranks = alignment.order_candidates(candidates, LAT);
    ASSERT_EQ(ranks.size(), 5u);
    std::vector<std::string> order;
    for (const auto& r : ranks)
        order.push_back(candidates[r.index].name);
    EXPECT_EQ(order, (std::vector<std::string>{"Vega", "Near", "Middle", "Far", "Steep"}));
    const double none = alignment.expected_error();

    ASSERT_TRUE(alignment.add_point_horizontal("Vega", 1000, 2000, 200 * DEG, 50 * DEG, LAT, 0).accepted);
    EXPECT_LT(alignment.expected_error(), none);
    ranks = alignment.order_candidates(candidates, LAT);
    ASSERT_EQ(ranks.size(), 4u);
    // Every candidate is scored by the expected error with it; the list is in that order,
    // and one within 10 degrees of a point comes last.
    for (std::size_t i = 1; i < ranks.size(); ++i)
        EXPECT_LE(std::floor(ranks[i - 1].expected_error * 10), std::floor(ranks[i].expected_error * 10));
    EXPECT_NE(candidates[ranks.front().index].name, "Middle"); // 10 degrees from Vega
    EXPECT_EQ(candidates[ranks.back().index].name, "Middle");
    // The same sky and points give the same list.
    const auto again = alignment.order_candidates(candidates, LAT);
    ASSERT_EQ(again.size(), ranks.size());
    for (std::size_t i = 0; i < ranks.size(); ++i)
        EXPECT_EQ(again[i].index, ranks[i].index);
}

TEST(Alignment, AfterTwoStarsAtOneAltitudeTheThirdIsAtAnother) {
    const hardware::TSimMount mount{1.0, 30, 10, 20, 0.3, -0.3};
    TAlignment alignment;
    align_on(alignment, mount, {{"a", 40, 45}, {"b", 160, 45}});
    std::vector<TCandidateStar> candidates;
    for (int az = 0; az < 360; az += 30)
        for (int alt : {25, 45, 70})
            candidates.push_back(
                {"s" + std::to_string(az) + "_" + std::to_string(alt), az * DEG, alt * DEG, 1.0});
    const auto ranks = alignment.order_candidates(candidates, LAT);
    ASSERT_FALSE(ranks.empty());
    EXPECT_NE(candidates[ranks.front().index].alt, 45 * DEG) << candidates[ranks.front().index].name;
}

TEST(Alignment, TheSecondStarMustBeAsFarFromTheFirstAsTheEncodersTurned) {
    const hardware::TSimMount mount{1.5, 60, 30, 20, 0.3, -0.2};
    TAlignment alignment;
    align_on(alignment, mount, {{"Polaris", 0, 52}});
    // The tube moved 0.4 degree, but the star named is 30 degrees away.
    const TAxes a = sim_axes(mount, 0.4, 52);
    const auto outcome =
        alignment.add_point_horizontal("Caph", a.first, a.second, 30 * DEG, 60 * DEG, LAT, 0);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_NE(outcome.message.find("The telescope moved 0."), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("but Polaris and Caph are"), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("not the star you centred"), std::string::npos) << outcome.message;
    EXPECT_EQ(alignment.points().size(), 1u);
}

TEST(Alignment, AnEncoderCountingTheWrongWayIsTold) {
    // An equatorial mount whose RA encoder counts backwards: the points are the sky's
    // mirror image. Two points cannot show it (a mirror keeps distances); the third does.
    TMountModel truth;
    truth.kind = TMountKind::equatorial;
    truth.terms = {-40000, 1234, 600, -300, 0, 0};
    TAlignment alignment(TMountKind::equatorial);
    const struct {
        const char* name;
        double RA, Dec, LST; // degrees
    } stars[] = {{"Vega", 279.2, 38.8, 250}, {"Capella", 79.2, 46.0, 100}, {"Altair", 297.7, 8.9, 320}};
    std::string last;
    for (const auto& st : stars) {
        double first = 0, second = 0;
        model_to_axes(truth, fold((st.RA - st.LST) * DEG, 0, 1296000), st.Dec * DEG, first, second);
        const auto outcome = alignment.add_point_equatorial(
            st.name, fold(-first, 0, 1296000), second, st.RA * DEG, st.Dec * DEG, 20 * DEG, st.LST * DEG);
        last = outcome.message;
        if (!outcome.accepted) break;
    }
    EXPECT_NE(
        last.find("The RA encoder seems to count the other way: run the setup wizard or set ra_enc_ccw"),
        std::string::npos)
        << last;
    EXPECT_EQ(alignment.points().size(), 2u);
}

TEST(Alignment, ObjectsGivenEitherWayGetTheSameDirection) {
    // At latitude 0 and sidereal time 0, right ascension 45 degrees on the equator is
    // 3 hours east of the meridian: due east, 45 degrees up.
    TAlignment horizontal;
    ASSERT_TRUE(horizontal.add_point_equatorial("east", 1000, 1000, 45 * DEG, 0, 0, 0).accepted);
    EXPECT_NEAR(horizontal.points()[0].sky_first, 90 * DEG, 1e-6);
    EXPECT_NEAR(horizontal.points()[0].sky_second, 45 * DEG, 1e-6);

    // An equatorial mount's point from an alt-azimuth direction and from the object's
    // right ascension and declination.
    const double lat = -33 * DEG, LST = 200 * DEG;
    TAlignment from_horizontal(TMountKind::equatorial), from_equatorial(TMountKind::equatorial);
    ASSERT_TRUE(
        from_horizontal.add_point_horizontal("Acrux", 5000, 6000, 170 * DEG, 55 * DEG, lat, LST).accepted);
    const TAlignmentPoint& p = from_horizontal.points()[0];
    ASSERT_TRUE(from_equatorial.add_point_equatorial("Acrux", 5000, 6000, p.RA, p.Dec, lat, LST).accepted);
    const TAlignmentPoint& q = from_equatorial.points()[0];
    EXPECT_NEAR(p.sky_first, q.sky_first, 1e-6);
    EXPECT_NEAR(p.sky_second, q.sky_second, 1e-6);
    // Azimuth 170 at latitude -33, 55 degrees up: a little east of the meridian on the
    // side of the south pole, so the hour angle is small and negative (minus it small
    // and positive) and the declination southern.
    EXPECT_LT(p.Dec, 0);
    EXPECT_GT(p.sky_first, 0);
    EXPECT_LT(p.sky_first, 30 * DEG);
    EXPECT_NEAR(fold(p.RA - LST, -648000, 1296000), p.sky_first, 1e-6);
    // One point: RA/Dec come back for the same axes at the same sidereal time.
    double RA = 0, Dec = 0;
    from_equatorial.axes_to_sky(5000, 6000, LST, RA, Dec);
    EXPECT_NEAR(RA, p.RA, 1e-5);
    EXPECT_NEAR(Dec, p.Dec, 1e-5);
}
