#pragma once
// Push-to targets: the object database (loaded once, in the background), the target the
// observer chose (by name, by J2000 coordinates, or by a planetarium's goto of date), and
// the guidance to it that the control loop recomputes every cycle. Plain C++: no Qt.
//
// Angles in arcseconds unless a name says degrees; places of date (the frame of the
// position sent to clients).

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/control.h"
#include "sky/catalog.h"
#include "sky/guidance.h"

namespace target {

// ---- Object database ------------------------------------------------------------------
// Starts loading the lists of `folder` on a thread of its own (once; later calls do
// nothing). Damaged lines or missing lists are told to the user once, when it is done.
void start_loading(const std::string& folder);
// Loads the lists of `folder` only when the database is first asked for (catalog(),
// search, a target or an alignment point by name), and then waits for the load: the
// headless program, whose memory counts on a small computer, holds no database while
// nobody looks anything up. start_loading, if called, still starts at once.
void load_when_needed(const std::string& folder);
// The database, or nullptr while it loads (after load_when_needed: loaded at the first
// call, which waits up to a minute for it).
std::shared_ptr<const sky::Catalog> catalog();
// Whether the database is in memory, without loading it.
bool database_in_memory();
// Waits up to `limit` for the load to end; true when the database is there.
bool wait_loaded(std::chrono::milliseconds limit);
// Up to 20 matches for a prefix, best first (empty while the database loads).
std::vector<sky::SearchMatch> search(const std::string& prefix);

// ---- The target ---------------------------------------------------------------------
struct TResult {
    bool ok = false;
    std::string error; // for the user when not ok
};
// By a name of the database ("M13", "Vega", "Jupiter", "moon", "alpha Lyrae"), or else the
// object that a search for it puts first ("andromeda": M31, the Andromeda Galaxy); `taken`
// (when given) is set to the text for the user of which object it took ("Target: M31
// (Andromeda Galaxy) for \"andromeda\""). The Sun needs confirm_sun, else it is refused
// with a warning of blindness.
TResult set_by_name(const std::string& name, bool confirm_sun, std::string* taken = nullptr);
// By J2000 coordinates (right ascension [0, 1296000), declination within +-324000).
TResult set_j2000(double ra, double dec);
// By coordinates of date, as a planetarium's goto gives them; named by its coordinates.
TResult set_of_date(double ra, double dec);
// No target.
void clear();
// The warning a Sun target needs before it is chosen (also shown by the windows).
extern const char* const SUN_CONFIRMATION;
// The text for the user when a target is within 10 degrees of the Sun.
extern const char* const NEAR_SUN_WARNING;
// The guidance's words while the Sun's place cannot be computed.
extern const char* const SUN_UNKNOWN;

// What the views show, as computed in the latest cycle.
struct TTargetView {
    bool active = false;
    std::string name;
    std::string type;
    double magnitude = NAN;
    bool have_place = false;      // false until its place of date has been computed
    sky::SkyPlace place;          // the target, of date, with its azimuth and altitude now
    bool have_guidance = false;   // false while there is no telescope position
    sky::Guidance guidance;       // from the telescope to the target
    bool near_sun = false;        // the target is within 10 degrees of the Sun
    // False while the Sun's place is not known (near_sun then says nothing: neither near
    // nor clear); a Sun target is its own place.
    bool sun_known = false;
    uint64_t sequence = 0;        // grows with each change of target
};
TTargetView view();

// One cycle: the target's place now and the guidance from the telescope's position.
// Called by the control loop; `utc` the time of the position; lat, lst in arcseconds.
void update(const TPointingSnapshot& telescope, std::chrono::system_clock::time_point utc, double lat,
            double lon, double lst);

// The tolerance of "on target" in degrees: "Target_Tolerance", within 0.01 to 10, else 0.25.
double tolerance_deg();

// Tests: no target, and the database forgotten (the loading thread joined).
void reset_target();

} // namespace target
