#pragma once
// Star alignment in the running program: the points the observer takes (the telescope
// centred on a known object), the mount model fitted to them, kept in the parameter
// "Align_Model", and the pointing path through it. Plain C++: no Qt. Safe from any
// thread.
//
// Angles in arcseconds; residuals and RMS in arcminutes; terms shown in degrees.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/control.h"
#include "engine/target.h"

namespace aligning {

// The axis angles (as the hardware layer reads them) through the mount model:
// alt-azimuth mount: true azimuth and altitude; equatorial: right ascension and
// declination of date. Without a model the axis angles unchanged, as the calibration
// alone gives them.
void axes_to_sky(double axis_first, double axis_second, double LST, double& first, double& second);

// A point on the object called `name` of the database, at the telescope's position now.
target::TResult align_on_name(const std::string& name);
// A point on the present push-to target.
target::TResult align_on_target();
// A point on J2000 coordinates (right ascension [0, 1296000), declination within +-324000).
target::TResult align_on_j2000(double ra, double dec);
// A point on coordinates of date (a planetarium's sync).
target::TResult align_on_of_date(double ra, double dec, const std::string& name);
// A sync from a planetarium client: the telescope points at these coordinates of date
// now. The point is named by them, by the database object within 0.1 degree of them when
// there is one, and by the client's address (`client`, "" for none). A point within 10
// degrees of them is replaced (a "sync here again"); otherwise the point is added.
// `message` tells what was done ("Point 2 added: ...", "Point 1 replaced by ...").
target::TResult sync_from_client(double ra, double dec, const std::string& client);
// The name of a sync's point on a place of date: the database object within 0.1 degree,
// when the database is in memory, then the coordinates, then "(sync from <client>)" or
// "(sync)". Never waits for the database, since the client waits for the sync's answer: a
// database not read yet is started loading and left out of this name.
std::string sync_point_name(double ra, double dec, std::chrono::system_clock::time_point utc,
                            const std::string& client);
// Removes point `index` (0-based) and fits again.
target::TResult remove_point(std::size_t index);
// Restores the points and the model as they were before the last change (of any source);
// refused when there is no change to undo.
target::TResult undo();
// No points and no model: the pointing of the calibration alone again.
void clear();

struct TPointView {
    std::string name;
    double residual = 0; // arcminutes
};
struct TAlignmentView {
    std::vector<TPointView> points;
    double rms = 0; // arcminutes
    bool has_model = false;
    bool kept = false; // a model kept from an earlier night (no points yet)
    std::vector<std::pair<std::string, double>> terms; // name, degrees (the fitted ones and the kept)
    std::string message; // the outcome of the last change, for the user
    std::string refusal; // the last refused client sync, until the next change
    bool can_undo = false;
    double expected_error = 0;         // arcminutes over the visible sky (large with no point)
    std::size_t suspect = 0;           // 1-based number of the point that disagrees, 0 for none
    double suspect_disagreement = 0;   // arcminutes
    uint64_t sequence = 0; // grows with every change of the points or the model, and every refusal
};
TAlignmentView view();

// Bright stars between 20 and 85 degrees now, best first as the next alignment star (the
// one that lowers the expected error most). No close pair and no star listed at an
// outburst's magnitude. The list stays the same while the points do, each star on it
// stays usable and the sky has turned by less than half an hour.
std::vector<std::string> suggest_next(std::size_t count);
struct TSuggestionView {
    std::string name;
    double az = 0, alt = 0; // arcseconds, now
};
std::vector<TSuggestionView> suggestions(std::size_t count);
// The alignment in words for the user: the point that disagrees, how good the pointing is
// expected to be, and what to do next ("Good to about 3' (2 encoder steps). A star high in
// the south would help most: Vega"). Without name_next no star is named (nor the object
// database asked for).
std::string advice(bool name_next = true);

// Reads "Align_Model" (at start-up); a damaged text is told and no model is used.
void load();
// Tests: no points, no model, nothing loaded.
void reset_aligning();

} // namespace aligning
