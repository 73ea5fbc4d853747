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

// Days from J2000.0 (2000-01-01 12:00) on the time scale of the given clock reading;
// callers pass UTC. y, m (1-12), d, hour, mins as doubles. Valid 1900-03-01 to 2100-02-28.
double day_number(double y, double m, double d, double hour, double mins);
// day_number of a UTC instant.
double day_number_at(std::chrono::system_clock::time_point utc);

// Position of the body `name` (English, or in the user's language) at day number dn.
// RAstr: right ascension as an hour text ("18h43m30.9s"); Decstr: declination as a
// degree text ("-  23d03'44.7\"", no leading space when not negative).
// Returns false when the element file is missing: then a message box is shown (through
// platform::message_box, so any thread may call this) and the texts are those of 0.
bool calc_planet(const std::string& name, double dn, std::string& RAstr, std::string& Decstr);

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
struct T_element {
    double a = 0, e = 0, I = 0, L = 0, lp = 0, ln = 0;       // AU, -, degrees x4
    double ac = 0, ec = 0, Ic = 0, Lc = 0, lpc = 0, lnc = 0; // AU, -, arcseconds x4
};

inline constexpr const char* element_file_name = "p_elem_t2.txt";

// Full path of the element file, or "" when it is not in the program's folder.
std::string element_file_path();

// The English name of a body name in the user's language (names pass unchanged when
// there is no match or no language list).
std::string name_replace(const std::string& Name);

// The n-th (1-based) blank-separated field of a line, "" when the line has fewer.
std::string element(const std::string& line, int n);

// The last valid entry of `planet` (letter case ignored) in an element file; all zeros
// when there is none. See planets.cpp for how malformed lines are read.
T_element read_elements(std::istream& in, const std::string& planet);
T_element get_elements(const std::string& filename, const std::string& planet);

double mod2pi(double val);               // radians into [0, 2 pi]
double true_anomaly(double M, double e); // radians; mean anomaly M, eccentricity e

// Geocentric position of `body` with the Earth's elements `earth` at day number sd:
// right ascension in [0, 360] degrees, declination in degrees, distance in AU.
// sun_at_origin: the body stands at the Sun's centre (the "Earth" case).
void position(const T_element& body, const T_element& earth, bool sun_at_origin, double sd, double& ra_deg,
              double& dec_deg, double& distance_au);

// Reads both entries from `filename` and runs `position`.
void calculate(const std::string& filename, const std::string& planet, double sd, double& ra_deg,
               double& dec_deg, double& distance_au);

// The planet texts' own writers: as RealToDeg/RealToHour of convert, except that the
// degree text has no sign column for values that are not negative.
std::string RealToDeg(double dec);
std::string RealToHour(double RA);

} // namespace planets_detail
