#pragma once
// The observing lists of the night: what is worth seeing tonight (the objects above a
// chosen altitude during the dark hours, by culmination time or by brightness) and what
// is near where the telescope points, under the same filters. Plain C++: no Qt.
//
// A SkyIndex is built once per catalogue (a few milliseconds) and then answers any number
// of queries from any thread. Its places are J2000 precessed to the date (IAU 1976) with
// neither nutation nor aberration, within an arcminute of the apparent place: enough to
// choose objects and to show where they stand (the Moon and the planets are computed in
// full); the target chosen from a list gets its full place and pushes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sky/catalog.h"
#include "sky/constellation.h"
#include "sky/guidance.h"
#include "sky/observing.h"

namespace sky {

// Catalogues an object belongs to (bits).
enum Catalogue : std::uint32_t {
    catalogue_messier = 1,
    catalogue_caldwell = 2,
    catalogue_ngc = 4,
    catalogue_ic = 8,
    catalogue_stars = 16,   // the bright stars
    catalogue_planets = 32, // the Moon and the planets (the Sun is never listed)
    catalogue_all = 63,
};

enum class ObservedFilter { any, yes, no };
enum class Order { culmination, magnitude };

struct ListFilter {
    double min_altitude_deg = 20; // "alt"
    std::uint32_t kinds = 0;      // bits of 1 << ObjectClass, 0: every kind ("kind")
    double magnitude_limit = NAN; // "mag": this or brighter; NaN: no limit (objects without a magnitude pass)
    std::string constellation;    // "con": three letters, "" for any
    std::uint32_t catalogues = 0; // "catalogue": bits of Catalogue, 0: any
    ObservedFilter observed = ObservedFilter::any; // "observed": yes, no
    Order order = Order::culmination;              // "order": time, mag
    std::size_t limit = 50;                        // "limit": 1 to 1000
};

// Reads one KEY=VALUE argument of the tonight and nearby commands into the filter:
// alt=DEGREES (-10 to 90), kind=galaxy|nebula|planetary|cluster|open|globular|double|star|
// planet|moon (several separated by ","), mag=LIMIT, con=ABBREVIATION or name,
// catalogue=messier|caldwell|ngc|ic|stars|planets (several with ","), observed=yes|no,
// order=time|mag, limit=N. False with `error` for the user otherwise.
bool read_filter_argument(const std::string& argument, ListFilter& filter, std::string& error);

// The list's entry for one object.
struct ListItem {
    const SkyObject* object = nullptr;
    std::string constellation;
    ObjectClass kind = ObjectClass::other;
    SkyPlace place;                 // now, of date, with azimuth and altitude
    double magnitude = NAN;         // the catalogue's; the Moon's and the planets' now
    double best_altitude_deg = NAN; // tonight: the highest altitude in the dark hours
    Utc best_time{};                // tonight: when it stands highest in the dark hours
    double distance_deg = NAN;      // nearby: from the telescope
    Guidance push;                  // nearby: from the telescope
    bool observed = false;
};

class SkyIndex {
  public:
    // `caldwell`: the catalogue names of the Caldwell objects (as the built-in list gives
    // them).
    SkyIndex(std::shared_ptr<const Catalog> catalog, const ConstellationTable& boundaries,
             const std::vector<std::string>& caldwell);
    const Catalog& catalog() const { return *catalog_; }
    // The constellation (from the boundaries) and catalogues of the object at `index` in
    // the catalogue's objects.
    const std::string& constellation(std::size_t index) const { return entries_[index].constellation; }
    std::uint32_t catalogues(std::size_t index) const { return entries_[index].catalogues; }
    std::size_t index_of(const SkyObject* object) const {
        return static_cast<std::size_t>(object - &catalog_->objects()[0]);
    }

    // Tonight's best: the objects that pass the filter and stand at least the filter's
    // altitude during the night's dark hours, ordered by when they stand highest (or by
    // magnitude), at most filter.limit. `is_observed` tells the "observed" filter and mark.
    std::vector<ListItem> best_tonight(Utc now, const Site& site, const Night& night,
                                       const ListFilter& filter,
                                       const std::function<bool(const SkyObject&)>& is_observed) const;
    // The objects nearest to the telescope's direction (of date, with its azimuth and
    // altitude) that pass the filter (its altitude too), nearest first, at most
    // filter.limit (20 by default for this list).
    std::vector<ListItem> nearby(const SkyPlace& telescope, TMountKind mount, Utc now, const Site& site,
                                 const ListFilter& filter,
                                 const std::function<bool(const SkyObject&)>& is_observed) const;

  private:
    struct Entry {
        double x = 0, y = 0, z = 0; // J2000 unit vector; 0 for the bodies
        std::string constellation;
        ObjectClass kind = ObjectClass::other;
        std::uint32_t catalogues = 0;
        bool listed = true; // duplicates, nonexistent entries and the Sun never are
    };
    // All but the magnitude limit (a body's magnitude is computed only for what passes).
    bool passes(const SkyObject& object, const Entry& entry, const ListFilter& filter,
                const std::function<bool(const SkyObject&)>& is_observed, bool& observed) const;
    std::shared_ptr<const Catalog> catalog_;
    std::vector<Entry> entries_;
    ConstellationTable boundaries_;
};

// The three-letter abbreviation of a constellation given by its abbreviation or its Latin
// name (letter case ignored: "cyg", "Cygnus"); "" when none.
std::string constellation_abbreviation(const std::string& text);

} // namespace sky
