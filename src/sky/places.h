#pragma once
// Apparent places of date: J2000 (ICRS) catalogue positions, the Sun, the planets Mercury
// to Neptune and the Moon brought to the true equator and equinox of date, the frame of
// the telescope position that the program sends to its clients. Plain C++: no Qt.
//
// Units at this interface, as everywhere in the program: angles in arcseconds; right
// ascension in [0, 1296000) (one second of time = 15 arcseconds), declination in
// [-324000, 324000]; latitude positive north, longitude positive east.
// Time: a UTC instant (std::chrono::system_clock::time_point, as platform::utc_now()
// gives). Internally TT = UTC + (TAI - UTC) + 32.184 s from a built-in leap-second table
// (see tai_minus_utc); UT1 is taken as UTC (less than 0.9 s apart).
//
// Method: precession IAU 1976, nutation IAU 1980 (its 63 terms of 0.3 milliarcseconds and more),
// annual aberration from the Earth's heliocentric velocity. Planets and the Sun from the
// element file of the planets module, with light time (Jupiter with its largest
// short-period perturbations by Saturn), the Earth offset from the Earth-Moon barycentre
// by the Moon; the Moon from a short lunar theory
// (the main periodic terms of its longitude, latitude and distance) made topocentric for
// the observer's site at sea level. Light deflection by the Sun is not applied (under
// 0.05 arcseconds beyond 10 degrees from the Sun).
//
// All functions are re-entrant and may be called from any thread at once.

#include <chrono>
#include <string>

namespace sky {

using UtcTime = std::chrono::system_clock::time_point;

// A place on the sky, arcseconds: ra in [0, 1296000), dec in [-324000, 324000].
struct Place {
    double ra = 0;
    double dec = 0;
};

// ---- Time scales ---------------------------------------------------------------------
// Julian date of a UTC instant on the UTC scale (2000-01-01 12:00 UTC = 2451545.0).
double julian_date_utc(UtcTime utc);
// TAI - UTC in seconds at a UTC Julian date: the leap seconds, 10 s before 1972 and the
// last value of the table (37 s since 2017-01-01) after it.
double tai_minus_utc(double jd_utc);
// Julian date of a UTC instant on the TT scale (TT = TAI + 32.184 s).
double julian_date_tt(UtcTime utc);

// ---- Stars and other fixed catalogue positions --------------------------------------------
// A J2000 (ICRS) place, arcseconds (ra any value, wrapped; dec in [-324000, 324000]),
// without proper motion or parallax, to its apparent place of date at the UTC instant.
// Cannot fail.
Place place_of_date(double ra_j2000, double dec_j2000, UtcTime utc);

// ---- Sun and planets from the element file -------------------------------------------
// Accuracy against ERFA over 2000-2050 with the shipped file (bench/astro_accuracy): the
// Sun 0.5 arcminutes; Mercury 0.9, Venus 1.8, Mars 2.8, Jupiter 5.6, Saturn 11, Uranus 1.8,
// Neptune 1.1 arcminutes at most (the element file's mean elements set the limit).
// The apparent geocentric Sun of date at the UTC instant. False when the element file is
// missing, cannot be read or is damaged: then `error` reads "Sun warning OFF: <file> is
// missing", "Sun warning OFF: <file> cannot be read" or "Sun warning OFF: <file> is
// damaged: <what>", and ra, dec are untouched (never an invented position).
bool sun_of_date(UtcTime utc, double& ra, double& dec, std::string& error);

// The apparent geocentric place of date of a planet, Mercury to Neptune (its English name
// or its name in the user's language, letter case ignored), with light time and
// aberration; distance_au: its distance from the Earth, AU. False, outputs untouched, when
// the element file fails as for sun_of_date (then `error` reads "<file> is missing", ...,
// without the "Sun warning OFF: " head) or when the file has no usable entry of that body
// ("<file> has no entry for Pluto").
bool planet_of_date(const std::string& name, UtcTime utc, double& ra, double& dec, double& distance_au,
                    std::string& error);

// ---- Moon ------------------------------------------------------------------------------
// The apparent topocentric Moon of date for an observer at sea level at latitude and
// longitude (arcseconds); distance_km: from the observer. The Moon's parallax (up to about
// 1 degree) is taken from the site with the local apparent sidereal time. Cannot fail.
Place moon_of_date(UtcTime utc, double latitude, double longitude, double* distance_km = nullptr);
// The same seen from the Earth's centre.
Place moon_geocentric_of_date(UtcTime utc, double* distance_km = nullptr);

// ---- Steps, open to tests and the accuracy benchmark ------------------------------------
namespace places_detail {

using Vector = double[3];
using Matrix = double[3][3];

// Precession from J2000 to the mean equator and equinox of date, TT Julian date.
void precession_matrix(double jd_tt, Matrix p);
// Nutation in longitude and obliquity, radians; mean obliquity of date, radians.
void nutation(double jd_tt, double& dpsi, double& deps);
double mean_obliquity(double jd_tt);
// Precession and nutation: J2000 mean equator to the true equator and equinox of date.
void precession_nutation_matrix(double jd_tt, Matrix npm);
// The Earth's heliocentric velocity, J2000 equator, AU per day, from built-in mean
// elements of the Earth-Moon barycentre.
void earth_velocity(double jd_tt, Vector v);
// Annual aberration of a unit direction p by the observer's velocity v (AU per day).
void aberrate(const Vector p, const Vector v, Vector out);
// The Moon's geocentric ecliptic longitude and latitude (mean equinox of date, radians)
// and distance (km) from the lunar theory.
void moon_ecliptic(double jd_tt, double& longitude, double& latitude, double& distance_km);
// Right ascension and declination (arcseconds, ra in [0, 1296000)) of a direction vector.
Place to_place(const Vector p);

} // namespace places_detail

} // namespace sky
