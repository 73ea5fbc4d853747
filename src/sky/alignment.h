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

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace sky {

enum class TMountKind { alt_azimuth, equatorial };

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

// Angular distance between two directions (first, second as azimuth and altitude,
// or right ascension and declination), arcseconds in [0, 648000].
double sky_distance(double first1, double second1, double first2, double second2);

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
};
struct TCandidateRank {
    std::size_t index = 0; // into the candidate list
    double distance = 0.0; // to the nearest point taken, arcseconds (648000 with no point)
};

// The points and the model fitted to them.
//   1 point: both zero points.
//   2 points: the mount's orientation (azimuth-axis tilt and azimuth zero, as one
//   rotation found from the two directions) and the altitude zero point.
//   3 or more: least squares (Levenberg-Marquardt) of the terms in priority order, as
//   many as leave two more equations than terms (so residuals show a wrong point),
//   each only when the points determine it (conditioning of the normal matrix).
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
    // Which terms the last fit determined from the points (the others are at base).
    const std::array<bool, TERM_COUNT>& fitted() const { return fitted_terms; }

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

    // The candidates above 15 degrees ordered best first for the next point: those
    // between 20 and 75 degrees before the others, each group by distance to the
    // nearest point taken (farthest first), then by name. Candidates named like a
    // point taken, or below 15 degrees, are left out.
    // lat: the observer's latitude (an equatorial mount's points are compared in hour
    // angle and declination).
    std::vector<TCandidateRank> order_candidates(const std::vector<TCandidateStar>& candidates,
                                                 double lat) const;

  private:
    TAlignmentOutcome add_point(TAlignmentPoint point, double alt);
    bool fit(const std::vector<TAlignmentPoint>& points, TMountModel& model,
             std::array<bool, TERM_COUNT>& fitted, std::string& error) const;
    void update_residuals();

    std::vector<TAlignmentPoint> point_list;
    TMountModel base;    // values of the terms that are not fitted
    TMountModel current; // the model in use
    std::array<bool, TERM_COUNT> fitted_terms{};
    bool model_present = false;
    bool base_present = false; // the base is a kept model (in use when no point is left)
    int iteration_limit = 100;

  public:
    // Levenberg-Marquardt iterations a fit may take before it counts as not
    // converging (tests use a small one to see the refusal).
    void set_iteration_limit(int limit) { iteration_limit = limit; }
};

} // namespace sky
