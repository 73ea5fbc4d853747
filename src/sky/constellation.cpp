/*
 * Loads a table of sky zones and names the constellation that holds a position. The text is parsed
 * line by line into a list that keeps the table's order, and a lookup walks that list from the
 * top, so the order of the lines is part of the data. A J2000 position is first precessed to
 * B1875.0, the equinox of the zones, and then looked up. A table must be read before lookups give
 * a name; a failed read leaves it empty.
 */
#include "sky/constellation.h"

#include "astro/circle.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

namespace sky {

namespace {

// Parses the whole field or fails: "12.5x" is refused because the parse stops before the end.
// Spaces are cut first since std::from_chars does not skip them, and the finite check is needed
// because it accepts "inf" and "nan".
bool read_number(std::string_view field, double& value) {
    while (!field.empty() && (field.front() == ' ' || field.front() == '\r'))
        field.remove_prefix(1);
    while (!field.empty() && (field.back() == ' ' || field.back() == '\r'))
        field.remove_suffix(1);
    if (field.empty()) return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size() && std::isfinite(value);
}

} // namespace

bool ConstellationTable::read(std::string_view text, std::string& error) {
    zones_.clear();
    std::size_t line_number = 0;
    bool header = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (header) { // the column names
            header = false;
            continue;
        }
        std::string_view fields[4];
        std::size_t count = 0;
        // Cuts off at most four fields. Whatever follows a fourth tab stays in `line`, which is
        // how the check below notices a fifth field.
        while (count < 4) {
            const std::size_t tab = line.find('\t');
            fields[count++] = line.substr(0, tab);
            if (tab == std::string_view::npos) {
                line = {};
                break;
            }
            line.remove_prefix(tab + 1);
        }
        Zone zone;
        if (count != 4 || !line.empty() || !read_number(fields[0], zone.ra_low_hours) ||
            !read_number(fields[1], zone.ra_high_hours) || !read_number(fields[2], zone.dec_low_deg) ||
            fields[3].size() != 3 || zone.ra_low_hours < 0 || zone.ra_high_hours > 24 ||
            zone.ra_low_hours >= zone.ra_high_hours || std::fabs(zone.dec_low_deg) > 90) {
            error = "line " + std::to_string(line_number) +
                    ": not a zone of four fields (hours, hours, degrees, name)";
            // Zones already read are dropped, so a table is never left half filled after a bad
            // line.
            zones_.clear();
            return false;
        }
        zone.abbreviation = std::string(fields[3]);
        zones_.push_back(std::move(zone));
    }
    if (zones_.empty()) {
        error = "no zone";
        return false;
    }
    return true;
}

bool ConstellationTable::read_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + " cannot be read (" + std::strerror(errno) + ")";
        zones_.clear();
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!read(text.str(), error)) {
        error = path + " is damaged: " + error;
        return false;
    }
    return true;
}

std::string_view ConstellationTable::find_b1875(double ra_hours, double dec_deg) const {
    if (!std::isfinite(ra_hours) || !std::isfinite(dec_deg)) return {};
    // std::fmod keeps the sign of its argument, so negative values need a turn added: -1.5 h
    // becomes 22.5 h.
    ra_hours = std::fmod(ra_hours, 24.0);
    if (ra_hours < 0) ra_hours += 24.0;
    // The first match wins, so the zones must not be sorted or regrouped. The returned view points
    // into the zone's own string and holds only until the table is read again or destroyed.
    for (const Zone& zone : zones_)
        if (zone.dec_low_deg <= dec_deg && zone.ra_low_hours <= ra_hours && ra_hours < zone.ra_high_hours)
            return zone.abbreviation;
    return {};
}

std::string_view ConstellationTable::find_j2000(double ra_arcsec, double dec_arcsec) const {
    double ra_hours = 0, dec_deg = 0;
    j2000_to_b1875(ra_arcsec, dec_arcsec, ra_hours, dec_deg);
    return find_b1875(ra_hours, dec_deg);
}

// `t` counts Julian centuries from J2000; at t = 0 the three angles vanish and the matrix is the
// identity. Being a rotation, its transpose is its inverse, which constellation_of_date uses to go
// back to J2000.
void precession_matrix_1976(double jd_tt, double m[3][3]) {
    const double t = (jd_tt - 2451545.0) / 36525.0;
    const double zeta = (2306.2181 + (0.30188 + 0.017998 * t) * t) * t * RADIANS_PER_ARCSECOND;
    const double z = (2306.2181 + (1.09468 + 0.018203 * t) * t) * t * RADIANS_PER_ARCSECOND;
    const double theta = (2004.3109 - (0.42665 + 0.041833 * t) * t) * t * RADIANS_PER_ARCSECOND;
    const double cz = std::cos(zeta), sz = std::sin(zeta), cZ = std::cos(z), sZ = std::sin(z);
    const double ct = std::cos(theta), st = std::sin(theta);
    m[0][0] = cZ * ct * cz - sZ * sz;
    m[0][1] = -cZ * ct * sz - sZ * cz;
    m[0][2] = -cZ * st;
    m[1][0] = sZ * ct * cz + cZ * sz;
    m[1][1] = -sZ * ct * sz + cZ * cz;
    m[1][2] = -sZ * st;
    m[2][0] = st * cz;
    m[2][1] = -st * sz;
    m[2][2] = ct;
}

void j2000_to_b1875(double ra_arcsec, double dec_arcsec, double& ra_hours, double& dec_deg) {
    // Julian centuries from J2000 to B1875.0 (TT).
    constexpr double t = (2405889.25855 - 2451545.0) / 36525.0;
    const double zeta = (2306.2181 + (0.30188 + 0.017998 * t) * t) * t * RADIANS_PER_ARCSECOND;
    const double z = (2306.2181 + (1.09468 + 0.018203 * t) * t) * t * RADIANS_PER_ARCSECOND;
    const double theta = (2004.3109 - (0.42665 + 0.041833 * t) * t) * t * RADIANS_PER_ARCSECOND;
    const double ra = ra_arcsec * RADIANS_PER_ARCSECOND, dec = dec_arcsec * RADIANS_PER_ARCSECOND;
    // (b, a, c) is the unit vector after the turns by zeta and theta. The last turn, by z, only
    // shifts the right ascension, so it is added to the angle afterwards.
    const double a = std::cos(dec) * std::sin(ra + zeta);
    const double b = std::cos(theta) * std::cos(dec) * std::cos(ra + zeta) - std::sin(theta) * std::sin(dec);
    const double c = std::sin(theta) * std::cos(dec) * std::cos(ra + zeta) + std::cos(theta) * std::sin(dec);
    double ra_out = std::atan2(a, b) + z;
    ra_out = std::fmod(ra_out, 2 * std::numbers::pi);
    if (ra_out < 0) ra_out += 2 * std::numbers::pi;
    ra_hours = ra_out * 12.0 / std::numbers::pi;
    // A tiny negative angle plus a whole turn can round to exactly 24 h, which lies outside every
    // zone's half-open range, so it becomes 0.
    if (ra_hours >= 24.0) ra_hours = 0;
    dec_deg = std::atan2(c, std::hypot(a, b)) * 180.0 / std::numbers::pi;
}

} // namespace sky
