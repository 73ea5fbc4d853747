// Star alignment: the points, their checks, and the model in use for the pointing path.
// The fit (alignment_fit.cpp), the model's geometry and text (mount_model.cpp) and the
// advice (alignment_advice.cpp) are modules of their own.
#include "sky/alignment.h"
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

// Angles are in arcseconds throughout; 36000 gives "10.0".
std::string degrees_text(double arcseconds_value, int decimals = 1) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, arcseconds_value / 3600.0);
    return buffer;
}

std::string point_label(const TAlignmentPoint& point) {
    return point.name.empty() ? std::string("the position") : point.name;
}

} // namespace

// ---- TAlignment -------------------------------------------------------------------------

TAlignment::TAlignment(TMountKind kind) {
    base.kind = kind;
    current.kind = kind;
}

// The object's place is given as azimuth and altitude; RA and Dec are derived from it with
// latitude and sidereal time. The point stores both forms, because duplicates are compared in RA
// and Dec while the model works in the mount's own frame.
TAlignmentOutcome TAlignment::add_point_horizontal(const std::string& name, double axis_first,
                                                   double axis_second, double az, double alt, double lat,
                                                   double LST) {
    TAlignmentPoint point;
    point.name = name;
    point.axis_first = axis_first;
    point.axis_second = axis_second;
    // Checked before anything is computed: comparisons with a NaN are false, so such a point would
    // pass the altitude and distance checks in add_point.
    if (!(std::isfinite(axis_first) && std::isfinite(axis_second) && std::isfinite(az) &&
          std::isfinite(alt) && std::isfinite(lat) && std::isfinite(LST)))
        return {false, "Alignment: the point has an angle that is not a number"};
    const TVector equatorial = horizontal_to_equatorial(direction(radians(az), radians(alt)), radians(lat));
    // The first equatorial angle is RA minus sidereal time, the negative of the hour angle, so
    // adding LST gives the RA.
    double minus_hour_angle = 0, Dec = 0;
    angles_of(equatorial, minus_hour_angle, Dec);
    point.RA = fold(LST + minus_hour_angle, 0, ARCSECONDS_PER_CIRCLE);
    point.Dec = Dec;
    // sky_first and sky_second are in the frame of the mount's axes: minus hour angle and
    // declination for an equatorial mount, otherwise azimuth and altitude.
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

// The counterpart of add_point_horizontal for an object given by RA and Dec. The altitude is
// worked out for every mount kind, since add_point needs it for the horizon check.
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

// Runs the checks that fit the number of points already held: altitude and duplicates for every
// point, distance and tube movement for the second, the sense of rotation for the third. Nothing
// in the list or the model changes before adopt, so a refused point leaves the alignment as it
// was.
TAlignmentOutcome TAlignment::add_point(TAlignmentPoint point, double alt) {
    const std::string label = point_label(point);
    if (alt < MIN_POINT_ALTITUDE)
        return {false, "Alignment: " + label + " is below the horizon (altitude " + degrees_text(alt) +
                           " degrees); choose an object above it"};
    for (std::size_t i = 0; i < point_list.size(); ++i) {
        const TAlignmentPoint& other = point_list[i];
        const std::string number = std::to_string(i + 1);
        // Either the same name or nearly the same position is enough to refuse the point.
        if (same_name(point.name, other.name) ||
            sky_distance(point.RA, point.Dec, other.RA, other.Dec) < SAME_POSITION)
            // Built once, as the loop is left:
            // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
            return {false, "Alignment: " + label + " is already point " + number + "; choose another object"};
        // The difference is folded to half a circle either side of zero, so readings of 359.999
        // and 0.001 degrees count as 0.002 degrees apart. Both axes must be unchanged for a
        // refusal; a move in one axis alone is accepted.
        const double first_change = std::fabs(
            fold(point.axis_first - other.axis_first, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_CIRCLE));
        const double second_change = std::fabs(
            fold(point.axis_second - other.axis_second, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_CIRCLE));
        if (first_change < SAME_POSITION && second_change < SAME_POSITION)
            return {false, "Alignment: the encoders read as they did for point " + number +
                               "; the telescope was not moved or the encoder box does not report"};
    }
    // Two points close together make a poor baseline: small centring errors would turn into large
    // errors of the model.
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
        // Steps of 1800 arcseconds are half a degree, so k from -30 to 30 covers 15 degrees either
        // way. The smallest mismatch is judged, while the error text reports the movement without
        // any change of the zero point.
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
        // The new point is the third of each set, after the two from the list, and both sets use
        // the same order; otherwise the signs below could not be compared.
        TVector tube_vectors[3], sky_vectors[3];
        for (int i = 0; i < 3; ++i) {
            const TAlignmentPoint& q = i < 2 ? point_list[static_cast<std::size_t>(i)] : point;
            tube_vectors[i] = tube_direction(current, leaning, q.axis_first, q.axis_second);
            sky_vectors[i] = direction(radians(q.sky_first), radians(q.sky_second));
        }
        // The sign of the triple product gives the handedness of three directions: a rotation
        // keeps it, a mirror image reverses it. Products of 0.2 and -0.2 are refused, while 0.003
        // on either side is too near a common plane to judge and lets the point through.
        const double tube_turn = dot(cross(tube_vectors[0], tube_vectors[1]), tube_vectors[2]);
        const double sky_turn = dot(cross(sky_vectors[0], sky_vectors[1]), sky_vectors[2]);
        // Only three points well apart tell: each triple product at least that of three
        // points 10 degrees apart.
        if (std::fabs(tube_turn) > 0.005 && std::fabs(sky_turn) > 0.005 && (tube_turn > 0) != (sky_turn > 0))
            return {false, std::string(current.kind == TMountKind::equatorial ? "The RA encoder"
                                                                              : "The azimuth encoder") +
                               " seems to count the other way: run the setup wizard or set ra_enc_ccw"};
    }
    // A copy is extended, so the real list grows only if the fit succeeds.
    std::vector<TAlignmentPoint> points = point_list;
    points.push_back(point);
    return adopt(std::move(points));
}

// Takes over a complete set of points or nothing: the fit writes to local variables, and on
// failure list and model stay as they were. The residuals come last because they are computed from
// the new list and the new model.
TAlignmentOutcome TAlignment::adopt(std::vector<TAlignmentPoint> points) {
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

// The index counts from 0, the number in the message from 1. The remaining points are fitted
// again; if that fails, the point is not removed.
TAlignmentOutcome TAlignment::remove_point(std::size_t index) {
    if (index >= point_list.size())
        return {false, "Alignment: there is no point " + std::to_string(index + 1)};
    std::vector<TAlignmentPoint> points = point_list;
    points.erase(points.begin() + static_cast<std::ptrdiff_t>(index));
    // Without points there is nothing to fit, so the base comes back into use. It counts as a
    // model only if it was loaded or kept earlier.
    if (points.empty()) {
        point_list.clear();
        current = base;
        fitted_terms = {};
        model_present = base_present;
        return {true, ""};
    }
    return adopt(std::move(points));
}

// Unlike the removal of the last point, this discards the base too. Only the mount kind survives,
// which is why it is read before the models are reset.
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

// The model in use goes on pointing unchanged but becomes the base, so new points can be gathered
// without losing it. Without a model the call does nothing, and the points stay.
void TAlignment::restart_keeping_model() {
    if (!model_present) return;
    point_list.clear();
    base = current;
    fitted_terms = {};
    base_present = true;
}

// In arcminutes, like the residuals: 3 and 4 give the root of 12.5, about 3.5. Without points the
// result is 0, which also avoids a division by zero.
double TAlignment::rms() const {
    if (point_list.empty()) return 0;
    double sum = 0;
    for (const auto& point : point_list)
        sum += point.residual * point.residual;
    return std::sqrt(sum / static_cast<double>(point_list.size()));
}

// A residual is the distance between where the model puts the encoder readings and where the
// object was; 90 arcseconds are stored as 1.5 arcminutes. It has to run after each change of the
// points or the model.
void TAlignment::update_residuals() {
    for (auto& point : point_list) {
        double first = 0, second = 0;
        model_to_sky(current, point.axis_first, point.axis_second, first, second);
        point.residual = sky_distance(first, second, point.sky_first, point.sky_second) / 60.0;
    }
}

void TAlignment::axes_to_sky(double axis_first, double axis_second, double LST, double& first,
                             double& second) const {
    // Without a model, or with a reading that is not finite, the values pass through unchanged,
    // and sidereal time is not added either.
    if (!model_present || !std::isfinite(axis_first) || !std::isfinite(axis_second)) {
        first = axis_first;
        second = axis_second;
        return;
    }
    model_to_sky(current, axis_first, axis_second, first, second);
    // For an equatorial mount the model gives minus the hour angle. With LST at 350 degrees and a
    // model angle of 20, the sum of 370 folds to an RA of 10.
    if (current.kind == TMountKind::equatorial) first = fold(first + LST, 0, ARCSECONDS_PER_CIRCLE);
}

void TAlignment::sky_to_axes(double first, double second, double LST, double& axis_first,
                             double& axis_second) const {
    if (!model_present || !std::isfinite(first) || !std::isfinite(second)) {
        axis_first = first;
        axis_second = second;
        return;
    }
    // The reverse of the step in axes_to_sky: RA 10 minus LST 350 is -340, which folds to 20. The
    // parameter is a copy, so the caller's value is untouched.
    if (current.kind == TMountKind::equatorial) first = fold(first - LST, 0, ARCSECONDS_PER_CIRCLE);
    model_to_axes(current, first, second, axis_first, axis_second);
}

// Only the model is written, not the points; the text is empty when there is none.
std::string TAlignment::save_model() const {
    return model_present ? model_to_text(current) : std::string();
}

TAlignmentOutcome TAlignment::load_model(const std::string& text) {
    TMountModel model;
    bool has = false;
    std::string error;
    // Parsed into local variables first, so unreadable text leaves points and model as they were.
    if (!model_from_text(text, current.kind, model, has, error)) return {false, error};
    point_list.clear();
    fitted_terms = {};
    // Text that holds no model is no error: it resets the alignment, the base included.
    if (!has) {
        clear();
        return {true, ""};
    }
    // The loaded model is also the base, so removing all points added later leads back to it.
    base = model;
    current = model;
    model_present = true;
    base_present = true;
    return {true, ""};
}

} // namespace sky
