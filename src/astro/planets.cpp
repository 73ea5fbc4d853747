#include "astro/planets.h"

#include "astro/convert.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <istream>
#include <mutex>

namespace {

constexpr double degs = 57.29577951308232;    // degrees per radian
constexpr double rads = 0.017453292519943295; // radians per degree
constexpr double two_pi = 6.283185307179586;
constexpr double days_per_century = 36525.0;
constexpr double obliquity_deg = 23.439281; // of the ecliptic, J2000, fixed
constexpr double kepler_tolerance = 1e-8;   // radians
// Newton's method converges in a handful of steps for planetary eccentricities; the cap
// only stops a damaged element file (eccentricity near or above 1) from hanging.
constexpr int kepler_iteration_limit = 100;

// English names of the bodies, in the order of the language list.
constexpr std::array<const char*, 9> english_names = {"Sun",    "Mercury", "Venus",   "Mars", "Jupiter",
                                                      "Saturn", "Uranus",  "Neptune", "Pluto"};

struct PlanetsState {
    std::mutex mutex;
    PlanetNamesSource names_source;
};

PlanetsState& state() {
    static PlanetsState s;
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim_blanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

bool file_exists(const std::string& path) {
    return platform::is_regular_file(path);
}

// Fields 2 to 7 of a line as six numbers; false when one is missing or not a number.
bool six_numbers(const std::string& line, std::array<double, 6>& out) {
    for (int k = 0; k < 6; ++k) {
        if (!read_number_field(planets_detail::element(line, k + 2), out[static_cast<size_t>(k)]))
            return false;
    }
    return true;
}

double mean_angle(double degrees, double rate_arcsec, double cy) {
    return (degrees + rate_arcsec * cy / 3600.0) * rads;
}

struct MeanElements {
    double a, e, I, L, w, N; // AU, -, radians (w: longitude of perihelion, N: of the node)
};

MeanElements mean_elements(const planets_detail::T_element& p, double sd) {
    const double cy = sd / days_per_century; // Julian centuries from J2000.0
    MeanElements m{};
    m.a = p.a + p.ac * cy;
    m.e = p.e + p.ec * cy;
    m.I = mean_angle(p.I, p.Ic, cy);
    m.L = planets_detail::mod2pi(mean_angle(p.L, p.Lc, cy));
    m.w = mean_angle(p.lp, p.lpc, cy);
    m.N = mean_angle(p.ln, p.lnc, cy);
    return m;
}

} // namespace

double day_number(double y, double m, double d, double hour, double mins) {
    return 367.0 * y - std::floor(7.0 * (y + std::floor((m + 9.0) / 12.0)) / 4.0) +
           std::floor(275.0 * m / 9.0) + d - 730531.5 + (hour + mins / 60.0) / 24.0;
}

double day_number_at(std::chrono::system_clock::time_point utc) {
    const platform::CivilTime t = platform::to_utc_civil(utc);
    return day_number(t.year, t.month, t.day, t.hour, t.minute + t.second / 60.0);
}

void set_planet_names_source(PlanetNamesSource source) {
    std::lock_guard lock(state().mutex);
    state().names_source = std::move(source);
}

void reset_planets_state() {
    set_planet_names_source(nullptr);
}

namespace {

// The element file with the Earth's and the body's entries, or why they cannot be had.
bool load_elements(const std::string& english_name, planets_detail::T_element& earth,
                   planets_detail::T_element& body, std::string& path, std::string& error) {
    path = planets_detail::element_file_path();
    if (path.empty()) {
        path = planets_detail::expected_element_file_path();
        // A folder of that name is told as what it is, not as a file that is not there.
        std::error_code ignored;
        error = path + (std::filesystem::is_directory(path, ignored) ? " is a folder, not a file" : " is missing");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + " cannot be read";
        return false;
    }
    const planets_detail::EntryLookup e = planets_detail::find_entry(in, "Earth");
    if (in.bad()) {
        error = path + " cannot be read";
        return false;
    }
    if (!e.found) {
        error = path + " is damaged: " + (e.problem.empty() ? std::string("it has no Earth entry") : e.problem);
        return false;
    }
    const std::string wrong = planets_detail::outside_model(e.elements);
    if (!wrong.empty()) {
        error = path + " is damaged: the Earth entry " + wrong;
        return false;
    }
    earth = e.elements;
    body = english_name == "Earth" ? planets_detail::T_element{} : planets_detail::get_elements(path, english_name);
    return true;
}

} // namespace

bool planet_elements(const std::string& name, PlanetElements& earth, PlanetElements& body, std::string& error) {
    std::string path;
    return load_elements(planets_detail::name_replace(name), earth, body, path, error);
}

bool calc_planet_position(const std::string& name, double dn, double& ra_deg, double& dec_deg,
                          double& distance_au, std::string& error) {
    const std::string english = planets_detail::name_replace(name);
    planets_detail::T_element earth, body;
    std::string path;
    if (!load_elements(english, earth, body, path, error)) return false;
    planets_detail::position(body, earth, english == "Earth", dn, ra_deg, dec_deg, distance_au);
    return true;
}

bool calc_planet(const std::string& name, double dn, std::string& RAstr, std::string& Decstr) {
    double ra_deg = 0, dec_deg = 0, distance_au = 0;
    std::string error;
    if (!calc_planet_position(name, dn, ra_deg, dec_deg, distance_au, error)) {
        const bool missing = error.size() >= 11 && error.compare(error.size() - 11, 11, " is missing") == 0;
        const bool unreadable = !missing && (error.find(" cannot be read") != std::string::npos ||
                                             error.find(" is a folder") != std::string::npos);
        platform::message_box("The planet information file " + error + ". No planet positions available.",
                              missing ? "Missing File" : (unreadable ? "Unreadable File" : "Damaged File"),
                              platform::Buttons::OkCancel);
        RAstr.clear();
        Decstr.clear();
        return false;
    }
    RAstr = planets_detail::RealToHour(ra_deg * 60 * 60);
    Decstr = planets_detail::RealToDeg(dec_deg * 60 * 60);
    return true;
}

namespace planets_detail {

std::vector<std::string> element_file_places() {
    // The program's folder: the executable's own, or the installed data folder beside it.
    const std::string exe = platform::executable_path();
    const size_t slash = exe.find_last_of(platform::path_separators());
    const std::string folder = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    return {folder + "/" + element_file_name, folder + "/../share/nebrulo/" + element_file_name};
}

std::string element_file_path() {
    for (const std::string& candidate : element_file_places()) {
        if (file_exists(candidate)) return candidate;
    }
    return {};
}

std::string expected_element_file_path() {
    const std::string exe = platform::executable_path();
    const size_t slash = exe.find_last_of(platform::path_separators());
    const std::string folder = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    return folder + "/" + element_file_name;
}

std::string name_replace(const std::string& Name) {
    PlanetNamesSource source;
    {
        std::lock_guard lock(state().mutex);
        source = state().names_source;
    }
    const std::string list = source ? source() : std::string();
    if (list.empty()) return Name;
    // At most ten entries: the tenth keeps the rest of the text and has no English
    // counterpart. Entry k (1-based, k <= 9) stands for the k-th English name; blanks
    // around an entry are not part of the name.
    std::array<std::string, 10> entries;
    size_t count = 0, start = 0;
    while (count < 10) {
        const size_t semicolon = list.find(';', start);
        if (semicolon == std::string::npos || count == 9) {
            entries[count++] = list.substr(start);
            break;
        }
        entries[count++] = list.substr(start, semicolon - start);
        start = semicolon + 1;
    }
    const std::string wanted = upper(Name);
    std::string result = Name;
    for (size_t k = 0; k < 9 && k < count; ++k) {
        const std::string entry = trim_blanks(entries[k]);
        if (!entry.empty() && upper(entry) == wanted) result = english_names[k]; // a later match wins
    }
    return result;
}

std::string element(const std::string& line, int n) {
    // Repeat n times: the field is the text up to the first blank; cut the line there and
    // drop the blanks that follow. A line that starts with a blank has an empty field 1.
    std::string rest = line;
    std::string field;
    for (int k = 0; k < n; ++k) {
        const size_t space = rest.find(' ');
        if (space == std::string::npos) {
            field = rest;
            rest.clear();
        } else {
            field = rest.substr(0, space);
            const size_t next = rest.find_first_not_of(' ', space);
            rest = next == std::string::npos ? std::string() : rest.substr(next);
        }
    }
    return field;
}

// Reading the element file. A body's entry is a name line (name and six elements) and
// the line right after it (six rates in fields 2 to 7, whatever stands in field 1).
// Lines that break the format are read so:
// - a line ending in CR (a file with CR LF line ends) is read without the CR;
// - empty lines, comment lines and lines of other names are passed over;
// - an entry whose name line or rates line lacks a field or has a field that is not a
//   plain number (a tab, a comma, binary bytes), and a name line at the end of the file,
//   is dropped whole: the body keeps its earlier entry, or all-zero elements when it has
//   none (which put it at the Sun's centre). Blanks after the last field do no harm.
EntryLookup find_entry(std::istream& in, const std::string& planet) {
    EntryLookup result;
    const std::string wanted = upper(planet);
    std::string line;
    long line_number = 0;
    auto next_line = [&](std::string& out) {
        if (!std::getline(in, out)) return false;
        ++line_number;
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return true;
    };
    // What is wrong with one line of an entry, "" when its fields 2 to 7 are six numbers.
    auto line_problem = [&](const std::string& text, const char* what) -> std::string {
        for (int k = 2; k <= 7; ++k) {
            const std::string field = element(text, k);
            double value = 0;
            if (field.empty())
                return "the " + planet + " entry's " + what + " on line " + std::to_string(line_number) +
                       " is cut short (" + std::to_string(k - 2) + " of 6 numbers)";
            if (!read_number_field(field, value)) {
                std::string shown = field.size() > 24 ? field.substr(0, 24) + "..." : field;
                for (char& c : shown)
                    if (c == '\t') c = ' ';
                const bool tab = field.find('\t') != std::string::npos;
                const bool comma = field.find(',') != std::string::npos;
                // Built once, as the loop is left:
                // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
                return "the " + planet + " entry's " + what + " on line " + std::to_string(line_number) + " has \"" +
                       shown + "\" where a number belongs" +
                       (tab     ? " (a tab separates fields there; use blanks)"
                        : comma ? " (use \".\" as the decimal separator)"
                                : "");
            }
        }
        return {};
    };
    while (next_line(line)) {
        if (!line.empty() && line[0] == '#') continue;
        const std::string name_field = element(line, 1);
        // A tab right after the name makes the name field "Earth\t1.0": still the entry meant.
        const std::string name_only = name_field.substr(0, name_field.find('\t'));
        if (upper(name_only) != wanted) continue;
        const long name_line_number = line_number;
        std::array<double, 6> elements{}, rates{};
        std::string problem = name_only != name_field
                                  ? "the " + planet + " entry's elements on line " + std::to_string(line_number) +
                                        " are separated by a tab; use blanks"
                                  : line_problem(line, "elements");
        std::string rates_line;
        if (!next_line(rates_line)) {
            result.problem = "the " + planet + " entry on line " + std::to_string(name_line_number) +
                             " is cut short: its rates line is missing";
            break;
        }
        if (problem.empty()) problem = line_problem(rates_line, "rates");
        if (!problem.empty() || !six_numbers(line, elements) || !six_numbers(rates_line, rates)) {
            result.problem = problem;
            continue;
        }
        result.elements = T_element{elements[0], elements[1], elements[2], elements[3], elements[4], elements[5],
                                    rates[0],    rates[1],    rates[2],    rates[3],    rates[4],    rates[5]};
        result.found = true;
        result.problem.clear();
    }
    return result;
}

T_element read_elements(std::istream& in, const std::string& planet) {
    return find_entry(in, planet).elements;
}

std::string outside_model(const T_element& p) {
    if (!std::isfinite(p.a) || p.a <= 0) return "has a semi-major axis that is not positive";
    if (!std::isfinite(p.e) || p.e < 0 || p.e >= 1) return "has an eccentricity outside 0 to 1";
    for (double v : {p.I, p.L, p.lp, p.ln, p.ac, p.ec, p.Ic, p.Lc, p.lpc, p.lnc})
        if (!std::isfinite(v)) return "has a number too large to use";
    return {};
}

T_element get_elements(const std::string& filename, const std::string& planet) {
    std::ifstream in(filename, std::ios::binary);
    if (!in) return T_element{};
    return read_elements(in, planet);
}

double mod2pi(double val) {
    if (!std::isfinite(val)) return val;
    // Reduce far-off values first so that the stepping ends quickly.
    if (std::fabs(val) > 64.0 * two_pi) val = std::fmod(val, two_pi);
    while (val < 0)
        val += two_pi;
    while (val > two_pi)
        val -= two_pi;
    return val;
}

double true_anomaly(double M, double e) {
    double E = M + e * std::sin(M) * (1.0 + e * std::cos(M));
    for (int k = 0; k < kepler_iteration_limit; ++k) {
        const double next = E - (E - e * std::sin(E) - M) / (1.0 - e * std::cos(E));
        const bool done = std::fabs(next - E) <= kepler_tolerance;
        E = next;
        if (done || !std::isfinite(E)) break;
    }
    double v = 2.0 * std::atan(std::sqrt((1.0 + e) / (1.0 - e)) * std::tan(E / 2.0));
    if (v < 0) v += two_pi;
    return v;
}

void heliocentric(const T_element& p, double sd, double& x, double& y, double& z) {
    const MeanElements P = mean_elements(p, sd);
    const double v = true_anomaly(mod2pi(P.L - P.w), P.e);
    const double r = P.a * (1.0 - P.e * P.e) / (1.0 + P.e * std::cos(v));
    const double u = v + P.w - P.N;
    x = r * (std::cos(P.N) * std::cos(u) - std::sin(P.N) * std::sin(u) * std::cos(P.I));
    y = r * (std::sin(P.N) * std::cos(u) + std::cos(P.N) * std::sin(u) * std::cos(P.I));
    z = r * std::sin(u) * std::sin(P.I);
}

double j2000_obliquity() {
    return obliquity_deg * rads;
}

void position(const T_element& body, const T_element& earth, bool sun_at_origin, double sd, double& ra_deg,
              double& dec_deg, double& distance_au) {
    // The Earth, in the ecliptic (its inclination and node are not used).
    const MeanElements E = mean_elements(earth, sd);
    const double ve = true_anomaly(mod2pi(E.L - E.w), E.e);
    const double re = E.a * (1.0 - E.e * E.e) / (1.0 + E.e * std::cos(ve));
    const double xe = re * std::cos(ve + E.w);
    const double ye = re * std::sin(ve + E.w);
    const double ze = 0.0;

    double x = 0, y = 0, z = 0;
    if (!sun_at_origin) heliocentric(body, sd, x, y, z);

    const double X = x - xe, Y = y - ye, Z = z - ze; // geocentric ecliptic
    const double eps = obliquity_deg * rads;
    const double Xq = X;
    const double Yq = Y * std::cos(eps) - Z * std::sin(eps);
    const double Zq = Y * std::sin(eps) + Z * std::cos(eps);

    ra_deg = mod2pi(std::atan2(Yq, Xq)) * degs;
    dec_deg = std::atan(Zq / std::sqrt(Xq * Xq + Yq * Yq)) * degs;
    distance_au = std::sqrt(Xq * Xq + Yq * Yq + Zq * Zq);
    // Elements outside the model (an eccentricity of 1 or more from a damaged file) give
    // no position: report the origin of the coordinates rather than garbage.
    if (!std::isfinite(ra_deg) || !std::isfinite(dec_deg) || !std::isfinite(distance_au)) {
        ra_deg = dec_deg = distance_au = 0;
    }
}

void calculate(const std::string& filename, const std::string& planet, double sd, double& ra_deg,
               double& dec_deg, double& distance_au) {
    // Only the exact spelling "Earth" stands for the Sun's centre; the file is then read
    // once, for the Earth alone.
    const bool sun_at_origin = planet == "Earth";
    const T_element earth = get_elements(filename, "Earth");
    const T_element body = sun_at_origin ? T_element{} : get_elements(filename, planet);
    position(body, earth, sun_at_origin, sd, ra_deg, dec_deg, distance_au);
}

std::string RealToDeg(double dec) {
    // As convert's writer, without the blank sign column for values that are not negative.
    const std::string text = ::RealToDeg(dec);
    return dec < 0 ? text : text.substr(1);
}

std::string RealToHour(double RA) {
    return ::RealToHour(RA);
}

} // namespace planets_detail
