#pragma once
// Geocentric right ascension and declination of the Sun and the planets from mean
// Keplerian elements (J2000 ecliptic and equinox) read from the element file
// "p_elem_t2.txt" in the program's folder. Plain C++: no Qt.
//
// The body "Earth" (exactly that spelling) yields the Sun's geocentric position.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// Days from J2000.0 (2000-01-01 12:00) on the time scale of the given clock reading;
// callers pass UTC. y, m (1-12), d, hour, mins as doubles. Valid 1900-03-01 to 2100-02-28.
double day_number(double y, double m, double d, double hour, double mins);
// day_number of a UTC instant.
double day_number_at(std::chrono::system_clock::time_point utc);

// Position of the body `name` (English, or in the user's language) at day number dn.
// RAstr: right ascension as an hour text ("18h43m30.9s"); Decstr: declination as a
// degree text ("-  23d03'44.7\"", no leading space when not negative).
// Returns false when no position can be computed: the element file is missing, cannot be
// read, or holds no usable Earth entry (see planet_elements). Then a message box naming
// the file and the reason is shown (caption "Missing File", "Unreadable File" or
// "Damaged File") (through platform::message_box, so any thread may call
// this) and both texts are left empty, so that a caller reading them back gets an error
// instead of an invented position at 0h, 0 degrees.
bool calc_planet(const std::string& name, double dn, std::string& RAstr, std::string& Decstr);

// The Earth's elements and those of `name` (English, or in the user's language) from the
// element file. False when they cannot be had, with `error` saying why in words for the
// user, naming the file: "<path> is missing", "<path> is a folder, not a file" (a folder of
// the file's name stands where it belongs), "<path> cannot be read", "<path> is damaged:
// <what>" (no Earth entry, or every Earth entry has a field that is not a number, is cut
// short, or holds elements outside the model). A body without any entry has all-zero
// elements (the Sun's centre) and is no failure; a damaged entry of another body is
// passed over as the reader does (an earlier entry of that name counts).
struct PlanetElements {
    double a = 0, e = 0, I = 0, L = 0, lp = 0, ln = 0;       // AU, -, degrees x4
    double ac = 0, ec = 0, Ic = 0, Lc = 0, lpc = 0, lnc = 0; // AU, -, arcseconds x4 per century
};
bool planet_elements(const std::string& name, PlanetElements& earth, PlanetElements& body, std::string& error);

// The failure-reporting form of calc_planet: geometric geocentric position referred to the
// J2000 equator and equinox (no light time, no aberration), right ascension in [0, 360]
// degrees, declination in degrees, distance in AU. False with `error` as for
// planet_elements; no message box; the outputs are then untouched.
bool calc_planet_position(const std::string& name, double dn, double& ra_deg, double& dec_deg,
                          double& distance_au, std::string& error);

// ---- Language lookup ----------------------------------------------------------
// The language module installs a function that returns the ";"-separated list of the
// nine bodies (Sun, Mercury, Venus, Mars, Jupiter, Saturn, Uranus, Neptune, Pluto) in
// the user's language: the text of form "planets", key "planets", or "" when the
// language file has none. An empty function (the default) means no translation.
// The function is called from the Sun tracker's thread too, so it must be thread-safe.
using PlanetNamesSource = std::function<std::string()>;
void set_planet_names_source(PlanetNamesSource source);

// Tests: forget the installed lookup.
void reset_planets_state();

// ---- Steps of the computation, open to tests and the accuracy benchmark ----------
namespace planets_detail {

// One body's element set: elements and their rates per Julian century.
using T_element = PlanetElements;

inline constexpr const char* element_file_name = "p_elem_t2.txt";

// Full path of the element file, or "" when it is not in the program's folder.
std::string element_file_path();
// Where the element file is looked for, in this order (the first that exists is used).
std::vector<std::string> element_file_places();
// Where the element file is looked for first (the executable's folder): the path that a
// message about a missing file names.
std::string expected_element_file_path();

// The English name of a body name in the user's language (names pass unchanged when
// there is no match or no language list).
std::string name_replace(const std::string& Name);

// The n-th (1-based) blank-separated field of a line, "" when the line has fewer.
std::string element(const std::string& line, int n);

// The last valid entry of `planet` (letter case ignored) in an element file; all zeros
// when there is none. See planets.cpp for how malformed lines are read.
T_element read_elements(std::istream& in, const std::string& planet);
// The same with what was found: `found` when a valid entry was read; `problem` describes
// the last entry of that name that had to be passed over ("" when none was), e.g.
// "the Earth entry on line 12 has \"1,0\" where a number belongs".
struct EntryLookup {
    T_element elements;
    bool found = false;
    std::string problem;
};
EntryLookup find_entry(std::istream& in, const std::string& planet);
// Whether an element set lies inside the model: a finite, positive semi-major axis and
// an eccentricity in [0, 1) at J2000.0; "" when it does, else what is wrong.
std::string outside_model(const T_element& p);
T_element get_elements(const std::string& filename, const std::string& planet);

double mod2pi(double val);               // radians into [0, 2 pi]
double true_anomaly(double M, double e); // radians; mean anomaly M, eccentricity e

// Geocentric position of `body` with the Earth's elements `earth` at day number sd:
// right ascension in [0, 360] degrees, declination in degrees, distance in AU.
// sun_at_origin: the body stands at the Sun's centre (the "Earth" case).
void position(const T_element& body, const T_element& earth, bool sun_at_origin, double sd, double& ra_deg,
              double& dec_deg, double& distance_au);

// Heliocentric position of a body at day number sd, AU, J2000 ecliptic and equinox.
void heliocentric(const T_element& p, double sd, double& x, double& y, double& z);
// The fixed obliquity that turns the element file's ecliptic into the J2000 equator, radians.
double j2000_obliquity();

// Reads both entries from `filename` and runs `position`.
void calculate(const std::string& filename, const std::string& planet, double sd, double& ra_deg,
               double& dec_deg, double& distance_au);

// The planet texts' own writers: as RealToDeg/RealToHour of convert, except that the
// degree text has no sign column for values that are not negative.
std::string RealToDeg(double dec);
std::string RealToHour(double RA);

} // namespace planets_detail
