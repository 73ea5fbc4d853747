#include "engine/aligning.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "astro/convert.h"
#include "config/params.h"
#include "engine/site_air.h"
#include "platform/platform.h"
#include "sky/alignment.h"
#include "sky/places.h"

namespace aligning {

namespace {

struct TState {
    std::mutex mutex;
    sky::TAlignment alignment{sky::TMountKind::alt_azimuth};
    bool kept = false;
    std::string message;
    std::string refusal;
    uint64_t sequence = 0;
    // The alignment before each change, the newest last (what undo restores).
    struct TEarlier {
        sky::TAlignment alignment;
        bool kept = false;
    };
    std::vector<TEarlier> history;
    // Worked out after each change (a few fits), not at every look.
    double expected_error = 0;  // arcminutes
    sky::TSuspectPoint suspect;
    // The suggestions, kept while the points stay the same and every star stays usable.
    struct TSuggestion {
        std::string name;
        double az = 0, alt = 0; // arcseconds, when suggested
    };
    std::vector<TSuggestion> suggested;
    uint64_t suggested_for = ~uint64_t{0}; // the sequence they were made for
    std::chrono::system_clock::time_point suggested_at{}; // the time of the sky they were made for
};

// Changes kept for undo.
constexpr std::size_t UNDO_DEPTH = 20;
// A sync this close to a point replaces it (arcseconds, 10 degrees).
constexpr double RESYNC_DISTANCE = 36000.0;
// A sync this close to a database object takes its name (arcseconds, 0.1 degree).
constexpr double SYNC_NAME_DISTANCE = 360.0;

TState& state() {
    static TState s;
    return s;
}

sky::TMountKind mount_kind() {
    // Looked at in every cycle of the control loop: parsed again only when the store changed.
    thread_local TCachedParam<bool> equatorial("Equatorial", Get_bparam);
    return equatorial.get() ? sky::TMountKind::equatorial : sky::TMountKind::alt_azimuth;
}

// The alignment for the mount as configured now (a changed mount type starts afresh).
sky::TAlignment& current(TState& s) {
    if (s.alignment.kind() != mount_kind()) {
        s.alignment = sky::TAlignment(mount_kind());
        s.kept = false;
        s.history.clear();
    }
    return s.alignment;
}

// The model into "Align_Model"; the one it replaces into "Align_Model_Previous".
void store(TState& s) {
    const std::string text = s.alignment.save_model();
    const std::string before = Get_param("Align_Model");
    if (text == before) return;
    Set_param("Align_Model_Previous", before, "-param");
    Set_param("Align_Model", text, "-param");
}

// Keeps the alignment as it is before a change, for undo (under the lock).
void remember(TState& s) {
    s.history.push_back({s.alignment, s.kept});
    if (s.history.size() > UNDO_DEPTH) s.history.erase(s.history.begin());
}

// The expected error and the suspect point of the alignment now (under the lock).
void assess(TState& s) {
    s.expected_error = s.alignment.expected_error();
    s.suspect = s.alignment.suspect();
}

// After a change: told to the views, stored (under the lock).
void changed(TState& s, const std::string& message) {
    s.message = message;
    s.refusal.clear();
    ++s.sequence;
    assess(s);
    store(s);
}

// "RA 18h36m56.3s Dec 38d47'01.0"" (an angle text without its padding blanks).
std::string squeezed_coordinates(double ra, double dec) {
    auto squeeze = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    return "RA " + squeeze(RealToHour(ra)) + " Dec " + squeeze(RealToDeg(dec));
}

// The database object (a star or a deep-sky object) within 0.1 degree of a place of date,
// the nearest; "" when there is none.
std::string object_near(double ra, double dec, std::chrono::system_clock::time_point utc) {
    const auto catalog = target::catalog();
    if (!catalog) return {};
    std::string best;
    double best_distance = SYNC_NAME_DISTANCE;
    for (const sky::SkyObject& o : catalog->objects()) {
        if (o.solar_system()) continue;
        // Precession moves a place by well under a degree in this century: only the
        // objects that near are brought to the date.
        if (sky::sky_distance(o.ra_arcsec, o.dec_arcsec, ra, dec) > 3 * 3600.0) continue;
        const sky::Place place = sky::place_of_date(o.ra_arcsec, o.dec_arcsec, utc);
        const double d = sky::sky_distance(place.ra, place.dec, ra, dec);
        if (d < best_distance) {
            best_distance = d;
            best = o.names.front();
        }
    }
    return best;
}

// Adds a point on a place of date at the telescope's latest position. The axes point at
// the star as the observer sees it, lifted by refraction: the model is fitted to that
// observed direction, so that it does not take up an error that changes with the altitude.
target::TResult add(const std::string& name, double ra, double dec) {
    const TPointingSnapshot p = control::pointing();
    if (!p.valid) return {false, "No telescope position: an alignment point needs the encoder box."};
    const sky::Observed seen = sky::observed_place({ra, dec}, p.lat, p.LST, site_air::air());
    TState& s = state();
    std::lock_guard lock(s.mutex);
    sky::TAlignment trial = current(s);
    const sky::TAlignmentOutcome outcome =
        trial.add_point_equatorial(name, p.axis1, p.axis2, seen.ra, seen.dec, p.lat, p.LST);
    if (!outcome.accepted) {
        s.message = outcome.message;
        return {false, outcome.message.empty() ? "The point was refused." : outcome.message};
    }
    remember(s);
    s.alignment = std::move(trial);
    s.kept = false;
    const std::string text =
        "Alignment: point " + std::to_string(s.alignment.points().size()) + " added: " + name;
    changed(s, outcome.message.empty() ? text : outcome.message);
    return {true, s.message};
}

} // namespace

void axes_to_sky(double axis_first, double axis_second, double LST, double& first, double& second) {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    const sky::TAlignment& a = current(s);
    if (!a.has_model()) {
        first = axis_first;
        second = axis_second;
        return;
    }
    a.axes_to_sky(axis_first, axis_second, LST, first, second);
}

target::TResult align_on_name(const std::string& name) {
    const auto catalog = target::catalog();
    if (!catalog) return {false, "The object lists are still being read; try again in a moment."};
    const sky::SkyObject* object = catalog->find_best(name);
    if (!object) return {false, "No object is called \"" + name + "\"."};
    if (object->kind == sky::ObjectKind::sun) return {false, "The Sun cannot be an alignment object."};
    const TPointingSnapshot p = control::pointing();
    if (!p.valid) return {false, "No telescope position: an alignment point needs the encoder box."};
    double ra = 0, dec = 0;
    if (object->kind == sky::ObjectKind::moon) {
        const sky::Place place = sky::moon_of_date(p.utc, p.lat, p.lon, nullptr, site_air::air().height_m);
        ra = place.ra;
        dec = place.dec;
    } else if (object->kind == sky::ObjectKind::planet) {
        double distance = 0;
        std::string error;
        if (!sky::planet_of_date(object->names.front(), p.utc, ra, dec, distance, error))
            return {false, object->names.front() + " cannot be computed: " + error};
    } else {
        const sky::Place place = sky::place_of_date(
            {object->ra_arcsec, object->dec_arcsec, object->pm_ra_cosdec, object->pm_dec, object->parallax}, p.utc);
        ra = place.ra;
        dec = place.dec;
    }
    return add(object->names.front(), ra, dec);
}

target::TResult align_on_target() {
    const target::TTargetView t = target::view();
    if (!t.active) return {false, "There is no target to align on: choose one first."};
    if (t.type == "Sun") return {false, "The Sun cannot be an alignment object."};
    return add(t.name, t.place.ra_arcsec, t.place.dec_arcsec);
}

target::TResult align_on_j2000(double ra, double dec) {
    if (!std::isfinite(ra) || !std::isfinite(dec) || ra < 0 || ra >= ARCSECONDS_PER_CIRCLE ||
        std::fabs(dec) > ARCSECONDS_PER_QUARTER_CIRCLE)
        return {false, "Coordinates out of range: right ascension 0 to 360 degrees, declination -90 to 90."};
    const TPointingSnapshot p = control::pointing();
    if (!p.valid) return {false, "No telescope position: an alignment point needs the encoder box."};
    const sky::Place place = sky::place_of_date(ra, dec, p.utc);
    std::string name = "RA " + RealToHour(ra) + " Dec " + RealToDeg(dec);
    std::string squeezed;
    for (char c : name)
        if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
    return add(squeezed, place.ra, place.dec);
}

std::string sync_point_name(double ra, double dec, std::chrono::system_clock::time_point utc,
                            const std::string& client) {
    // catalog() would wait for a database loaded on demand (up to a minute on a busy
    // machine): only one in memory is asked, and one not read yet is started.
    std::string object;
    if (target::database_in_memory())
        object = object_near(ra, dec, utc);
    else
        target::wait_loaded(std::chrono::milliseconds(0));
    std::string name =
        object.empty() ? squeezed_coordinates(ra, dec) : object + ", " + squeezed_coordinates(ra, dec);
    return name + (client.empty() ? std::string(" (sync)") : " (sync from " + client + ")");
}

target::TResult sync_from_client(double ra, double dec, const std::string& client) {
    if (!std::isfinite(ra) || !std::isfinite(dec) || ra < 0 || ra >= ARCSECONDS_PER_CIRCLE ||
        std::fabs(dec) > ARCSECONDS_PER_QUARTER_CIRCLE)
        return {false, "Coordinates out of range."};
    const TPointingSnapshot p = control::pointing();
    auto refuse = [&](const std::string& why) {
        TState& st = state();
        std::lock_guard lock(st.mutex);
        st.refusal = why;
        ++st.sequence;
        return target::TResult{false, why};
    };
    if (!p.valid) return refuse("No telescope position: an alignment point needs the encoder box.");
    // The client gives the place of date; the tube shows it where the air lifts it.
    const sky::Observed seen = sky::observed_place({ra, dec}, p.lat, p.LST, site_air::air());
    // Named outside the lock: the search of the database takes a moment.
    const std::string name = sync_point_name(ra, dec, p.utc, client);

    TState& s = state();
    std::unique_lock lock(s.mutex);
    sky::TAlignment trial = current(s);
    // The nearest point within 10 degrees is replaced.
    std::size_t replaced = trial.points().size();
    double nearest = RESYNC_DISTANCE;
    for (std::size_t i = 0; i < trial.points().size(); ++i) {
        const double d = sky::sky_distance(trial.points()[i].RA, trial.points()[i].Dec, seen.ra, seen.dec);
        if (d < nearest) {
            nearest = d;
            replaced = i;
        }
    }
    std::string replaced_name;
    if (replaced < trial.points().size()) {
        replaced_name = trial.points()[replaced].name;
        if (!trial.remove_point(replaced).accepted) replaced = trial.points().size();
    }
    const sky::TAlignmentOutcome outcome =
        trial.add_point_equatorial(name, p.axis1, p.axis2, seen.ra, seen.dec, p.lat, p.LST);
    if (!outcome.accepted) {
        const std::string why = outcome.message.empty() ? "The point was refused." : outcome.message;
        lock.unlock();
        return refuse(why);
    }
    remember(s);
    s.alignment = std::move(trial);
    s.kept = false;
    const std::size_t count = s.alignment.points().size();
    changed(s, replaced_name.empty()
                   ? "Alignment: point " + std::to_string(count) + " added: " + name
                   : "Alignment: point " + std::to_string(replaced + 1) + ", " + replaced_name +
                         ", replaced by " + name + " (point " + std::to_string(count) + ")");
    return {true, s.message};
}

target::TResult align_on_of_date(double ra, double dec, const std::string& name) {
    if (!std::isfinite(ra) || !std::isfinite(dec) || ra < 0 || ra >= ARCSECONDS_PER_CIRCLE ||
        std::fabs(dec) > ARCSECONDS_PER_QUARTER_CIRCLE)
        return {false, "Coordinates out of range."};
    return add(name, ra, dec);
}

target::TResult remove_point(std::size_t index) {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    sky::TAlignment& a = current(s);
    if (index >= a.points().size())
        return {false, "There is no point " + std::to_string(index + 1) + " (" +
                           std::to_string(a.points().size()) + " points)."};
    sky::TAlignment trial = a;
    const std::string name = a.points()[index].name;
    const sky::TAlignmentOutcome outcome = trial.remove_point(index);
    if (!outcome.accepted) {
        s.message = outcome.message;
        return {false, outcome.message};
    }
    remember(s);
    s.alignment = std::move(trial);
    changed(s, "Alignment: point " + std::to_string(index + 1) + ", " + name + ", removed");
    return {true, s.message};
}

void clear() {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    remember(s);
    current(s).clear();
    s.kept = false;
    changed(s, "Alignment cleared");
}

target::TResult undo() {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    current(s);
    if (s.history.empty()) return {false, "There is no change of the alignment to undo."};
    s.alignment = std::move(s.history.back().alignment);
    s.kept = s.history.back().kept;
    s.history.pop_back();
    changed(s, "Alignment: the last change was undone (" + std::to_string(s.alignment.points().size()) +
                   " points)");
    return {true, s.message};
}

TAlignmentView view() {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    const sky::TAlignment& a = current(s);
    TAlignmentView v;
    for (const sky::TAlignmentPoint& point : a.points())
        v.points.push_back({point.name, point.residual});
    v.rms = a.rms();
    v.has_model = a.has_model();
    v.kept = s.kept && a.points().empty() && a.has_model();
    v.message = s.message;
    v.refusal = s.refusal;
    v.can_undo = !s.history.empty();
    v.sequence = s.sequence;
    v.expected_error = s.expected_error;
    if (s.suspect.found) {
        v.suspect = s.suspect.index + 1;
        v.suspect_disagreement = s.suspect.disagreement;
    }
    if (a.has_model())
        for (std::size_t i = 0; i < sky::TERM_COUNT; ++i)
            v.terms.emplace_back(sky::term_name(a.kind(), i), a.model().terms[i] / 3600.0);
    return v;
}

namespace {

// Stars the finder cannot tell (another as bright within half a degree) and stars whose
// listed magnitude is that of an outburst: never suggested. Worked out once per database.
bool unsuitable(const sky::Catalog& catalog, const sky::SkyObject& star) {
    // T CrB (HR 5958) is listed at 2.0, the magnitude of its outburst; it is near 10 otherwise.
    static const char* const outbursts[] = {"T CrB", "HR 5958", "RS Oph"};
    for (const std::string& name : star.names)
        for (const char* outburst : outbursts)
            if (name == outburst) return true;
    for (const sky::SkyObject& other : catalog.objects()) {
        if (&other == &star || other.kind != sky::ObjectKind::star || !(other.magnitude <= star.magnitude + 2.0))
            continue;
        if (std::fabs(other.dec_arcsec - star.dec_arcsec) > 1800.0) continue;
        const double d = sky::sky_distance(other.ra_arcsec, other.dec_arcsec, star.ra_arcsec, star.dec_arcsec);
        if (d > 0 && d < 1800.0) return true; // a close pair
    }
    return false;
}

struct TStarList {
    const sky::Catalog* catalog = nullptr;
    std::vector<const sky::SkyObject*> stars; // bright and suitable
};

const std::vector<const sky::SkyObject*>& candidate_stars(const std::shared_ptr<const sky::Catalog>& catalog) {
    static std::mutex mutex;
    static TStarList list;
    static std::shared_ptr<const sky::Catalog> held; // the database the list points into
    std::lock_guard lock(mutex);
    if (list.catalog != catalog.get()) {
        list.catalog = catalog.get();
        held = catalog;
        list.stars.clear();
        for (const sky::SkyObject& o : catalog->objects())
            if (o.kind == sky::ObjectKind::star && o.magnitude <= 2.5 && !unsuitable(*catalog, o))
                list.stars.push_back(&o);
    }
    return list.stars;
}

// The usable altitudes of a suggestion (arcseconds): 20 to 85 degrees.
bool usable(double alt) {
    return alt >= 72000.0 && alt <= 306000.0;
}

// Eight directions of the compass, for the words.
std::string compass(double az) {
    static const char* const names[] = {"north", "north-east", "east", "south-east",
                                        "south", "south-west", "west", "north-west"};
    const int i = static_cast<int>(std::floor(std::fmod(az / 3600.0 + 22.5 + 360.0, 360.0) / 45.0)) % 8;
    return names[i];
}

} // namespace

std::vector<std::string> suggest_next(std::size_t count) {
    std::vector<std::string> names;
    for (const TSuggestionView& s : suggestions(count))
        names.push_back(s.name);
    return names;
}

std::vector<TSuggestionView> suggestions(std::size_t count) {
    const auto catalog = target::catalog();
    const TPointingSnapshot p = control::pointing();
    if (!catalog) return {};
    const auto utc = p.valid ? p.utc : platform::utc_now();
    const double lat = p.valid ? p.lat : control::location_lat();
    const double lst = p.valid ? p.LST : sky::local_apparent_sidereal_time(control::location_long(), utc);
    const sky::Atmosphere air = site_air::air();
    std::vector<sky::TCandidateStar> candidates;
    for (const sky::SkyObject* o : candidate_stars(catalog)) {
        const sky::Place place =
            sky::place_of_date({o->ra_arcsec, o->dec_arcsec, o->pm_ra_cosdec, o->pm_dec, o->parallax}, utc);
        sky::TCandidateStar c;
        c.name = o->names.front();
        const sky::Observed seen = sky::observed_place(place, lat, lst, air);
        c.az = seen.az;
        c.alt = seen.alt;
        c.magnitude = o->magnitude;
        candidates.push_back(c);
    }
    TState& s = state();
    std::unique_lock lock(s.mutex);
    // The list stays while the points are the same, each star on it is still usable and
    // the sky has not turned by much (half an hour).
    const auto turned = utc > s.suggested_at ? utc - s.suggested_at : s.suggested_at - utc;
    bool keep = s.suggested_for == s.sequence && turned < std::chrono::minutes(30);
    // The first eight (what the views show) must still be usable.
    for (std::size_t i = 0; keep && i < s.suggested.size() && i < 8; ++i)
        for (const sky::TCandidateStar& c : candidates)
            if (c.name == s.suggested[i].name) {
                keep = usable(c.alt);
                s.suggested[i].az = c.az;
                s.suggested[i].alt = c.alt;
            }
    if (!keep) {
        // Ordered on a copy, outside the lock: a model's trial of every star takes a while
        // on a small machine, and a client's sync or position question must not wait for it.
        const sky::TAlignment alignment = current(s);
        const uint64_t sequence = s.sequence;
        lock.unlock();
        const std::vector<sky::TCandidateRank> ranks = alignment.order_candidates(candidates, lat);
        std::vector<TState::TSuggestion> ordered;
        ordered.reserve(ranks.size());
        for (const sky::TCandidateRank& r : ranks)
            ordered.push_back({candidates[r.index].name, candidates[r.index].az, candidates[r.index].alt});
        lock.lock();
        s.suggested = std::move(ordered);
        // Points that changed meanwhile have the list made again at the next look.
        if (s.sequence == sequence) {
            s.suggested_for = sequence;
            s.suggested_at = utc;
        }
    }
    std::vector<TSuggestionView> result;
    for (std::size_t i = 0; i < s.suggested.size() && i < count; ++i)
        result.push_back({s.suggested[i].name, s.suggested[i].az, s.suggested[i].alt});
    return result;
}

std::string advice(bool name_next) {
    const TAlignmentView v = view();
    const std::vector<TSuggestionView> next = name_next ? suggestions(1) : std::vector<TSuggestionView>{};
    std::string text;
    if (v.suspect > 0) {
        char line[256];
        std::snprintf(line, sizeof line, "Point %zu, %s, disagrees with the others by %.0f\u2032: remove it? ", v.suspect,
                      v.points[v.suspect - 1].name.c_str(), v.suspect_disagreement);
        text += line;
    }
    if (v.points.empty() && !v.kept) {
        text += "No alignment yet.";
    } else if (v.points.empty()) {
        text += "Model kept from an earlier night: one star restores the pointing.";
    } else {
        // An encoder step of the first axis, arcminutes.
        const int32_t bits = Get_iparam("RA_resolution");
        const double step =
            ARCSECONDS_PER_CIRCLE / static_cast<double>(1 << (bits > 0 && bits <= 24 ? bits : 14)) / 60.0;
        char line[160];
        if (v.expected_error >= 60)
            std::snprintf(line, sizeof line, "Good to about %.1f\u00b0.", v.expected_error / 60.0);
        else
            std::snprintf(line, sizeof line, "Good to about %.0f\u2032 (%.0f encoder steps).",
                          std::max(1.0, std::round(v.expected_error)), std::max(1.0, std::round(v.expected_error / step)));
        text += line;
    }
    if (!next.empty()) {
        const TSuggestionView& n = next.front();
        const std::string where = (n.alt >= 198000.0 ? "high in the " : n.alt < 126000.0 ? "low in the " : "in the ") +
                                  compass(n.az);
        text += v.points.empty() && !v.kept ? " A bright star " + where + " to begin with: " + n.name
                                            : " A star " + where + " would help most: " + n.name;
    }
    return text;
}

void load() {
    TState& s = state();
    std::string problem;
    {
        std::lock_guard lock(s.mutex);
        sky::TAlignment& a = current(s);
        const std::string text = Get_param("Align_Model");
        const sky::TAlignmentOutcome outcome = a.load_model(text);
        if (!outcome.accepted) {
            problem = "The alignment model in \"Align_Model\" cannot be read (" + outcome.message +
                      "); the telescope points without a model until it is aligned again.";
        } else {
            s.kept = a.has_model();
            assess(s);
            if (s.kept) ++s.sequence; // a model kept from an earlier night is told
        }
    }
    if (!problem.empty()) platform::message_box(problem, "Nebrulo");
}

void reset_aligning() {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    s.alignment = sky::TAlignment(sky::TMountKind::alt_azimuth);
    s.kept = false;
    s.message.clear();
    s.refusal.clear();
    s.history.clear();
    s.sequence = 0;
    s.suggested.clear();
    s.suggested_for = ~uint64_t{0};
    assess(s);
}

} // namespace aligning
