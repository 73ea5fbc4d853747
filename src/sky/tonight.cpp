/*
 * Turns the object catalogue into ranked lists: the best objects of a night, and the objects
 * nearest to where the telescope points, both narrowed by a filter read from KEY=VALUE words. The
 * constructor works out what does not change for a fixed object (class, catalogues, constellation,
 * J2000 direction) and keeps it in entries_, which runs position for position with the catalogue's
 * objects. Both list methods walk the two side by side, the stored facts tested first and the
 * costlier magnitude and place after. Fixed objects are only precessed from their stored
 * direction, while bodies of the solar system go through place_at because they move.
 */
#include "sky/tonight.h"

#include <algorithm>
#include <charconv>
#include <numbers>
#include <unordered_set>

#include "astro/convert.h"
#include "sky/places.h"

namespace sky {

namespace {

constexpr double pi = std::numbers::pi;
// Sidereal seconds that pass in one second of UTC. Dividing by it turns a sidereal interval into
// clock time, multiplying turns clock time into sidereal time; best_in_window does both.
constexpr double sidereal_rate = 1.00273790935;

struct NamedConstellation {
    const char* abbreviation;
    const char* name;
};
// The abbreviations are more than display text: a filter keeps one of them and passes() compares
// it, letter case included, with the constellation that the boundary table gives. A different
// spelling here would make that constellation match nothing.
constexpr NamedConstellation constellations[] = {
    {"And", "Andromeda"},
    {"Ant", "Antlia"},
    {"Aps", "Apus"},
    {"Aqr", "Aquarius"},
    {"Aql", "Aquila"},
    {"Ara", "Ara"},
    {"Ari", "Aries"},
    {"Aur", "Auriga"},
    {"Boo", "Bootes"},
    {"Cae", "Caelum"},
    {"Cam", "Camelopardalis"},
    {"Cnc", "Cancer"},
    {"CVn", "Canes Venatici"},
    {"CMa", "Canis Major"},
    {"CMi", "Canis Minor"},
    {"Cap", "Capricornus"},
    {"Car", "Carina"},
    {"Cas", "Cassiopeia"},
    {"Cen", "Centaurus"},
    {"Cep", "Cepheus"},
    {"Cet", "Cetus"},
    {"Cha", "Chamaeleon"},
    {"Cir", "Circinus"},
    {"Col", "Columba"},
    {"Com", "Coma Berenices"},
    {"CrA", "Corona Australis"},
    {"CrB", "Corona Borealis"},
    {"Crv", "Corvus"},
    {"Crt", "Crater"},
    {"Cru", "Crux"},
    {"Cyg", "Cygnus"},
    {"Del", "Delphinus"},
    {"Dor", "Dorado"},
    {"Dra", "Draco"},
    {"Equ", "Equuleus"},
    {"Eri", "Eridanus"},
    {"For", "Fornax"},
    {"Gem", "Gemini"},
    {"Gru", "Grus"},
    {"Her", "Hercules"},
    {"Hor", "Horologium"},
    {"Hya", "Hydra"},
    {"Hyi", "Hydrus"},
    {"Ind", "Indus"},
    {"Lac", "Lacerta"},
    {"Leo", "Leo"},
    {"LMi", "Leo Minor"},
    {"Lep", "Lepus"},
    {"Lib", "Libra"},
    {"Lup", "Lupus"},
    {"Lyn", "Lynx"},
    {"Lyr", "Lyra"},
    {"Men", "Mensa"},
    {"Mic", "Microscopium"},
    {"Mon", "Monoceros"},
    {"Mus", "Musca"},
    {"Nor", "Norma"},
    {"Oct", "Octans"},
    {"Oph", "Ophiuchus"},
    {"Ori", "Orion"},
    {"Pav", "Pavo"},
    {"Peg", "Pegasus"},
    {"Per", "Perseus"},
    {"Phe", "Phoenix"},
    {"Pic", "Pictor"},
    {"Psc", "Pisces"},
    {"PsA", "Piscis Austrinus"},
    {"Pup", "Puppis"},
    {"Pyx", "Pyxis"},
    {"Ret", "Reticulum"},
    {"Sge", "Sagitta"},
    {"Sgr", "Sagittarius"},
    {"Sco", "Scorpius"},
    {"Scl", "Sculptor"},
    {"Sct", "Scutum"},
    {"Ser", "Serpens"},
    {"Sex", "Sextans"},
    {"Tau", "Taurus"},
    {"Tel", "Telescopium"},
    {"Tri", "Triangulum"},
    {"TrA", "Triangulum Australe"},
    {"Tuc", "Tucana"},
    {"UMa", "Ursa Major"},
    {"UMi", "Ursa Minor"},
    {"Vel", "Vela"},
    {"Vir", "Virgo"},
    {"Vol", "Volans"},
    {"Vul", "Vulpecula"},
};

// Changes only the ASCII letters A to Z, whatever the locale, so the bytes of accented UTF-8
// characters go through untouched.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// readers below know no empty word, so "kind=" and "kind=galaxy," end in an error and are not
// taken as "no restriction".
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The test is <= so that a text ending in a comma still yields its last, empty part: for "a,"
    // the start is then 2, equal to the size.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

// The whole text must be one finite number. The end check refuses trailing characters such as
// "12x", and isfinite refuses "inf" and "nan", which from_chars reads as valid numbers. A leading
// plus sign or space is refused as well.
bool read_number(const std::string& text, double& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Takes M followed by digits only, the first not zero: "M31" counts, while "M31A", "M 31" and "M0"
// do not.
bool has_messier_name(const SkyObject& object) {
    for (const std::string& name : object.names)
        if (name.size() >= 2 && name[0] == 'M' && name[1] >= '1' && name[1] <= '9' &&
            name.find_first_not_of("0123456789", 1) == std::string::npos)
            return true;
    return false;
}

// A digit must follow the head at once, which keeps words that merely begin with the same letters
// out: with the head "IC", "IC434" counts and "ICE" does not. What follows that first digit is not
// checked.
bool has_name_starting(const SkyObject& object, const char* head) {
    const std::size_t n = std::char_traits<char>::length(head);
    for (const std::string& name : object.names)
        if (name.size() > n && name.compare(0, n, head) == 0 && name[n] >= '0' && name[n] <= '9') return true;
    return false;
}

// fmod keeps the sign of its first argument, so a negative remainder is lifted by one period:
// -54000 with a period of 1296000 gives 1242000.
double wrap(double value, double period) {
    value = std::fmod(value, period);
    return value < 0 ? value + period : value;
}

// The clock counts in whole ticks, so the cast is needed to add fractional seconds; it drops what
// is smaller than a tick.
Utc plus_seconds(Utc t, double seconds) {
    return t + std::chrono::duration_cast<Utc::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

// Accepts the three letters or the full name in any letter case and returns the table's spelling:
// "ori" and "ORION" both give "Ori". Parts of names do not match, so "Ursa" gives the empty
// string, which callers take as unknown.
std::string constellation_abbreviation(const std::string& text) {
    const std::string key = lower(text);
    for (const NamedConstellation& c : constellations)
        if (key == lower(c.abbreviation) || key == lower(c.name)) return c.abbreviation;
    return "";
}

namespace {

// The object classes of kind=VALUE (words separated by commas) as a set of bits.
bool read_kinds(const std::string& low, const std::string& value, std::uint32_t& kinds, std::string& error) {
    // The bits of all words are joined, so "open,globular" accepts either class. On a bad word the
    // bits gathered so far stay in kinds, which is why the caller passes a local variable and
    // copies it only on success.
    kinds = 0;
    for (const std::string& word : split_commas(low)) {
        // One bit per class, numbered by the enumerator's value; passes() builds its test bit in
        // the same way, and the two must stay alike. A class value of 32 or more would not fit the
        // mask.
        auto bit = [](ObjectClass c) { return 1u << static_cast<unsigned>(c); };
        if (word == "galaxy" || word == "galaxies")
            kinds |= bit(ObjectClass::galaxy);
        else if (word == "nebula" || word == "nebulae")
            kinds |= bit(ObjectClass::nebula) | bit(ObjectClass::planetary_nebula) |
                     bit(ObjectClass::cluster_with_nebula);
        else if (word == "planetary")
            kinds |= bit(ObjectClass::planetary_nebula);
        else if (word == "cluster" || word == "clusters")
            kinds |= bit(ObjectClass::open_cluster) | bit(ObjectClass::globular_cluster) |
                     bit(ObjectClass::cluster_with_nebula);
        else if (word == "open")
            kinds |= bit(ObjectClass::open_cluster) | bit(ObjectClass::cluster_with_nebula);
        else if (word == "globular")
            kinds |= bit(ObjectClass::globular_cluster);
        else if (word == "double")
            kinds |= bit(ObjectClass::double_star);
        else if (word == "star" || word == "stars")
            kinds |= bit(ObjectClass::star) | bit(ObjectClass::double_star);
        else if (word == "planet" || word == "planets")
            kinds |= bit(ObjectClass::planet);
        else if (word == "moon")
            kinds |= bit(ObjectClass::moon);
        else {
            error = "kind takes galaxy, nebula, planetary, cluster, open, globular, double, star, planet "
                    "or moon "
                    "(not \"" +
                    value + "\")";
            return false;
        }
    }
    return true;
}

// The catalogues of catalogue=VALUE (words separated by commas) as a set of bits.
bool read_catalogues(const std::string& low, const std::string& value, std::uint32_t& catalogues,
                     std::string& error) {
    // The same scheme as read_kinds: bits are joined over the words, and the first unknown word
    // ends the reading with the whole value quoted in the error.
    catalogues = 0;
    for (const std::string& word : split_commas(low)) {
        if (word == "messier" || word == "m")
            catalogues |= catalogue_messier;
        else if (word == "caldwell" || word == "c")
            catalogues |= catalogue_caldwell;
        else if (word == "ngc")
            catalogues |= catalogue_ngc;
        else if (word == "ic")
            catalogues |= catalogue_ic;
        else if (word == "stars" || word == "star")
            catalogues |= catalogue_stars;
        else if (word == "planets" || word == "planet")
            catalogues |= catalogue_planets;
        else {
            error = "catalogue takes messier, caldwell, ngc, ic, stars or planets (not \"" + value + "\")";
            return false;
        }
    }
    return true;
}

} // namespace

// Reads one argument into the filter and leaves the other settings alone, so it can be called once
// per argument; a key given twice keeps its last value. Each setting is written only after its
// value has been accepted, so on false the filter is as it was and error holds the reason.
bool read_filter_argument(const std::string& argument, ListFilter& filter, std::string& error) {
    const std::size_t equals = argument.find('=');
    // Only the first equals sign divides key from value; later ones belong to the value. An
    // argument that starts with one has no key and is refused.
    if (equals == std::string::npos || equals == 0) {
        error = "\"" + argument +
                "\" is not KEY=VALUE (keys: alt, kind, mag, con, catalogue, observed, order, limit)";
        return false;
    }
    const std::string key = lower(argument.substr(0, equals));
    // The value is kept as typed for the error messages and the numbers; the lower-case copy
    // serves the word comparisons.
    const std::string value = argument.substr(equals + 1);
    const std::string low = lower(value);
    double number = 0;
    if (key == "alt") {
        if (!read_number(value, number) || number < -10 || number > 90) {
            error = "alt takes an altitude in degrees, -10 to 90 (not \"" + value + "\")";
            return false;
        }
        filter.min_altitude_deg = number;
    } else if (key == "mag") {
        if (!read_number(value, number) || number < -30 || number > 30) {
            error = "mag takes a magnitude limit, -30 to 30 (not \"" + value + "\")";
            return false;
        }
        filter.magnitude_limit = number;
    } else if (key == "limit") {
        // The floor comparison refuses fractions such as 2.5, and the range makes the conversion
        // to an unsigned size exact. A limit read here is at least 1.
        if (!read_number(value, number) || number < 1 || number > 1000 || number != std::floor(number)) {
            error = "limit takes a whole number, 1 to 1000 (not \"" + value + "\")";
            return false;
        }
        filter.limit = static_cast<std::size_t>(number);
    } else if (key == "con") {
        const std::string abbreviation = constellation_abbreviation(value);
        if (abbreviation.empty()) {
            error = "con takes a constellation, as its three letters or its name (not \"" + value + "\")";
            return false;
        }
        filter.constellation = abbreviation;
    } else if (key == "kind") {
        // Read into a local first: "galaxy,foo" fails at its second word, and the filter must not
        // keep the bit of the first.
        std::uint32_t kinds = 0;
        if (!read_kinds(low, value, kinds, error)) return false;
        filter.kinds = kinds;
    } else if (key == "catalogue" || key == "catalog") {
        std::uint32_t catalogues = 0;
        if (!read_catalogues(low, value, catalogues, error)) return false;
        filter.catalogues = catalogues;
    } else if (key == "observed") {
        if (low == "yes" || low == "true" || low == "1")
            filter.observed = ObservedFilter::yes;
        else if (low == "no" || low == "false" || low == "0")
            filter.observed = ObservedFilter::no;
        else if (low == "any")
            filter.observed = ObservedFilter::any;
        else {
            error = "observed takes yes, no or any (not \"" + value + "\")";
            return false;
        }
    } else if (key == "order") {
        if (low == "time" || low == "culmination")
            filter.order = Order::culmination;
        else if (low == "mag" || low == "magnitude")
            filter.order = Order::magnitude;
        else {
            error = "order takes time or mag (not \"" + value + "\")";
            return false;
        }
    } else {
        error = "unknown key \"" + key + "\" (keys: alt, kind, mag, con, catalogue, observed, order, limit)";
        return false;
    }
    return true;
}

// Prepares one entry per catalogue object, so the list methods need no name searches and no
// boundary lookups for fixed objects. The catalogue pointer must not be null, as it is used at
// once.
SkyIndex::SkyIndex(std::shared_ptr<const Catalog> catalog, const ConstellationTable& boundaries,
                   const std::vector<std::string>& caldwell)
    : catalog_(std::move(catalog)), boundaries_(boundaries) {
    // The Caldwell names and the object names both go through search_key, so they are compared in
    // the same form and not as written.
    std::unordered_set<std::string> caldwell_keys;
    for (const std::string& name : caldwell)
        caldwell_keys.insert(Catalog::search_key(name));
    // Reads through the member: the parameter was emptied by the move in the initialiser list.
    const auto& objects = catalog_->objects();
    entries_.resize(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const SkyObject& o = objects[i];
        Entry& e = entries_[i];
        e.kind = object_class(o);
        // The Sun and the entries of type "Dup" or "NonEx" still get an entry, which keeps the
        // positions in step with the catalogue, but passes() never lets them into a list.
        e.listed = o.kind != ObjectKind::sun && o.type != "Dup" && o.type != "NonEx";
        // A body has no fixed direction or constellation to store, so its entry stops here; the
        // list methods compute both for the time they need.
        if (o.solar_system()) {
            e.catalogues = o.kind == ObjectKind::sun ? 0u : static_cast<std::uint32_t>(catalogue_planets);
            continue;
        }
        // The J2000 direction as a unit vector: precession is then nine products, and a distance
        // or an altitude a single dot product.
        const double ra = o.ra_arcsec * RADIANS_PER_ARCSECOND, dec = o.dec_arcsec * RADIANS_PER_ARCSECOND;
        e.x = std::cos(dec) * std::cos(ra);
        e.y = std::cos(dec) * std::sin(ra);
        e.z = std::sin(dec);
        e.constellation = std::string(boundaries_.find_j2000(o.ra_arcsec, o.dec_arcsec));
        if (o.kind == ObjectKind::star) e.catalogues |= catalogue_stars;
        if (has_messier_name(o)) e.catalogues |= catalogue_messier;
        if (has_name_starting(o, "NGC")) e.catalogues |= catalogue_ngc;
        if (has_name_starting(o, "IC")) e.catalogues |= catalogue_ic;
        for (const std::string& name : o.names)
            if (caldwell_keys.count(Catalog::search_key(name))) e.catalogues |= catalogue_caldwell;
    }
}

// The tests that need no position or magnitude. A mask of 0 and an empty constellation mean no
// restriction. observed is set only when the earlier tests pass, so callers may read it only after
// a true result.
bool SkyIndex::passes(const SkyObject& object, const Entry& entry, const ListFilter& filter,
                      const std::function<bool(const SkyObject&)>& is_observed, bool& observed) const {
    if (!entry.listed) return false;
    if (filter.kinds && !(filter.kinds & (1u << static_cast<unsigned>(entry.kind)))) return false;
    if (filter.catalogues && !(filter.catalogues & entry.catalogues)) return false;
    // A body is let through whatever the constellation asked for, since its entry has none; both
    // list methods check it themselves once they have its place.
    if (!filter.constellation.empty() && !object.solar_system() &&
        entry.constellation != filter.constellation)
        return false;
    // The callback may be empty: each object then counts as not observed, and a filter for
    // observed objects lets nothing through. It is asked after the cheaper tests, so it runs for
    // fewer objects.
    observed = is_observed && is_observed(object);
    if (filter.observed == ObservedFilter::yes && !observed) return false;
    if (filter.observed == ObservedFilter::no && observed) return false;
    return true;
}

namespace {

// Whether a magnitude passes the filter's limit (an unknown one does not when there is one).
bool bright_enough(double magnitude, const ListFilter& filter) {
    // A limit that is not finite means no limit, and then unknown magnitudes pass too. A magnitude
    // equal to the limit passes.
    return !std::isfinite(filter.magnitude_limit) ||
           (std::isfinite(magnitude) && magnitude <= filter.magnitude_limit);
}

// The highest altitude (degrees) of a place of date in [begin, end], and when: at its
// transit when one falls inside, else at the end nearer to it in hour angle.
void best_in_window(double ra, double dec, const Site& site, Utc begin, Utc end, double lst_begin,
                    double& altitude, Utc& when) {
    const double span_s = std::chrono::duration<double>(end - begin).count();
    // Clock seconds until the next upper transit, which comes when the sidereal time equals the
    // right ascension. With ra at 1 h (54000) and the window starting at sidereal time 0: 54000 /
    // 15 = 3600 sidereal seconds, or about 3590.2 seconds of clock time. The wrap makes a transit
    // just past count as nearly a day ahead.
    const double ahead_s = wrap(ra - lst_begin, ARCSECONDS_PER_CIRCLE) / 15.0 / sidereal_rate;
    const double phi = site.latitude_arcsec * RADIANS_PER_ARCSECOND, delta = dec * RADIANS_PER_ARCSECOND;
    auto altitude_at = [&](double hour_angle_arcsec) {
        const double h = hour_angle_arcsec * RADIANS_PER_ARCSECOND;
        // Rounding can push the sum slightly beyond 1 for an object at the zenith, and asin would
        // then give NaN; hence the clamp.
        return std::asin(
                   std::clamp(std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(h),
                              -1.0, 1.0)) *
               180.0 / pi;
    };
    if (ahead_s <= span_s) {
        when = plus_seconds(begin, ahead_s);
        // Hour angle 0 is the highest point of the daily path: at latitude 50 degrees, a
        // declination of 20 gives 60 degrees.
        altitude = altitude_at(0);
        return;
    }
    // Without an upper transit inside the window, the altitude there only falls, only rises, or
    // falls and then rises, so its highest value lies at one of the two ends. On a tie the
    // beginning wins.
    const double ha_begin = lst_begin - ra;
    const double ha_end = ha_begin + span_s * sidereal_rate * 15.0;
    const double a_begin = altitude_at(ha_begin), a_end = altitude_at(ha_end);
    if (a_begin >= a_end) {
        when = begin;
        altitude = a_begin;
    } else {
        when = end;
        altitude = a_end;
    }
}

// The J2000 unit vector (x, y, z) turned by the precession matrix m: right ascension and
// declination of date, arcseconds.
void precessed(const double m[3][3], double x, double y, double z, double& ra, double& dec) {
    const double px = m[0][0] * x + m[0][1] * y + m[0][2] * z;
    const double py = m[1][0] * x + m[1][1] * y + m[1][2] * z;
    const double pz = m[2][0] * x + m[2][1] * y + m[2][2] * z;
    // atan2 gives -pi to pi, so the wrap brings the western half into range: -pi/2 becomes 3 pi/2,
    // which is 972000 arcseconds.
    ra = wrap(std::atan2(py, px), 2 * pi) / RADIANS_PER_ARCSECOND;
    dec = std::asin(std::clamp(pz, -1.0, 1.0)) / RADIANS_PER_ARCSECOND;
}

} // namespace

// Works in two stages. First each object that passes gets its highest altitude within the night,
// and the brightest are kept up to the limit; then the places of those kept are replaced by the
// places at now. In the result best_altitude_deg and best_time therefore speak of the night, and
// place of the present moment.
std::vector<ListItem> SkyIndex::best_tonight(Utc now, const Site& site, const Night& night,
                                             const ListFilter& filter,
                                             const std::function<bool(const SkyObject&)>& is_observed) const {
    const auto& objects = catalog_->objects();
    double m[3][3];
    // One matrix for the middle of the night serves all fixed objects, as precession amounts to
    // only about 50 arcseconds in a whole year.
    const Utc middle = night.begin + (night.end - night.begin) / 2;
    precession_matrix_1976(julian_date_tt(middle), m);
    const double lst_begin = local_apparent_sidereal_time(site.longitude_arcsec, night.begin);
    std::vector<ListItem> items;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const SkyObject& o = objects[i];
        const Entry& e = entries_[i];
        bool observed = false;
        if (!passes(o, e, filter, is_observed, observed)) continue;
        // A body's magnitude (a tenth of a millisecond and more) only for those that pass.
        const double magnitude = o.solar_system() ? magnitude_at(o, now, site) : o.magnitude;
        if (!bright_enough(magnitude, filter)) continue;
        double ra = 0, dec = 0;
        if (o.solar_system()) {
            std::string error;
            SkyPlace p;
            // A body's place at the middle of the night stands for the whole night in the search
            // for its best time. A body without a place is left out.
            if (!place_at(o, middle, site, p, error)) continue;
            // A body's constellation is where it stands then.
            if (!filter.constellation.empty() &&
                constellation_of_date(boundaries_, p, middle) != filter.constellation)
                continue;
            ra = p.ra_arcsec;
            dec = p.dec_arcsec;
        } else {
            precessed(m, e.x, e.y, e.z, ra, dec);
        }
        ListItem item;
        best_in_window(ra, dec, site, night.begin, night.end, lst_begin, item.best_altitude_deg,
                       item.best_time);
        // The limit applies to the best altitude of the night, not to the present one: at latitude
        // 50 degrees an object at declination -20 reaches 20 degrees at most and drops out with
        // alt=30.
        if (item.best_altitude_deg < filter.min_altitude_deg) continue;
        // A pointer into the catalogue, not a copy: the list may be used only while the catalogue
        // lives.
        item.object = &o;
        item.kind = e.kind;
        item.magnitude = magnitude;
        item.constellation = e.constellation;
        item.observed = observed;
        item.place.ra_arcsec = ra;
        item.place.dec_arcsec = dec;
        items.push_back(std::move(item));
    }
    auto by_time = [](const ListItem& a, const ListItem& b) {
        if (a.best_time != b.best_time) return a.best_time < b.best_time;
        return a.magnitude < b.magnitude;
    };
    auto by_magnitude = [](const ListItem& a, const ListItem& b) {
        // An unknown magnitude counts as 99, which puts it behind the known ones; comparing NaN
        // directly would give the sort no consistent order.
        const double ma = std::isfinite(a.magnitude) ? a.magnitude : 99;
        const double mb = std::isfinite(b.magnitude) ? b.magnitude : 99;
        if (ma != mb) return ma < mb;
        return a.best_time < b.best_time;
    };
    if (filter.order == Order::magnitude) {
        // The brightest first; then those shown again in culmination order would be
        // surprising, so the list stays by magnitude.
        const std::size_t n = std::min(filter.limit, items.size());
        std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n), items.end(),
                          by_magnitude);
        items.resize(n);
    } else {
        // The brightest `limit` of them, in the order they culminate: a long list of faint
        // galaxies is not what an observer asks for first.
        const std::size_t n = std::min(filter.limit, items.size());
        std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n), items.end(),
                          by_magnitude);
        items.resize(n);
        // The cut by brightness must come before this sort. With limit 2 and magnitudes 5 at
        // 22:00, 3 at 23:00 and 8 at 21:00, the 8 is dropped, and the list then reads 5, 3.
        std::sort(items.begin(), items.end(), by_time);
    }
    // Where each stands now: the bodies in full, the others precessed to now as above (a
    // list of a thousand would otherwise take some tens of milliseconds of full places).
    double n[3][3];
    // A second matrix, for now: the first belongs to the middle of the night, and the sidereal
    // time used with these places is that of now as well.
    precession_matrix_1976(julian_date_tt(now), n);
    const double lst_now = local_apparent_sidereal_time(site.longitude_arcsec, now);
    for (ListItem& item : items) {
        std::string error;
        if (item.object->solar_system()) {
            place_at(*item.object, now, site, item.place, error);
            item.constellation = constellation_of_date(boundaries_, item.place, now);
            continue;
        }
        // The list has been sorted and cut, so an item's position no longer tells its entry; the
        // way back goes through the object pointer.
        const Entry& e = entries_[index_of(item.object)];
        precessed(n, e.x, e.y, e.z, item.place.ra_arcsec, item.place.dec_arcsec);
        RAToAz(item.place.ra_arcsec, item.place.dec_arcsec, site.latitude_arcsec, lst_now,
               item.place.az_arcsec, item.place.alt_arcsec);
    }
    return items;
}

// Compares directions in J2000, so the telescope and the zenith are turned back once each, and the
// fixed objects can be used as stored. Only the nearest, up to the limit, then get a full item
// with the push from the telescope to them.
std::vector<ListItem> SkyIndex::nearby(const SkyPlace& telescope, TMountKind mount, Utc now, const Site& site,
                                       const ListFilter& filter,
                                       const std::function<bool(const SkyObject&)>& is_observed) const {
    const auto& objects = catalog_->objects();
    double m[3][3];
    precession_matrix_1976(julian_date_tt(now), m);
    // The telescope's direction brought back to J2000 (the transpose of the precession).
    const double ra = telescope.ra_arcsec * RADIANS_PER_ARCSECOND,
                 dec = telescope.dec_arcsec * RADIANS_PER_ARCSECOND;
    const double v[3] = {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
    double t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = m[0][i] * v[0] + m[1][i] * v[1] + m[2][i] * v[2];
    const double lst = local_apparent_sidereal_time(site.longitude_arcsec, now);
    const double sin_phi = std::sin(site.latitude_arcsec * RADIANS_PER_ARCSECOND);
    const double cos_phi = std::cos(site.latitude_arcsec * RADIANS_PER_ARCSECOND);
    // The sine rises steadily from -90 to 90 degrees, so comparing sines is the same as comparing
    // altitudes: alt=30 becomes a test against 0.5.
    const double min_sin_alt = std::sin(filter.min_altitude_deg * pi / 180.0);
    // The zenith of date brought back to J2000: the sine of an object's altitude is then
    // the product of its J2000 direction with it, no trigonometry per object.
    const double lst_rad = lst * RADIANS_PER_ARCSECOND;
    // The zenith has the local sidereal time as its right ascension and the latitude as its
    // declination.
    const double zenith_of_date[3] = {cos_phi * std::cos(lst_rad), cos_phi * std::sin(lst_rad), sin_phi};
    double zenith[3];
    for (int i = 0; i < 3; ++i)
        zenith[i] = m[0][i] * zenith_of_date[0] + m[1][i] * zenith_of_date[1] + m[2][i] * zenith_of_date[2];
    struct Candidate {
        // Larger means nearer: 1 at the telescope's direction, 0 at 90 degrees from it, -1
        // opposite.
        double cosine; // of the distance
        std::size_t index;
        bool observed;
        double magnitude;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(objects.size());
    // Pairs of catalogue index and place. A body enters here before it can become a candidate, so
    // the lookup by index below finds each one.
    std::vector<std::pair<std::size_t, SkyPlace>> bodies; // computed in full, once
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const SkyObject& o = objects[i];
        const Entry& e = entries_[i];
        bool observed = false;
        if (!passes(o, e, filter, is_observed, observed)) continue;
        // A body's magnitude (a tenth of a millisecond and more) only for those that pass.
        const double magnitude = o.solar_system() ? magnitude_at(o, now, site) : o.magnitude;
        if (!bright_enough(magnitude, filter)) continue;
        double x = e.x, y = e.y, z = e.z;
        if (o.solar_system()) {
            std::string error;
            SkyPlace p;
            if (!place_at(o, now, site, p, error)) continue;
            if (!filter.constellation.empty() &&
                constellation_of_date(boundaries_, p, now) != filter.constellation)
                continue;
            bodies.emplace_back(i, p);
            const double r = p.ra_arcsec * RADIANS_PER_ARCSECOND, d = p.dec_arcsec * RADIANS_PER_ARCSECOND;
            // A body's place is of date, while t and zenith are J2000 directions; its vector is
            // turned back with the same transpose before the dot products.
            const double w[3] = {std::cos(d) * std::cos(r), std::cos(d) * std::sin(r), std::sin(d)};
            x = m[0][0] * w[0] + m[1][0] * w[1] + m[2][0] * w[2];
            y = m[0][1] * w[0] + m[1][1] * w[1] + m[2][1] * w[2];
            z = m[0][2] * w[0] + m[1][2] * w[1] + m[2][2] * w[2];
        }
        if (x * zenith[0] + y * zenith[1] + z * zenith[2] < min_sin_alt) continue; // too low now
        candidates.push_back({x * t[0] + y * t[1] + z * t[2], i, observed, magnitude});
    }
    const std::size_t n = std::min(filter.limit, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(n),
                      candidates.end(), [](const Candidate& a, const Candidate& b) {
                          if (a.cosine != b.cosine) return a.cosine > b.cosine;
                          // At equal distance the catalogue order decides, so the same sky gives
                          // the same choice; partial_sort alone promises no order among equals.
                          return a.index < b.index;
                      });
    std::vector<ListItem> items;
    for (std::size_t k = 0; k < n; ++k) {
        const SkyObject& o = objects[candidates[k].index];
        ListItem item;
        item.object = &o;
        item.kind = entries_[candidates[k].index].kind;
        item.constellation = entries_[candidates[k].index].constellation;
        item.observed = candidates[k].observed;
        item.magnitude = candidates[k].magnitude;
        if (o.solar_system()) {
            for (const auto& [index, place] : bodies)
                if (index == candidates[k].index) item.place = place;
            item.constellation = constellation_of_date(boundaries_, item.place, now);
        } else {
            // Precessed to now as for the choice (within an arcminute of the apparent
            // place: a full place of each would cost a millisecond and more for the list).
            const Entry& e = entries_[candidates[k].index];
            precessed(m, e.x, e.y, e.z, item.place.ra_arcsec, item.place.dec_arcsec);
            // Fills azimuth and altitude, which the matrix alone does not give, from the same
            // sidereal time as the altitude test, so that guide() gets a complete target.
            RAToAz(item.place.ra_arcsec, item.place.dec_arcsec, site.latitude_arcsec, lst,
                   item.place.az_arcsec, item.place.alt_arcsec);
        }
        GuidanceInput input;
        input.telescope = telescope;
        input.target = item.place;
        input.mount = mount;
        item.push = guide(input);
        item.distance_deg = item.push.distance_deg;
        items.push_back(std::move(item));
    }
    // The choice was made by the cosines above, but the distance in each item comes from guide();
    // sorting once more puts the list in the order of the figures it carries.
    std::sort(items.begin(), items.end(),
              [](const ListItem& a, const ListItem& b) { return a.distance_deg < b.distance_deg; });
    return items;
}

} // namespace sky
