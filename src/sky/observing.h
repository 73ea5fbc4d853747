#pragma once
// What an observer asks about an object tonight: its kind, magnitude, size and
// constellation, where it stands now, whether it is up, its rise, transit and set times
// for the site (or "never rises here", "never sets"), the Moon's and the planets'
// illuminated fraction; and the dark hours of the night. Plain C++: no Qt.
//
// Angles in arcseconds unless a name says degrees; latitude positive north, longitude
// positive east; times are UTC instants. Places are of date (the frame of the telescope's
// position), altitudes geometric (without refraction) except the details' azimuth and
// altitude, which are observed (refracted by the site's air, as the target's).
//
// Rise and set: the moment the object's centre is seen on the horizon, at the geometric
// altitude minus the refraction there (about -34 arcminutes: the places' refraction for a
// standard atmosphere, 10 degrees C at the sea), the Sun's and the Moon's upper limb (16
// and 15.5 arcminutes lower for the centre; the Moon's place is topocentric). "Tonight" is the 24 hours from
// the local noon (by the site's longitude, mean solar time) before the instant asked about: each of rise,
// transit and set is its first occurrence in that window, none when there is none (the Moon skips one rise or
// set now and then).

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sky/catalog.h"
#include "sky/constellation.h"
#include "sky/guidance.h"
#include "sky/places.h"

namespace sky {

using Utc = std::chrono::system_clock::time_point;

struct Site {
    double latitude_arcsec = 0;
    double longitude_arcsec = 0;
    // The air for the details' observed place (and the height for the Moon's parallax);
    // by default none: geometric.
    Atmosphere air{.refraction = false};
};

// ---- Kinds ---------------------------------------------------------------------------
enum class ObjectClass {
    galaxy,
    nebula, // emission, reflection, dark nebulae, HII regions, supernova remnants
    planetary_nebula,
    open_cluster,        // also star clouds and associations
    cluster_with_nebula, // a cluster in its nebula (the Orion Nebula): both kinds at once
    globular_cluster,
    double_star,
    star,
    planet,
    moon,
    sun,
    other, // duplicates, nonexistent entries, novae and the like
};
ObjectClass object_class(const SkyObject& object);
// "galaxy", "nebula", "planetary nebula", "open cluster", "cluster with nebula",
// "globular cluster", "double star", "star", "planet", "moon", "sun", "other".
const char* class_name(ObjectClass kind);

// ---- Sizes ---------------------------------------------------------------------------
// Apparent sizes of NGC/IC objects, "name;major;minor" a line in arcminutes (minor may be
// empty), "#" lines are comments; damaged lines are skipped and counted.
struct ObjectSize {
    double major_arcmin = NAN;
    double minor_arcmin = NAN; // NaN when unknown
};
class SizeTable {
  public:
    std::size_t read(std::string_view text); // returns the damaged lines skipped
    bool read_file(const std::string& path, std::string& error);
    // The size of an object by any of its names; nullopt when unknown.
    std::optional<ObjectSize> find(const SkyObject& object) const;
    std::size_t size() const { return sizes_.size(); }

  private:
    std::unordered_map<std::string, ObjectSize> sizes_; // by Catalog::search_key
};
inline constexpr const char* size_table_name = "object_sizes.lst";

// ---- Places --------------------------------------------------------------------------
// The place of date of an object at an instant, with its azimuth and altitude for the
// site (the Moon topocentric). False, `error` set, when a body cannot be computed (the
// element file is missing or damaged).
bool place_at(const SkyObject& object, Utc utc, const Site& site, SkyPlace& place, std::string& error);

// The standard altitude of rise and set of an object, degrees (see the header).
double horizon_altitude_deg(const SkyObject& object);

// ---- Rise, transit, set ----------------------------------------------------------------
enum class Visibility {
    rises_and_sets,
    never_rises, // stays below the horizon all day
    never_sets,  // circumpolar: stays above it
};
struct RiseTransitSet {
    Visibility visibility = Visibility::rises_and_sets;
    std::optional<Utc> rise, transit, set;
    double transit_altitude_deg = NAN; // geometric altitude at the transit
};
// The local noon at or before `utc` for the site's longitude: the start of "tonight".
Utc night_start(Utc utc, const Site& site);
// Rise, transit and set in the 24 hours from `window_start`. False with `error` when the
// object's place cannot be computed.
bool rise_transit_set(const SkyObject& object, Utc window_start, const Site& site, RiseTransitSet& result,
                      std::string& error);
// The same for a body whose place of date is given by a function (a fixed place: a
// function that always gives it): the first time at or after `after`, within 48 hours,
// when it crosses `altitude_deg` rising (rising true) or setting, or transits
// (transit true). Nothing when it does not. False from `place` stops the search.
using PlaceFunction = std::function<bool(Utc, double& ra_arcsec, double& dec_arcsec)>;
enum class Crossing { rise, transit, set };
std::optional<Utc> next_crossing(const PlaceFunction& place, Utc after, const Site& site, double altitude_deg,
                                 Crossing crossing);

// ---- The night -----------------------------------------------------------------------
struct Night {
    Utc begin{}, end{}; // the dark hours: from dusk (or now when it is dark) to dawn
    // The Sun's depression that bounds them, degrees: 18 (astronomical twilight), else 12,
    // 6 or 0 where the Sun never goes that deep tonight; NaN where it never sets (then the
    // night is the 2 hours around its lowest point).
    double sun_depression_deg = 18;
    bool dark_now = false; // `begin` is now
};
// The dark hours of the night from `now` on. False with `error` when the Sun cannot be
// computed (then `night` is the 12 hours from now).
bool dark_hours(Utc now, const Site& site, Night& night, std::string& error);

// ---- Phase ---------------------------------------------------------------------------
// The illuminated fraction [0, 1] of the Moon or a planet; nullopt for other objects or
// when it cannot be computed.
std::optional<double> illuminated_fraction(const SkyObject& object, Utc utc, const Site& site);

// ---- Magnitude -----------------------------------------------------------------------
// The visual magnitude of an object at the instant: the catalogue's, or for the Sun, the
// Moon and the planets the one of their distances and phase then (body_magnitude.h); NaN
// when unknown or when the body cannot be computed.
double magnitude_at(const SkyObject& object, Utc utc, const Site& site);

// ---- Details -------------------------------------------------------------------------
struct ObjectDetails {
    std::string name, type;
    ObjectClass kind = ObjectClass::other;
    double magnitude = NAN; // the Sun's, the Moon's and the planets' for the instant
    std::optional<ObjectSize> size;
    std::string constellation; // from the boundaries; "" when unknown
    bool have_place = false;
    SkyPlace place;  // of date now, with the observed azimuth and altitude (the site's air)
    bool up = false; // above the horizon (its standard altitude of rise and set) now
    RiseTransitSet tonight;
    std::optional<double> illuminated; // Moon and planets
    std::string error;                 // why there is no place, when there is none
};
ObjectDetails object_details(const SkyObject& object, Utc now, const Site& site,
                             const ConstellationTable& boundaries, const SizeTable& sizes);

// The constellation of a place of date (a body's) at the instant.
std::string constellation_of_date(const ConstellationTable& boundaries, const SkyPlace& place, Utc utc);

// "3.1' x 1.2'", "40\"", "" for no size.
std::string size_text(const std::optional<ObjectSize>& size);
// A UTC instant as "2026-12-30T21:04Z"; "" for none.
std::string utc_minute_text(const std::optional<Utc>& utc);

} // namespace sky
