#pragma once
// Places of date and observed places: J2000 (ICRS) catalogue positions with their proper
// motions, the Sun, the planets Mercury to Neptune and the Moon brought to the true
// equator and equinox of date (the frame of the telescope position that the program sends
// to its clients), and from there to the direction in which the observer sees them through
// the air (refraction). Plain C++: no Qt.
//
// Units at this interface, as everywhere in the program: angles in arcseconds; right
// ascension in [0, 1296000) (one second of time = 15 arcseconds), declination in
// [-324000, 324000]; latitude positive north, longitude positive east; azimuth from north
// through east.
// Time: a UTC instant (std::chrono::system_clock::time_point, as platform::utc_now()
// gives). Internally TT = UTC + (TAI - UTC) + 32.184 s from a built-in leap-second table
// (see tai_minus_utc); UT1 is taken as UTC (less than 0.9 s apart).
//
// Method: ERFA (the IAU's SOFA routines): precession-nutation IAU 2006/2000A, the Earth's
// barycentric position and velocity (epv00) for the annual aberration, parallax and light
// deflection by the Sun (atci13); the planets from ERFA's planetary theory (plan94) with
// light time; the Moon from ERFA's lunar theory (moon98) seen from the site. The Sun of the
// Sun warning comes from the element file of the planets module as the documents describe;
// erfa_sun_of_date gives it without the file. Diurnal aberration (under 0.33 arcseconds) is
// not applied.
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

// ---- Sidereal time ----------------------------------------------------------------------
// The local apparent sidereal time (hour angle of the true equinox of date) at longitude
// (arcseconds, east positive), arcseconds in [0, 1296000): the sidereal time of the
// pointing, in the frame of the places of date. It differs from the mean sidereal time of
// the main window by the equation of the equinoxes (up to about 1.2 seconds of time).
double local_apparent_sidereal_time(double longitude, UtcTime utc);

// ---- Stars and other fixed catalogue positions --------------------------------------------
// A catalogue place: J2000 (ICRS) right ascension and declination at epoch J2000.0,
// arcseconds; the annual proper motions in right ascension (times the cosine of the
// declination) and in declination, arcseconds per year; the parallax, arcseconds (0 when
// unknown).
struct CatalogPlace {
    double ra = 0;
    double dec = 0;
    double pm_ra_cosdec = 0;
    double pm_dec = 0;
    double parallax = 0;
};
// The apparent place of date at the UTC instant: proper motion from J2000.0 to the date,
// parallax, light deflection, aberration, precession and nutation. Values outside the
// ranges are wrapped (ra) or taken as they come; cannot fail.
Place place_of_date(const CatalogPlace& star, UtcTime utc);
// The same without proper motion or parallax.
Place place_of_date(double ra_j2000, double dec_j2000, UtcTime utc);

// ---- The Sun --------------------------------------------------------------------------
// The apparent geocentric Sun of date at the UTC instant from the element file (the Sun
// warning's Sun; within about half an arcminute over 2000-2050). False when the element
// file is missing, cannot be read or is damaged: then `error` reads "Sun warning OFF: <file>
// is missing", "Sun warning OFF: <file> cannot be read" or "Sun warning OFF: <file> is
// damaged: <what>", and ra, dec are untouched (never an invented position).
bool sun_of_date(UtcTime utc, double& ra, double& dec, std::string& error);
// The apparent geocentric Sun of date from ERFA alone (within about 0.1 arcseconds):
// needs no file and cannot fail. distance_au: from the Earth's centre.
Place erfa_sun_of_date(UtcTime utc, double* distance_au = nullptr);

// ---- Planets ---------------------------------------------------------------------------
// The apparent geocentric place of date of a planet, Mercury to Neptune (ERFA's planetary
// theory), or Pluto (the element file's entry), by its English name or its name in the
// user's language, letter case ignored; with light time and aberration; distance_au: its
// distance from the Earth, AU. False, outputs untouched, with `error` for the user: "\"<name>\"
// is not a planet (Mercury to Pluto)"; for Pluto also when the element file fails (as for
// sun_of_date, without the "Sun warning OFF: " head) or has no usable entry for it
// ("<file> has no usable entry for Pluto").
bool planet_of_date(const std::string& name, UtcTime utc, double& ra, double& dec, double& distance_au,
                    std::string& error);

// ---- Moon ------------------------------------------------------------------------------
// The apparent topocentric Moon of date for an observer at latitude and longitude
// (arcseconds) and height_m metres above the sea (WGS 84), with light time; distance_km:
// from the observer. The Moon's parallax (up to about 1 degree) is taken from the site with
// the local apparent sidereal time. Cannot fail.
Place moon_of_date(UtcTime utc, double latitude, double longitude, double* distance_km = nullptr,
                   double height_m = 0);
// The same seen from the Earth's centre.
Place moon_geocentric_of_date(UtcTime utc, double* distance_km = nullptr);

// ---- Observed places: refraction -------------------------------------------------------------
// The air at the site. Refraction follows ERFA's model A tan z + B tan^3 z (refco, relative
// humidity 50 %, light of 0.55 micrometres) at observed altitudes from 15 degrees up; below
// 15 degrees, where that model fails, it follows the shape of Bennett's formula scaled to
// meet it at 15 degrees (about 34 arcminutes at the horizon at sea level and 10 degrees C).
// Below 0 degrees, where refraction is unreliable, it is held at its value at 0 degrees.
struct Atmosphere {
    bool refraction = true;     // false: no refraction anywhere (refraction() gives 0)
    double height_m = 0;        // the site above the sea, metres
    double temperature_c = 10;  // the air at the site, degrees C
    double pressure_hpa = 1013.25; // the air pressure at the site, hPa (not reduced to the sea)
};
// Physical ranges of the settings; values outside them are refused by the parameter readers.
inline constexpr double min_height_m = -500, max_height_m = 9000;
inline constexpr double min_temperature_c = -60, max_temperature_c = 60;
inline constexpr double min_pressure_hpa = 300, max_pressure_hpa = 1100;
// The standard pressure at a height above the sea, hPa (1013.25 hPa at the sea; the
// exponential atmosphere of 15 degrees C that ERFA's notes give).
double standard_pressure_hpa(double height_m);
// How much the air lifts an image seen at observed altitude `observed_alt` (arcseconds),
// arcseconds, not negative; 0 with refraction off.
double refraction(double observed_alt, const Atmosphere& air);
// The observed altitude of a direction at refraction-free altitude `true_alt`, and back.
double observed_altitude(double true_alt, const Atmosphere& air);
double true_altitude(double observed_alt, const Atmosphere& air);

// A direction as the observer sees it: observed (refracted) azimuth and altitude, and the
// right ascension and declination of date that the program's transforms (RAToAz with
// the same latitude and sidereal time) turn into that azimuth and altitude.
struct Observed {
    double az = 0, alt = 0;
    double ra = 0, dec = 0;
};
// The observed direction of a place of date at latitude `latitude` and local apparent
// sidereal time `lst` (arcseconds).
Observed observed_place(const Place& of_date, double latitude, double lst, const Atmosphere& air);
// The place of date of what an observed direction shows: refraction removed.
Place place_from_observed(double observed_az, double observed_alt, double latitude, double lst,
                          const Atmosphere& air);

} // namespace sky
