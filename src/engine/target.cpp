#include "engine/target.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "astro/convert.h"
#include "config/params.h"
#include "engine/site_air.h"
#include "platform/platform.h"
#include "sky/places.h"
#include "ui/told_memo.h"

namespace target {

const char* const SUN_CONFIRMATION =
    "The Sun: looking at the Sun through a telescope, or even through its finder, blinds in an instant. "
    "Only with a certified solar filter over the front of the telescope and the finder covered. "
    "Confirm to take it as the target.";
const char* const NEAR_SUN_WARNING =
    "The target is within 10 degrees of the Sun: take care that the telescope never sweeps across it.";

const char* const SUN_UNKNOWN = "Sun position unknown";

namespace {

using Clock = std::chrono::system_clock;

enum class Kind { none, j2000, of_date, body };

struct TState {
    std::mutex mutex;
    std::thread loader;
    bool loading_started = false;
    std::string load_folder; // load_when_needed: the folder to load on first use
    std::shared_ptr<const sky::Catalog> catalog;
    std::condition_variable loaded;

    Kind kind = Kind::none;
    std::string name, type, body; // body: the object's database name for the Sun, Moon, planets
    sky::ObjectKind body_kind = sky::ObjectKind::deep_sky;
    double magnitude = NAN;
    double ra = 0, dec = 0; // J2000 or of date, by kind
    double pm_ra_cosdec = 0, pm_dec = 0, parallax = 0; // a star's motions: arcseconds per year, arcseconds
    // The place of date last computed, and when.
    bool have_place = false;
    double place_ra = 0, place_dec = 0;
    Clock::time_point place_time{};
    TToldMemo told; // why a body cannot be computed, told once while it lasts
    TTargetView view;
    uint64_t sequence = 0;
    // The Sun from the astrometry library while the element file cannot give it.
    bool have_fallback_sun = false;
    sky::SkyPlace fallback_sun;
    Clock::time_point fallback_sun_time{};

    ~TState() {
        if (loader.joinable()) loader.join(); // a load under way at the very end
    }
};

TState& state() {
    static TState s;
    return s;
}

std::string coordinates_name(double ra, double dec) {
    auto squeeze = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    return "RA " + squeeze(RealToHour(ra)) + " Dec " + squeeze(RealToDeg(dec));
}

// Starts a new target (under the lock).
void begin(TState& s, Kind kind) {
    s.kind = kind;
    s.have_place = false;
    s.told.forget();
    s.magnitude = NAN;
    s.pm_ra_cosdec = s.pm_dec = s.parallax = 0;
    s.type.clear();
    s.body.clear();
    // Only a body target sets its kind again: a Sun target must leave no trace on the
    // Sun warning of the targets after it.
    s.body_kind = sky::ObjectKind::deep_sky;
    s.view = TTargetView{};
    s.view.active = kind != Kind::none;
    s.view.sequence = ++s.sequence;
}

} // namespace

// ---- Object database ------------------------------------------------------------------

void start_loading(const std::string& folder) {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.loading_started) return;
    s.loading_started = true;
    s.loader = std::thread([folder] {
        sky::CatalogLoad load = sky::load_catalog(folder);
        const std::string problems = load.problems();
        {
            TState& st = state();
            std::lock_guard inner(st.mutex);
            st.catalog = load.catalog;
        }
        state().loaded.notify_all();
        if (!problems.empty())
            platform::message_box("The object lists were not read whole:\n" + problems, "Nebrulo");
    });
}

void load_when_needed(const std::string& folder) {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    s.load_folder = folder;
}

std::shared_ptr<const sky::Catalog> catalog() {
    TState& s = state();
    std::string folder;
    {
        std::lock_guard lock(s.mutex);
        if (s.catalog || s.load_folder.empty()) return s.catalog;
        folder = s.load_folder;
    }
    // The first look-up of a database loaded on demand: load it now and wait for it.
    start_loading(folder);
    std::unique_lock lock(s.mutex);
    s.loaded.wait_for(lock, std::chrono::minutes(1), [&] { return s.catalog != nullptr; });
    return s.catalog;
}

bool database_in_memory() {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    return s.catalog != nullptr;
}

bool wait_loaded(std::chrono::milliseconds limit) {
    TState& s = state();
    std::string folder;
    {
        std::lock_guard lock(s.mutex);
        folder = s.load_folder;
    }
    if (!folder.empty()) start_loading(folder); // loaded on demand: this is a demand
    std::unique_lock lock(s.mutex);
    return s.loaded.wait_for(lock, limit, [&] { return s.catalog != nullptr; });
}

std::vector<sky::SearchMatch> search(const std::string& prefix) {
    const auto c = catalog();
    if (!c) return {};
    return c->search(prefix);
}

// ---- The target ---------------------------------------------------------------------

TResult set_by_name(const std::string& name, bool confirm_sun, std::string* taken_text) {
    const auto c = catalog();
    if (!c) return {false, "The object lists are still being read; try again in a moment."};
    std::string matched;
    const sky::SkyObject* object = c->find_best(name, &matched);
    if (!object) return {false, "No object is called \"" + name + "\"."};
    if (object->needs_confirmation && !confirm_sun) return {false, SUN_CONFIRMATION};
    std::string taken = "Target: " + object->names.front();
    if (matched != object->names.front()) taken += " (" + matched + ")";
    if (sky::Catalog::search_key(matched) != sky::Catalog::search_key(name)) taken += " for \"" + name + "\"";
    TState& s = state();
    std::lock_guard lock(s.mutex);
    begin(s, object->solar_system() ? Kind::body : Kind::j2000);
    s.name = object->names.front();
    s.type = object->type;
    s.magnitude = object->magnitude;
    s.body = object->names.front();
    s.body_kind = object->kind;
    s.ra = object->ra_arcsec;
    s.dec = object->dec_arcsec;
    s.pm_ra_cosdec = object->pm_ra_cosdec;
    s.pm_dec = object->pm_dec;
    s.parallax = object->parallax;
    s.view.name = s.name;
    s.view.type = s.type;
    s.view.magnitude = s.magnitude;
    if (taken_text) *taken_text = taken;
    return {true, ""};
}

TResult set_j2000(double ra, double dec) {
    if (!std::isfinite(ra) || !std::isfinite(dec) || ra < 0 || ra >= ARCSECONDS_PER_CIRCLE ||
        std::fabs(dec) > ARCSECONDS_PER_QUARTER_CIRCLE)
        return {false, "Coordinates out of range: right ascension 0 to 360 degrees, declination -90 to 90."};
    TState& s = state();
    std::lock_guard lock(s.mutex);
    begin(s, Kind::j2000);
    s.name = s.view.name = coordinates_name(ra, dec) + " (J2000)";
    s.type = s.view.type = "Position";
    s.ra = ra;
    s.dec = dec;
    return {true, ""};
}

TResult set_of_date(double ra, double dec) {
    if (!std::isfinite(ra) || !std::isfinite(dec) || ra < 0 || ra >= ARCSECONDS_PER_CIRCLE ||
        std::fabs(dec) > ARCSECONDS_PER_QUARTER_CIRCLE)
        return {false, "Coordinates out of range."};
    TState& s = state();
    std::lock_guard lock(s.mutex);
    begin(s, Kind::of_date);
    s.name = s.view.name = coordinates_name(ra, dec);
    s.type = s.view.type = "Position";
    s.ra = ra;
    s.dec = dec;
    return {true, ""};
}

void clear() {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    begin(s, Kind::none);
}

TTargetView view() {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    return s.view;
}

double tolerance_deg() {
    // Read every cycle by the control loop: parsed again only when the store changed.
    thread_local TCachedParam<double> tolerance("Target_Tolerance", Get_fparam);
    const double t = tolerance.get();
    return std::isfinite(t) && t >= 0.01 && t <= 10 ? t : sky::default_target_tolerance_deg;
}

namespace {

// The target's place of date now (arcseconds); false with the reason when a body's
// cannot be computed.
bool place_now(Kind kind, const std::string& body, sky::ObjectKind body_kind, const sky::CatalogPlace& star,
               Clock::time_point utc, double lat, double lon, const sky::Atmosphere& air, double& place_ra,
               double& place_dec, std::string& error) {
    bool place_ok = true;
    if (kind == Kind::j2000) {
        const sky::Place p = sky::place_of_date(star, utc);
        place_ra = p.ra;
        place_dec = p.dec;
    } else if (kind == Kind::of_date) {
        place_ra = star.ra;
        place_dec = star.dec;
    } else if (body_kind == sky::ObjectKind::moon) {
        const sky::Place p = sky::moon_of_date(utc, lat, lon, nullptr, air.height_m);
        place_ra = p.ra;
        place_dec = p.dec;
    } else if (body_kind == sky::ObjectKind::sun) {
        place_ok = sky::sun_of_date(utc, place_ra, place_dec, error);
        if (!place_ok) { // without the element file: the astrometry library's Sun
            const sky::Place p = sky::erfa_sun_of_date(utc);
            place_ra = p.ra;
            place_dec = p.dec;
            place_ok = std::isfinite(p.ra) && std::isfinite(p.dec);
        }
    } else {
        double distance = 0;
        place_ok = sky::planet_of_date(body, utc, place_ra, place_dec, distance, error);
        if (!place_ok) error = body + " cannot be computed: " + error;
    }
    return place_ok;
}

// The Sun for the guidance's warning: the Sun tracker's, or without it the astrometry
// library's (kept in the state); false when neither is known. Under the state's lock.
bool sun_for_guidance(TState& s, Clock::time_point utc, std::optional<sky::SkyPlace>& sun_place) {
    control::TControlState& c = control::state();
    bool sun_known = c.Sun_available.load();
    if (sun_known) {
        sky::SkyPlace sun;
        sun.ra_arcsec = c.Sun_RA.load();
        sun.dec_arcsec = c.Sun_Dec.load();
        sun_place = sun;
    } else {
        // The element file cannot give the Sun: the astrometry library's Sun, which
        // needs no file (a minute old at most: it moves 2.5 arcseconds in that time).
        const auto age = utc - s.fallback_sun_time;
        if (!s.have_fallback_sun || age < Clock::duration::zero() || age > std::chrono::minutes(1)) {
            const sky::Place p = sky::erfa_sun_of_date(utc);
            s.fallback_sun.ra_arcsec = p.ra;
            s.fallback_sun.dec_arcsec = p.dec;
            s.fallback_sun_time = utc;
            s.have_fallback_sun = std::isfinite(p.ra) && std::isfinite(p.dec);
        }
        if (s.have_fallback_sun) {
            sun_place = s.fallback_sun;
            sun_known = true;
        }
    }
    return sun_known;
}

} // namespace

void update(const TPointingSnapshot& telescope, Clock::time_point utc, double lat, double lon, double lst) {
    TState& s = state();
    Kind kind;
    std::string body;
    sky::ObjectKind body_kind;
    sky::CatalogPlace star;
    bool have_place;
    Clock::time_point place_time;
    uint64_t sequence;
    {
        std::lock_guard lock(s.mutex);
        kind = s.kind;
        body = s.body;
        body_kind = s.body_kind;
        star = {s.ra, s.dec, s.pm_ra_cosdec, s.pm_dec, s.parallax};
        have_place = s.have_place;
        place_time = s.place_time;
        sequence = s.sequence;
    }
    if (kind == Kind::none) return;
    const sky::Atmosphere air = site_air::air();

    // The place of date: a catalogue place once a second (precession and aberration
    // change it by a few thousandths of an arcsecond in that time), a body every five
    // seconds (the Moon moves about 2.5 arcseconds in that time).
    const auto age = utc - place_time;
    const bool due = !have_place || age < Clock::duration::zero() ||
                     age >= (kind == Kind::body ? std::chrono::seconds(5) : std::chrono::seconds(1));
    double place_ra = 0, place_dec = 0;
    bool place_ok = true;
    std::string error;
    if (due)
        place_ok = place_now(kind, body, body_kind, star, utc, lat, lon, air, place_ra, place_dec, error);

    std::string tell;
    {
        std::lock_guard lock(s.mutex);
        if (s.sequence != sequence) return; // the target changed meanwhile
        if (due && place_ok) {
            s.have_place = true;
            s.place_ra = place_ra;
            s.place_dec = place_dec;
            s.place_time = utc;
        } else if (due && !place_ok && s.told.first_time("body", error)) {
            tell = error;
        }
        TTargetView& v = s.view;
        v.have_place = s.have_place;
        if (!s.have_place) {
            v.have_guidance = false;
        } else {
            v.place.ra_arcsec = s.place_ra;
            v.place.dec_arcsec = s.place_dec;
            // Where the observer sees it: the telescope's azimuth and altitude are observed too.
            const sky::Observed seen = sky::observed_place({s.place_ra, s.place_dec}, lat, lst, air);
            v.place.az_arcsec = seen.az;
            v.place.alt_arcsec = seen.alt;
            sky::GuidanceInput input;
            input.target = v.place;
            thread_local TCachedParam<bool> equatorial("Equatorial", Get_bparam);
            input.mount = equatorial.get() ? sky::TMountKind::equatorial : sky::TMountKind::alt_azimuth;
            input.tolerance_deg = tolerance_deg();
            const bool sun_known = sun_for_guidance(s, utc, input.sun);
            if (telescope.valid) {
                input.telescope.ra_arcsec = telescope.RA;
                input.telescope.dec_arcsec = telescope.Dec;
                input.telescope.az_arcsec = telescope.Az;
                input.telescope.alt_arcsec = telescope.Alt;
            } else {
                input.telescope = v.place; // no telescope: the target's own place, pushes of 0
            }
            v.guidance = sky::guide(input);
            v.have_guidance = telescope.valid;
            v.near_sun = v.guidance.near_sun && body_kind != sky::ObjectKind::sun;
            v.sun_known = sun_known || body_kind == sky::ObjectKind::sun;
        }
    }
    if (!tell.empty()) platform::message_box(tell, "Nebrulo");
}

void reset_target() {
    TState& s = state();
    if (s.loader.joinable()) s.loader.join();
    std::lock_guard lock(s.mutex);
    s.loading_started = false;
    s.load_folder.clear();
    s.catalog.reset();
    begin(s, Kind::none);
    s.sequence = 0;
    s.view = TTargetView{};
}

} // namespace target
