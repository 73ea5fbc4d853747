#pragma once
// Star alignment: points (encoder axis angles of the telescope centred on a known
// object, and that object's true direction), and the mount model fitted to them.
// Plain C++ (standard library only); no clock: callers pass the local sidereal time
// and the latitude of the moment a point is taken.
//
// Angles are doubles in arcseconds (1296000 = full circle) unless a name says
// otherwise; residuals are in arcminutes.
//
// The mount model. Axis angles are those the hardware layer gives (resolution,
// exchange and direction applied): first axis in [0, 1296000), second in
// [-648000, 648000). The model is written for an alt-azimuth mount; an equatorial
// mount uses the same geometry in the equatorial frame of date.
//   Frame: alt-azimuth, (north, east, up) components; a direction at azimuth A
//   (north through east) and altitude h is (cos h cos A, cos h sin A, sin h).
//   Equatorial, (hour angle 0 on the equator, east point of the equator, north
//   pole): the first angle is minus the hour angle, the second the declination.
//   Tube direction for axis angles (a, e):
//       v = Rx(AW) Ry(AN) Rz(a + IA) t(e + IE)
//       t(E) = cos CA (cos E, -sin E sin NPAE, sin E cos NPAE) + sin CA (0, cos NPAE, sin NPAE)
//   Rz turns azimuth north toward east, Ry(AN) leans the azimuth axis toward north
//   by AN, Rx(AW) leans it toward west by AW. NPAE raises the altitude axis's east
//   end (at axis angle 0) above the mount's horizon; CA tips the tube from square
//   toward that end. Every rigid mount with two straight axes is one of these.
//   Equatorial names: IH, ID (zero points of the hour and declination axes), ME (polar
//   axis leaning toward the meridian), MA (toward the west), NP, CH.
// Without a model (no point, nothing loaded) the sky direction is the axis angles
// themselves, bit for bit: the calibration of the hardware layer alone.

#include "sky/mount_kind.h"
#include "sky/sphere.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace sky {

// The model's terms, in fitting priority (a term is fitted only when the points
// can determine it and the points are enough for it, in this order).
enum TModelTerm : std::size_t { TERM_IA, TERM_IE, TERM_AN, TERM_AW, TERM_NPAE, TERM_CA, TERM_COUNT };

// "IA", "IE", "AN", "AW", "NPAE", "CA" (alt-azimuth) or "IH", "ID", "ME", "MA", "NP",
// "CH" (equatorial).
const char* term_name(TMountKind kind, std::size_t term);

struct TMountModel {
    TMountKind kind = TMountKind::alt_azimuth;
    std::array<double, TERM_COUNT> terms{}; // arcseconds
};

// The tube's sky direction for axis angles with the model: alt-azimuth: azimuth
// [0, 1296000) and altitude [-324000, 324000]; equatorial: minus the hour angle
// [0, 1296000) and declination [-324000, 324000]. Always finite for finite input.
void model_to_sky(const TMountModel& model, double axis_first, double axis_second, double& sky_first,
                  double& sky_second);
// The axis angles (first [0, 1296000), second [-648000, 648000)) that put the tube
// at a sky direction, the tube on the near side of the mount's pole; a direction in
// the small cap round the mount's pole that the tube cannot reach gives the nearest
// reachable one.
void model_to_axes(const TMountModel& model, double sky_first, double sky_second, double& axis_first,
                   double& axis_second);

// One line "IA=... IE=... AN=... AW=... NPAE=... CA=..." (arcseconds, exact round
// trip); an empty text for "no model".
std::string model_to_text(const TMountModel& model);
// Reads model_to_text's line for a mount of the given kind. Empty text (blanks
// only): no model (has_model false). False with a message in `error`, model
// untouched, for an unknown or repeated name, a missing term, a number that is not
// a finite decimal, or an angle beyond 180 degrees.
bool model_from_text(const std::string& text, TMountKind kind, TMountModel& model, bool& has_model,
                     std::string& error);

struct TAlignmentPoint {
    std::string name;        // the object's name; "" for an unnamed position
    double axis_first = 0.0; // encoder axis angles
    double axis_second = 0.0;
    double sky_first = 0.0;  // the object's true direction in the mount's frame
    double sky_second = 0.0; // (azimuth/altitude, or minus the hour angle/declination)
    double RA = 0.0;         // the object's right ascension and declination of date
    double Dec = 0.0;
    double residual = 0.0; // arcminutes: model's direction for the axes to the object's
};

// Whether a change was made, and when not, why (a sentence for the user).
struct TAlignmentOutcome {
    bool accepted = false;
    std::string message;
};

// A candidate for the next alignment star, at its direction now.
struct TCandidateStar {
    std::string name;
    double az = 0.0; // azimuth, north through east
    double alt = 0.0;
    double magnitude = 0.0; // brighter first among equals (the first star of all)
};
struct TCandidateRank {
    std::size_t index = 0;       // into the candidate list
    double distance = 0.0;       // to the nearest point taken, arcseconds (648000 with no point)
    double expected_error = 0.0; // arcminutes over the sky once a point on it is added
};

// The point that disagrees with the others (4 points or more), when one does by much.
struct TSuspectPoint {
    bool found = false;
    std::size_t index = 0;     // 0-based
    double disagreement = 0.0; // arcminutes: its distance from where the others' model puts it
};

// The points and the model fitted to them.
//   1 point: both zero points.
//   2 points: the mount's orientation (azimuth-axis tilt and azimuth zero, as one
//   rotation found from the two directions) and the altitude zero point.
//   3 or more: the two-star solution of the two points farthest apart as the start, then
//   a regularised least
//   squares (Levenberg-Marquardt) of all six terms: each point's error weighed by the
//   measuring error of a centring (POINT_ERROR), each term but the zero points by how far
//   real mounts stray from its base (TILT_PRIOR: a base tilted up to about 2 degrees;
//   TERM_PRIOR: axes out of square by about half a degree). So 3 and 4 points already correct most of a
//   mount's out-of-square and collimation, and a term the points tell nothing about stays near its base.
// The second point is refused when the encoders turned by more than a degree more or less
// than the two objects are apart, for every altitude zero point within 15 degrees of the
// first point's (one of them is not the star centred); the third when
// the points are the sky's mirror image (the first encoder counts the wrong way).
// A fitted tilt beyond 15 degrees or an axis out of square by more than 3 is no
// mount's: such a term is held too (a misnamed or badly centred point pulled it), so
// that the residuals show that point.
// Terms not fitted stay at their base: 0, or after restart_keeping_model() and
// load_model() the kept model's values; so after a restart with lost encoder zeros
// but an unmoved mount, one point fits the zero points and keeps the rest.
// A value type without locks: the pointing path and the windows share one through
// their own guard, or hand copies over.
class TAlignment {
  public:
    static constexpr double MIN_POINT_ALTITUDE = 0.0;      // arcseconds
    static constexpr double MIN_SECOND_DISTANCE = 36000.0; // 10 degrees
    static constexpr double SAME_POSITION = 36.0;          // 0.01 degree: encoders or object unchanged
    static constexpr double SEPARATION_MISMATCH = 3600.0;  // 1 degree: a second point on another star
    // The measuring error of one point (a centring of 0.02 degree and the rounding of the
    // counts) and the spread of the terms over real mounts, arcseconds.
    static constexpr double POINT_ERROR = 75.0;
    static constexpr double TILT_PRIOR = 7200.0;    // 2 degrees: a base set up by eye
    static constexpr double TERM_PRIOR = 1800.0;    // 0.5 degree: axes out of square
    static constexpr double KEPT_TERM_PRIOR = 60.0; // the out-of-square of a kept model

    explicit TAlignment(TMountKind kind = TMountKind::alt_azimuth);

    TMountKind kind() const { return current.kind; }
    // A point with the object's true azimuth and altitude (lat and LST give its
    // right ascension and declination, and for an equatorial mount its hour angle).
    TAlignmentOutcome add_point_horizontal(const std::string& name, double axis_first, double axis_second,
                                           double az, double alt, double lat, double LST);
    // A point with the object's right ascension and declination of date.
    TAlignmentOutcome add_point_equatorial(const std::string& name, double axis_first, double axis_second,
                                           double RA, double Dec, double lat, double LST);
    // Removes point `index` (0-based) and fits again; the points left must still fit.
    TAlignmentOutcome remove_point(std::size_t index);
    // No points, no model: the sky direction is the axis angles again.
    void clear();
    // Drops the points, keeping the model as the base of the next fit (encoder zeros
    // lost, mount not moved).
    void restart_keeping_model();

    const std::vector<TAlignmentPoint>& points() const { return point_list; }
    double rms() const; // arcminutes, 0 without points
    bool has_model() const { return model_present; }
    const TMountModel& model() const { return current; }
    // Which terms the last fit determined from the points: their uncertainty after the
    // fit is under half their spread over mounts (the others stay near their base).
    const std::array<bool, TERM_COUNT>& fitted() const { return fitted_terms; }

    // The expected pointing error of the model now, arcminutes: the root mean square over
    // directions between 20 and 80 degrees altitude, all round, of the model's uncertainty
    // (from the points' measuring error and the terms' spread). Large with no point.
    double expected_error() const;
    // With 4 points or more: the point whose removal lowers the RMS most, when it stands
    // more than 5 arcminutes and 4 times the others' RMS from where the others put it.
    TSuspectPoint suspect() const;

    // The pointing path. Alt-azimuth: axes -> true azimuth and altitude (LST not
    // used). Equatorial: axes -> right ascension [0, 1296000) and declination of date.
    // Without a model: the axis angles unchanged.
    void axes_to_sky(double axis_first, double axis_second, double LST, double& first, double& second) const;
    void sky_to_axes(double first, double second, double LST, double& axis_first, double& axis_second) const;

    // The model as one line for the configuration file ("" without a model), and
    // back. A damaged text is refused with a message and the present model kept;
    // an accepted one replaces the points by a kept model (restart_keeping_model).
    std::string save_model() const;
    TAlignmentOutcome load_model(const std::string& text);

    // The candidates between 20 and 85 degrees ordered best first for the next point: by
    // the expected error the model would have with a point on each (smallest first; within
    // a tenth of an arcminute, the brighter first). Before any point: the brightest among
    // those between 30 and 75 degrees first. Candidates named like a point taken, or
    // outside the altitudes, are left out.
    // lat: the observer's latitude (an equatorial mount's points are compared in hour
    // angle and declination).
    std::vector<TCandidateRank> order_candidates(const std::vector<TCandidateStar>& candidates,
                                                 double lat) const;

  private:
    TAlignmentOutcome add_point(TAlignmentPoint point, double alt);
    // Fits the model to `points` and, when that works, takes them and the fitted model
    // (their residuals renewed); else everything stays as it was.
    TAlignmentOutcome adopt(std::vector<TAlignmentPoint> points);
    bool fit(const std::vector<TAlignmentPoint>& points, TMountModel& model,
             std::array<bool, TERM_COUNT>& fitted, std::string& error) const;
    void update_residuals();

    std::vector<TAlignmentPoint> point_list;
    TMountModel base;    // values of the terms that are not fitted
    TMountModel current; // the model in use
    std::array<bool, TERM_COUNT> fitted_terms{};
    double latitude = 0.0; // of the latest point (the visible sky of an equatorial mount)
    bool model_present = false;
    bool base_present = false; // the base is a kept model (in use when no point is left)
    int iteration_limit = 500;

  public:
    // Levenberg-Marquardt iterations a fit may take before it counts as not
    // converging (tests use a small one to see the refusal).
    void set_iteration_limit(int limit) { iteration_limit = limit; }
};

} // namespace sky
