#include "engine/aligning.h"

#include <cmath>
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
};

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
    }
    return s.alignment;
}

void store(TState& s) {
    Set_param("Align_Model", s.alignment.save_model(), "-param");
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
    const sky::TAlignmentOutcome outcome =
        current(s).add_point_equatorial(name, p.axis1, p.axis2, seen.ra, seen.dec, p.lat, p.LST);
    s.message = outcome.message;
    if (!outcome.accepted) return {false, outcome.message.empty() ? "The point was refused." : outcome.message};
    s.kept = false;
    store(s);
    return {true, outcome.message};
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
    if (!std::isfinite(ra) || !std::isfinite(dec) || ra < 0 || ra >= 1296000 || std::fabs(dec) > 324000)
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

target::TResult align_on_of_date(double ra, double dec, const std::string& name) {
    if (!std::isfinite(ra) || !std::isfinite(dec) || ra < 0 || ra >= 1296000 || std::fabs(dec) > 324000)
        return {false, "Coordinates out of range."};
    return add(name, ra, dec);
}

target::TResult remove_point(std::size_t index) {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    sky::TAlignment& a = current(s);
    if (index >= a.points().size())
        return {false, "There is no point " + std::to_string(index + 1) + " (" + std::to_string(a.points().size()) +
                           " points)."};
    const sky::TAlignmentOutcome outcome = a.remove_point(index);
    s.message = outcome.message;
    if (!outcome.accepted) return {false, outcome.message};
    store(s);
    return {true, outcome.message};
}

void clear() {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    current(s).clear();
    s.kept = false;
    s.message = "Alignment cleared";
    store(s);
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
    if (a.has_model())
        for (std::size_t i = 0; i < sky::TERM_COUNT; ++i)
            v.terms.emplace_back(sky::term_name(a.kind(), i), a.model().terms[i] / 3600.0);
    return v;
}

std::vector<std::string> suggest_next(std::size_t count) {
    const auto catalog = target::catalog();
    const TPointingSnapshot p = control::pointing();
    if (!catalog) return {};
    const auto utc = p.valid ? p.utc : platform::utc_now();
    const double lat = p.valid ? p.lat : control::location_lat();
    const double lst = p.valid ? p.LST : sky::local_apparent_sidereal_time(control::location_long(), utc);
    const sky::Atmosphere air = site_air::air();
    std::vector<sky::TCandidateStar> candidates;
    std::vector<std::string> names;
    for (const sky::SkyObject& o : catalog->objects()) {
        if (o.kind != sky::ObjectKind::star || !(o.magnitude <= 2.5)) continue;
        const sky::Place place =
            sky::place_of_date({o.ra_arcsec, o.dec_arcsec, o.pm_ra_cosdec, o.pm_dec, o.parallax}, utc);
        sky::TCandidateStar c;
        c.name = o.names.front();
        const sky::Observed seen = sky::observed_place(place, lat, lst, air);
        c.az = seen.az;
        c.alt = seen.alt;
        candidates.push_back(c);
    }
    TState& s = state();
    std::vector<sky::TCandidateRank> ranks;
    {
        std::lock_guard lock(s.mutex);
        ranks = current(s).order_candidates(candidates, lat);
    }
    for (const sky::TCandidateRank& r : ranks) {
        if (names.size() >= count) break;
        names.push_back(candidates[r.index].name);
    }
    return names;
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
}

} // namespace aligning
