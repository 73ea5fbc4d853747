/*
 * Works out what an observer needs to know about an object for a site and time: its place,
 * brightness, size, lit fraction, constellation, and when it rises, transits and sets. Everything
 * starts from one place-of-date routine that chooses by the kind of object. Crossing times come
 * from an iterative search that asks for the place again at each new estimate, so moving and fixed
 * bodies share the same code. The search for dark hours uses it with the Sun, and the details of
 * an object gather the separate results. Angles are arcseconds unless a name says otherwise.
 */
#include "sky/observing.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

#include "astro/convert.h"
#include "sky/body_magnitude.h"
#include "sky/places.h"
#include "sky/sphere.h"

namespace sky {

namespace {

constexpr double pi = std::numbers::pi;
// Solar seconds per sidereal second, and the sidereal day in solar seconds.
constexpr double sidereal_rate = 1.00273790935;
// About 86164.1 s, nearly four minutes shorter than the solar day.
constexpr double sidereal_day_s = 86400.0 / sidereal_rate;

// std::fmod keeps the sign of its argument, so a negative remainder is moved up one period: -90
// with period 360 gives 270.
double wrap(double value, double period) {
    value = std::fmod(value, period);
    return value < 0 ? value + period : value;
}

// The cast drops any fraction finer than the tick of Utc.
Utc plus_seconds(Utc t, double seconds) {
    return t + std::chrono::duration_cast<Utc::duration>(std::chrono::duration<double>(seconds));
}

double seconds_between(Utc from, Utc to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

// ---- Kinds ---------------------------------------------------------------------------

ObjectClass object_class(const SkyObject& object) {
    // Only deep-sky objects leave the switch; their class comes from the type code below. The
    // codes are compared exactly, including case, and an unknown one ends as `other`.
    switch (object.kind) {
    case ObjectKind::moon:
        return ObjectClass::moon;
    case ObjectKind::sun:
        return ObjectClass::sun;
    case ObjectKind::planet:
        return ObjectClass::planet;
    case ObjectKind::star:
        return ObjectClass::star;
    case ObjectKind::deep_sky:
        break;
    }
    const std::string& t = object.type;
    if (t == "G" || t == "GPair" || t == "GTrpl" || t == "GGroup") return ObjectClass::galaxy;
    if (t == "PN") return ObjectClass::planetary_nebula;
    if (t == "Neb" || t == "EmN" || t == "RfN" || t == "HII" || t == "SNR" || t == "DrkN")
        return ObjectClass::nebula;
    if (t == "OCl" || t == "*Ass") return ObjectClass::open_cluster;
    if (t == "Cl+N") return ObjectClass::cluster_with_nebula;
    if (t == "GCl") return ObjectClass::globular_cluster;
    if (t == "**") return ObjectClass::double_star;
    if (t == "*") return ObjectClass::star;
    return ObjectClass::other;
}

const char* class_name(ObjectClass kind) {
    switch (kind) {
    case ObjectClass::galaxy:
        return "galaxy";
    case ObjectClass::nebula:
        return "nebula";
    case ObjectClass::planetary_nebula:
        return "planetary nebula";
    case ObjectClass::open_cluster:
        return "open cluster";
    case ObjectClass::cluster_with_nebula:
        return "cluster with nebula";
    case ObjectClass::globular_cluster:
        return "globular cluster";
    case ObjectClass::double_star:
        return "double star";
    case ObjectClass::star:
        return "star";
    case ObjectClass::planet:
        return "planet";
    case ObjectClass::moon:
        return "moon";
    case ObjectClass::sun:
        return "sun";
    case ObjectClass::other:
        break;
    }
    return "other";
}

// ---- Sizes ---------------------------------------------------------------------------

std::size_t SizeTable::read(std::string_view text) {
    // A line is "name;major;minor" in arcminutes. Bad lines are counted and skipped, so one of
    // them does not cost the rest of the table.
    std::size_t damaged = 0;
    // Zero and negative sizes count as damaged, as do trailing characters and non-finite values.
    auto number = [](std::string_view field, double& value) {
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        return error == std::errc() && end == field.data() + field.size() && std::isfinite(value) &&
               value > 0;
    };
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t first = line.find(';');
        const std::size_t second = first == std::string_view::npos ? first : line.find(';', first + 1);
        ObjectSize size;
        // The second semicolon is required but the minor size is not: "A;10;" is a size with only
        // a major axis, while "A;10" is damaged.
        if (second == std::string_view::npos || first == 0 ||
            !number(line.substr(first + 1, second - first - 1), size.major_arcmin) ||
            (second + 1 < line.size() && !number(line.substr(second + 1), size.minor_arcmin))) {
            ++damaged;
            continue;
        }
        // The table is not cleared on reading, so several texts add up, and a later line replaces
        // an earlier one with the same search key.
        sizes_[Catalog::search_key(line.substr(0, first))] = size;
    }
    return damaged;
}

bool SizeTable::read_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + " cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::size_t damaged = read(text.str());
    // Damaged lines still count as success: the result is true and `error` carries the note.
    // Callers that want to report it must look at the text as well as the result.
    if (damaged) error = path + ": " + std::to_string(damaged) + " damaged lines skipped";
    return true;
}

std::optional<ObjectSize> SizeTable::find(const SkyObject& object) const {
    // Names are tried in the object's order and the first with a size wins. Both sides pass
    // through the same search key, so the spellings need only agree after that step.
    for (const std::string& name : object.names) {
        const auto found = sizes_.find(Catalog::search_key(name));
        if (found != sizes_.end()) return found->second;
    }
    return std::nullopt;
}

// ---- Places --------------------------------------------------------------------------

namespace {

// `distance_au` is filled for planets only; for other kinds it is left as the caller set it. A
// planet is looked up by its first name, so its list of names must not be empty.
bool place_of_date_of(const SkyObject& object, Utc utc, const Site& site, double& ra, double& dec,
                      std::string& error, double* distance_au = nullptr) {
    switch (object.kind) {
    case ObjectKind::moon: {
        // The site goes into the Moon's place because the Moon is near enough for its direction to
        // shift by up to about a degree across the Earth.
        const Place p =
            moon_of_date(utc, site.latitude_arcsec, site.longitude_arcsec, nullptr, site.air.height_m);
        ra = p.ra;
        dec = p.dec;
        return true;
    }
    case ObjectKind::sun:
        return sun_of_date(utc, ra, dec, error);
    case ObjectKind::planet: {
        double distance = 0;
        const bool ok = planet_of_date(object.names.front(), utc, ra, dec, distance, error);
        if (distance_au) *distance_au = distance;
        return ok;
    }
    default: {
        const Place p = place_of_date(object.ra_arcsec, object.dec_arcsec, utc);
        ra = p.ra;
        dec = p.dec;
        return true;
    }
    }
}

// This altitude is geometric, without refraction, and must be compared with limits that already
// contain it, such as horizon_altitude_deg.
double altitude_arcsec(double ra, double dec, Utc utc, const Site& site) {
    double az = 0, alt = 0;
    RAToAz(ra, dec, site.latitude_arcsec, local_apparent_sidereal_time(site.longitude_arcsec, utc), az, alt);
    return alt;
}

} // namespace

// `place` is written only once the position is known, so a failure leaves it untouched.
bool place_at(const SkyObject& object, Utc utc, const Site& site, SkyPlace& place, std::string& error) {
    double ra = 0, dec = 0;
    if (!place_of_date_of(object, utc, site, ra, dec, error)) return false;
    place.ra_arcsec = ra;
    place.dec_arcsec = dec;
    RAToAz(ra, dec, site.latitude_arcsec, local_apparent_sidereal_time(site.longitude_arcsec, utc),
           place.az_arcsec, place.alt_arcsec);
    return true;
}

double horizon_altitude_deg(const SkyObject& object) {
    // The refraction at the horizon as the pointing path takes it (places' model for a
    // standard atmosphere: 10 degrees C at the sea), about 34 arcminutes.
    static const double refraction_deg = refraction(0, Atmosphere{}) / 3600.0;
    // Rise and set are meant for the upper limb, so the half-diameter is added to the refraction:
    // for the Sun about 34 + 16 = 50 arcminutes, or -0.83 degrees.
    if (object.kind == ObjectKind::sun) return -refraction_deg - 16.0 / 60.0;
    if (object.kind == ObjectKind::moon) return -refraction_deg - 15.5 / 60.0;
    return -refraction_deg;
}

// ---- Rise, transit, set ----------------------------------------------------------------

Utc night_start(Utc utc, const Site& site) {
    // Local mean noon is 12:00 UTC shifted by the longitude (4 minutes a degree).
    const double offset_s = site.longitude_arcsec / 15.0; // seconds of time east of Greenwich
    const double local_s = std::chrono::duration<double>(utc.time_since_epoch()).count() + offset_s;
    // Shifting by 12 hours before the floor makes the day change at noon, so an evening and the
    // following morning share one start. At 15 degrees east the offset is 3600 s and noon falls at
    // 11:00 UTC; a call at 10:00 UTC gets 11:00 of the day before.
    const double day_s = std::floor((local_s - 43200.0) / 86400.0) * 86400.0 + 43200.0;
    return plus_seconds(Utc{}, day_s - offset_s);
}

namespace {

// The hour angle (arcseconds, [0, 1296000)) at which a place of declination `dec`
// reaches `altitude_deg` going down (west); NaN when it never does: `below` true when it
// stays below, false when it stays above.
double setting_hour_angle(double dec_arcsec, const Site& site, double altitude_deg, bool& below) {
    const double phi = site.latitude_arcsec * RADIANS_PER_ARCSECOND,
                 delta = dec_arcsec * RADIANS_PER_ARCSECOND;
    const double h0 = altitude_deg * pi / 180.0;
    // The altitude formula sin h = sin phi sin delta + cos phi cos delta cos H, solved for cos H.
    // A value of 1 or more means even the highest point is too low, and -1 or less that even the
    // lowest is too high.
    const double c = (std::sin(h0) - std::sin(phi) * std::sin(delta)) / (std::cos(phi) * std::cos(delta));
    if (!std::isfinite(c) || c >= 1.0) {
        below = true;
        return NAN;
    }
    if (c <= -1.0) {
        below = false;
        return NAN;
    }
    // acos gives 0 to 180 degrees, the western half. For declination 0 and altitude 0 the cosine
    // is 0, so the body sets 90 degrees, or six sidereal hours, after its transit.
    return std::acos(c) / RADIANS_PER_ARCSECOND;
}

// The time nearest to `near` (within half a sidereal day) at which the hour angle of a
// place of right ascension `ra` is `hour_angle` (arcseconds).
Utc time_of_hour_angle(double ra, double hour_angle, Utc near, const Site& site) {
    const double lst = local_apparent_sidereal_time(site.longitude_arcsec, near);
    // The difference is made signed so that the nearer occurrence is taken, before or after
    // `near`. An hour angle 54000 arcseconds ahead is 3600 sidereal seconds, about 3590 s on the
    // clock.
    double delta = wrap(ra + hour_angle - lst, ARCSECONDS_PER_CIRCLE); // sidereal arcseconds ahead
    if (delta > ARCSECONDS_PER_CIRCLE / 2) delta -= ARCSECONDS_PER_CIRCLE;
    return plus_seconds(near, delta / 15.0 / sidereal_rate);
}

} // namespace

std::optional<Utc> next_crossing(const PlaceFunction& place, Utc after, const Site& site, double altitude_deg,
                                 Crossing crossing) {
    // The search covers 48 hours, so a moving body that skips one day can still be found on the
    // next. Callers with a shorter window must check the result themselves.
    const Utc limit = plus_seconds(after, 48 * 3600.0);
    Utc from = after;
    for (int attempt = 0; attempt < 6; ++attempt) {
        // The first occurrence at or after `from` for the place at `from`, then refined
        // with the place at each new estimate (the Moon moves a degree in two hours).
        Utc t = from;
        bool first = true, gone = false;
        for (int round = 0; round < 8; ++round) {
            double ra = 0, dec = 0;
            // An empty result also stands for a failed place, so callers that must tell the two
            // apart keep the error text inside their place function.
            if (!place(t, ra, dec)) return std::nullopt;
            double hour_angle = 0;
            if (crossing != Crossing::transit) {
                bool below = false;
                hour_angle = setting_hour_angle(dec, site, altitude_deg, below);
                if (std::isnan(hour_angle)) {
                    gone = true; // none at this declination; a moving body may still cross later
                    break;
                }
                // The rising point mirrors the setting point about the meridian: setting at 90
                // degrees means rising at 270.
                if (crossing == Crossing::rise) hour_angle = ARCSECONDS_PER_CIRCLE - hour_angle;
            }
            Utc next;
            if (first) {
                const double lst = local_apparent_sidereal_time(site.longitude_arcsec, from);
                // The first round looks forward only, from zero to a full turn ahead. Later rounds
                // may move either way, because by then the estimate is near and only the body's
                // own motion is being corrected.
                const double ahead = wrap(ra + hour_angle - lst, ARCSECONDS_PER_CIRCLE);
                next = plus_seconds(from, ahead / 15.0 / sidereal_rate);
                first = false;
            } else {
                next = time_of_hour_angle(ra, hour_angle, t, site);
            }
            const double step = std::fabs(seconds_between(t, next));
            t = next;
            // Half a second is close enough to stop; otherwise the estimate of the eighth round is
            // used.
            if (step < 0.5) break;
        }
        if (gone) {
            // Moves half a day on and asks again, since the declination of the Moon or Sun may by
            // then allow a crossing.
            from = plus_seconds(from, 12 * 3600.0);
        } else if (t < plus_seconds(after, -1.0)) {
            from = plus_seconds(t, 12 * 3600.0); // refined to one before `after`: the next is a day on
        } else {
            // A time up to one second before `after` still counts, which allows for the remaining
            // error of the refinement.
            if (t < limit) return t;
            break;
        }
        if (from >= limit) break;
    }
    return std::nullopt;
}

bool rise_transit_set(const SkyObject& object, Utc window_start, const Site& site, RiseTransitSet& result,
                      std::string& error) {
    result = RiseTransitSet{};
    const Utc window_end = plus_seconds(window_start, 86400.0);
    const bool moving = object.solar_system();
    double fixed_ra = 0, fixed_dec = 0;
    // The place at the middle of the window serves a fixed object throughout, and for a moving one
    // this call reports a failure before any search starts.
    if (!place_of_date_of(object, plus_seconds(window_start, 43200.0), site, fixed_ra, fixed_dec, error))
        return false;
    // Collects failures from inside the searches, where a failed place looks the same as no
    // crossing. It is examined at the end.
    std::string body_error;
    const PlaceFunction place = [&](Utc t, double& ra, double& dec) {
        if (!moving) {
            ra = fixed_ra;
            dec = fixed_dec;
            return true;
        }
        return place_of_date_of(object, t, site, ra, dec, body_error);
    };
    const double h0 = horizon_altitude_deg(object);
    // The window is half-open, so an event exactly on the border of two windows belongs to the
    // later one. It is also needed because next_crossing looks further than one day.
    auto in_window = [&](std::optional<Utc> t) -> std::optional<Utc> {
        if (t && *t >= window_start && *t < window_end) return t;
        return std::nullopt;
    };
    result.transit = in_window(next_crossing(place, window_start, site, h0, Crossing::transit));
    // A window can lack a transit: the Moon's comes roughly 50 minutes later each day, so now and
    // then it falls outside.
    if (result.transit) {
        double ra = 0, dec = 0;
        place(*result.transit, ra, dec);
        result.transit_altitude_deg = altitude_arcsec(ra, dec, *result.transit, site) / 3600.0;
    }
    result.rise = in_window(next_crossing(place, window_start, site, h0, Crossing::rise));
    result.set = in_window(next_crossing(place, window_start, site, h0, Crossing::set));
    if (!result.rise && !result.set) {
        // Up or down all day: tell which by the altitude at the transit (or at noon).
        double ra = fixed_ra, dec = fixed_dec;
        const Utc at = result.transit ? *result.transit : plus_seconds(window_start, 43200.0);
        place(at, ra, dec);
        bool below = false;
        // NaN means the declination rules out a crossing, and `below` tells which side the body
        // stays on. Otherwise a crossing is possible but fell outside the window, and the altitude
        // at that moment decides.
        if (std::isnan(setting_hour_angle(dec, site, h0, below)))
            result.visibility = below ? Visibility::never_rises : Visibility::never_sets;
        else
            result.visibility = altitude_arcsec(ra, dec, at, site) / 3600.0 > h0 ? Visibility::never_sets
                                                                                 : Visibility::never_rises;
    }
    // Without this check a failed place would be reported as a body that does not rise or set.
    // `result` may be partly filled by now, so it is to be used only when true is returned.
    if (!body_error.empty()) {
        error = body_error;
        return false;
    }
    return true;
}

// ---- The night -----------------------------------------------------------------------

bool dark_hours(Utc now, const Site& site, Night& night, std::string& error) {
    night = Night{};
    night.begin = now;
    night.end = plus_seconds(now, 12 * 3600.0);
    std::string sun_error;
    const PlaceFunction sun = [&](Utc t, double& ra, double& dec) {
        return sun_of_date(t, ra, dec, sun_error);
    };
    double ra = 0, dec = 0;
    if (!sun(now, ra, dec)) {
        error = sun_error;
        return false;
    }
    const double alt_now = altitude_arcsec(ra, dec, now, site) / 3600.0;
    // Tries the darkest limit first and takes the first one with both a dusk and a dawn. If the
    // Sun sinks no lower than 14 degrees on a summer night, 18 gives nothing and the night is
    // measured at 12.
    for (const double depression : {18.0, 12.0, 6.0, 0.0}) {
        const double h = -depression;
        // Already darker than this limit: the night starts now and only its end is searched for.
        if (alt_now < h) {
            const auto dawn = next_crossing(sun, now, site, h, Crossing::rise);
            if (!dawn) continue; // polar night at this depth: try the next, shallower one
            night.begin = now;
            night.end = *dawn;
            night.dark_now = true;
            night.sun_depression_deg = depression;
            return true;
        }
        const auto dusk = next_crossing(sun, now, site, h, Crossing::set);
        // The search reaches 48 hours ahead, so a dusk more than a day away is turned down and a
        // shallower limit is tried.
        if (!dusk || seconds_between(now, *dusk) > 86400.0) continue;
        // Starting from the dusk, not from now, gives the dawn that ends this same night.
        const auto dawn = next_crossing(sun, *dusk, site, h, Crossing::rise);
        if (!dawn) continue;
        night.begin = *dusk;
        night.end = *dawn;
        night.sun_depression_deg = depression;
        return true;
    }
    // The Sun never sets: the two hours around its lowest point.
    const auto lowest = next_crossing(sun, now, site, 0, Crossing::transit);
    // The lowest point lies about half a turn of the sky after the transit. If no transit was
    // found, the hours are centred on now.
    const Utc low = lowest ? plus_seconds(*lowest, sidereal_day_s / 2) : now;
    night.begin = plus_seconds(low, -3600.0);
    night.end = plus_seconds(low, 3600.0);
    // NaN marks a night without any sunset, as distinct from 0, which means the Sun only just goes
    // below the horizon.
    night.sun_depression_deg = NAN;
    return true;
}

// ---- Phase ---------------------------------------------------------------------------

std::optional<double> illuminated_fraction(const SkyObject& object, Utc utc, const Site& site) {
    if (object.kind != ObjectKind::moon && object.kind != ObjectKind::planet) return std::nullopt;
    std::string error;
    double sun_ra = 0, sun_dec = 0, ra = 0, dec = 0, distance_au = 0;
    if (!sun_of_date(utc, sun_ra, sun_dec, error)) return std::nullopt;
    if (!place_of_date_of(object, utc, site, ra, dec, error, &distance_au)) return std::nullopt;
    // The angle between body and Sun as seen from the Earth; with the distances it fixes the
    // triangle from which the phase angle follows.
    const double elongation = sky_distance(ra, dec, sun_ra, sun_dec) * RADIANS_PER_ARCSECOND;
    double phase_angle = 0;
    if (object.kind == ObjectKind::moon) {
        // The Moon at 0.00257 AU, the Sun at 1 AU (the Earth-Sun distance changes the
        // phase angle by a few arcminutes at most).
        constexpr double moon_au = 0.00257;
        // At new moon the elongation is 0 and the second argument negative, so the phase angle is
        // 180 degrees and the fraction 0. At full moon it is positive, giving angle 0 and fraction
        // 1.
        phase_angle = std::atan2(std::sin(elongation), moon_au - std::cos(elongation));
    } else {
        // Sun-planet distance from the triangle Earth-Sun-planet, the Earth at 1 AU.
        const double r =
            std::sqrt(1.0 + distance_au * distance_au - 2.0 * distance_au * std::cos(elongation));
        // Law of cosines for the angle at the planet. A planet opposite the Sun at 0.5 AU has r =
        // 1.5, so c = (2.25 + 0.25 - 1) / 1.5 = 1 and the disc is fully lit. The clamp keeps
        // rounding from pushing acos out of its domain.
        const double c = (r * r + distance_au * distance_au - 1.0) / (2.0 * r * distance_au);
        phase_angle = std::acos(std::clamp(c, -1.0, 1.0));
    }
    return (1.0 + std::cos(phase_angle)) / 2.0;
}

// ---- Magnitude -----------------------------------------------------------------------

double magnitude_at(const SkyObject& object, Utc utc, const Site& site) {
    // Objects outside the solar system keep their catalogue magnitude, whatever the time or site.
    if (!object.solar_system()) return object.magnitude;
    double sun_au = 0;
    const Place sun = erfa_sun_of_date(utc, &sun_au);
    // Returned before the triangle is built, which would have no side between Sun and body.
    if (object.kind == ObjectKind::sun) return sun_magnitude(sun_au);
    // The triangle Sun-Earth-body: its side from the Sun (r) and its angle at the body (the
    // phase angle) from the body's distance and its elongation from the Sun.
    double ra = 0, dec = 0, delta_au = 0, distance_km = 0;
    if (object.kind == ObjectKind::moon) {
        const Place p =
            moon_of_date(utc, site.latitude_arcsec, site.longitude_arcsec, &distance_km, site.air.height_m);
        ra = p.ra;
        dec = p.dec;
        // Kilometres to astronomical units, so that all three sides of the triangle share one
        // unit; the magnitude formula still gets the kilometres.
        delta_au = distance_km / 149597870.7;
    } else {
        std::string error;
        // An unknown place gives NaN instead of an error text, so callers have to test for it
        // before showing a number.
        if (!planet_of_date(object.names.front(), utc, ra, dec, delta_au, error)) return NAN;
    }
    const double elongation = sky_distance(ra, dec, sun.ra, sun.dec) * RADIANS_PER_ARCSECOND;
    const double r_au =
        std::sqrt(sun_au * sun_au + delta_au * delta_au - 2.0 * sun_au * delta_au * std::cos(elongation));
    const double cos_phase = (r_au * r_au + delta_au * delta_au - sun_au * sun_au) / (2.0 * r_au * delta_au);
    const double phase_deg = std::acos(std::clamp(cos_phase, -1.0, 1.0)) * 180.0 / pi;
    if (object.kind == ObjectKind::moon) return moon_magnitude(distance_km, r_au, phase_deg);
    const std::string& name = object.names.front();
    // Only Uranus is given a sub-latitude here; for the other planets 0 is passed.
    return planet_magnitude(name, r_au, delta_au, phase_deg,
                            name == "Uranus" ? uranus_sub_latitude_deg(ra, dec) : 0);
}

// ---- Details -------------------------------------------------------------------------

ObjectDetails object_details(const SkyObject& object, Utc now, const Site& site,
                             const ConstellationTable& boundaries, const SizeTable& sizes) {
    ObjectDetails d;
    // Relies on the object having at least one name.
    d.name = object.names.front();
    d.type = object.type;
    d.kind = object_class(object);
    d.magnitude = magnitude_at(object, now, site);
    d.size = sizes.find(object);
    d.have_place = place_at(object, now, site, d.place, d.error);
    // Saved now because the altitude in `d.place` is replaced below by the observed one, while the
    // test for being up needs the geometric value.
    const double geometric_alt = d.place.alt_arcsec;
    if (d.have_place) {
        // Where the observer sees it, as the target's place is given.
        const Observed seen =
            observed_place({d.place.ra_arcsec, d.place.dec_arcsec}, site.latitude_arcsec,
                           local_apparent_sidereal_time(site.longitude_arcsec, now), site.air);
        d.place.az_arcsec = seen.az;
        d.place.alt_arcsec = seen.alt;
    }
    // A catalogue object is looked up by its J2000 place and so has a constellation even without a
    // place of date. A moving body has only the place of date, which must be taken back to J2000
    // first.
    if (!object.solar_system())
        d.constellation = std::string(boundaries.find_j2000(object.ra_arcsec, object.dec_arcsec));
    else if (d.have_place)
        d.constellation = constellation_of_date(boundaries, d.place, now);
    if (d.have_place) {
        // The standard altitude of rise and set is geometric (the refraction is in it).
        d.up = geometric_alt / 3600.0 > horizon_altitude_deg(object);
        std::string error;
        // The window starts at local mean noon, so the evening and the morning of one night are
        // searched together. A failure here leaves the place and the other details in use and only
        // sets the error.
        if (!rise_transit_set(object, night_start(now, site), site, d.tonight, error)) d.error = error;
        d.illuminated = illuminated_fraction(object, now, site);
    }
    return d;
}

std::string constellation_of_date(const ConstellationTable& boundaries, const SkyPlace& place, Utc utc) {
    // Brought back to J2000 first (the transpose of the precession).
    double m[3][3];
    precession_matrix_1976(julian_date_tt(utc), m);
    const double ra = place.ra_arcsec * RADIANS_PER_ARCSECOND, dec = place.dec_arcsec * RADIANS_PER_ARCSECOND;
    const double v[3] = {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
    double w[3];
    // The row index runs over the components of the vector, so this multiplies by the transpose
    // and undoes the precession from J2000 to the date.
    for (int i = 0; i < 3; ++i)
        w[i] = m[0][i] * v[0] + m[1][i] * v[1] + m[2][i] * v[2];
    // atan2 gives -pi to pi, wrapped here to a positive right ascension before it is turned into
    // arcseconds.
    const double ra0 = wrap(std::atan2(w[1], w[0]), 2 * pi) / RADIANS_PER_ARCSECOND;
    const double dec0 = std::atan2(w[2], std::hypot(w[0], w[1])) / RADIANS_PER_ARCSECOND;
    return std::string(boundaries.find_j2000(ra0, dec0));
}

// Sizes below one arcminute are written in seconds, so 0.5 becomes 30" and 10 becomes 10.0'. Each
// axis chooses its unit by itself, and a missing or equal minor axis leaves a single number.
std::string size_text(const std::optional<ObjectSize>& size) {
    if (!size || !std::isfinite(size->major_arcmin)) return "";
    auto one = [](double arcmin) {
        char text[32];
        if (arcmin < 1.0)
            std::snprintf(text, sizeof text, "%.0f\"", arcmin * 60.0);
        else
            std::snprintf(text, sizeof text, "%.1f'", arcmin);
        return std::string(text);
    };
    if (!std::isfinite(size->minor_arcmin) || size->minor_arcmin == size->major_arcmin)
        return one(size->major_arcmin);
    return one(size->major_arcmin) + " x " + one(size->minor_arcmin);
}

std::string utc_minute_text(const std::optional<Utc>& utc) {
    if (!utc) return "";
    // Rounding comes before the split into day and time, so a carry reaches the date: 23:59:40
    // becomes 00:00 of the next day.
    const auto rounded = std::chrono::round<std::chrono::minutes>(*utc);
    const auto day = std::chrono::floor<std::chrono::days>(rounded);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{rounded - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()));
    return text;
}

} // namespace sky
