#include "sky/places.h"

#include "astro/convert.h"
#include "astro/planets.h"

#include <erfa.h>
#include <erfam.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace sky {

namespace {

constexpr double jd_j2000 = 2451545.0;      // 2000-01-01 12:00 TT
constexpr double jd_unix_epoch = 2440587.5; // 1970-01-01 00:00
constexpr double jd_mjd_zero = 2400000.5;   // the first part of two-part Julian dates

// Two-part Julian dates keep ERFA's precision: 2400000.5 and the modified Julian date.
struct JulianDate {
    double first = jd_mjd_zero;
    double second = 0;
};
JulianDate two_part(double jd) {
    return {jd_mjd_zero, jd - jd_mjd_zero};
}

Place place_of_vector(const double p[3]) {
    double ra = 0, dec = 0;
    eraC2s(const_cast<double*>(p), &ra, &dec);
    return {checkbound(ra * ARCSECONDS_PER_RADIAN, 0, ARCSECONDS_PER_CIRCLE), dec * ARCSECONDS_PER_RADIAN};
}

// ERFA's star-independent astrometry parameters (Earth's position and velocity, the
// bias-precession-nutation matrix) and the equation of the origins for a TT date. The
// same instant is asked for again and again (every star of a list for one cycle), so the
// last one is kept per thread.
struct Astrometry {
    eraASTROM astrom{};
    double eo = 0; // equation of the origins, radians: apparent RA = CIRS RA - eo
};
const Astrometry& astrometry(double jd_tt) {
    thread_local double cached_jd = NAN;
    thread_local Astrometry cached;
    if (jd_tt != cached_jd) {
        const JulianDate tt = two_part(jd_tt);
        eraApci13(tt.first, tt.second, &cached.astrom, &cached.eo);
        cached_jd = jd_tt;
    }
    return cached;
}

// The apparent place of date of a catalogue direction (ICRS, radians) with its motions.
Place apparent(const Astrometry& a, double ra, double dec, double pm_ra, double pm_dec, double parallax) {
    double ri = 0, di = 0;
    eraAtciq(ra, dec, pm_ra, pm_dec, parallax, 0, const_cast<eraASTROM*>(&a.astrom), &ri, &di);
    return {checkbound((ri - a.eo) * ARCSECONDS_PER_RADIAN, 0, ARCSECONDS_PER_CIRCLE),
            di * ARCSECONDS_PER_RADIAN};
}

// The apparent place of date of a body whose geocentric astrometric direction (ICRS axes,
// light time applied) is p: light deflection by the Sun, aberration, precession-nutation.
Place apparent_of_body(double jd_tt, const double p[3]) {
    double ra = 0, dec = 0;
    eraC2s(const_cast<double*>(p), &ra, &dec);
    const Astrometry& a = astrometry(jd_tt);
    double ri = 0, di = 0;
    eraAtciqz(ra, dec, const_cast<eraASTROM*>(&a.astrom), &ri, &di);
    return {checkbound((ri - a.eo) * ARCSECONDS_PER_RADIAN, 0, ARCSECONDS_PER_CIRCLE),
            di * ARCSECONDS_PER_RADIAN};
}

// The Earth's heliocentric position and velocity (AU, AU per day, ICRS axes).
void earth_heliocentric(double jd_tt, double pv[2][3]) {
    const JulianDate tt = two_part(jd_tt);
    double barycentric[2][3];
    eraEpv00(tt.first, tt.second, pv, barycentric);
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// ---- The element file: the Sun of the Sun warning, and Pluto ------------------------------

// From the ecliptic of J2000 (the element file's frame) to the J2000 equator.
void ecliptic_to_equator(const double p[3], double out[3]) {
    const double eps = planets_detail::j2000_obliquity();
    const double y = p[1] * std::cos(eps) - p[2] * std::sin(eps);
    const double z = p[1] * std::sin(eps) + p[2] * std::cos(eps);
    out[0] = p[0];
    out[1] = y;
    out[2] = z;
}

// The Earth-Moon barycentre heliocentric, J2000 equator, AU: in the plane of the ecliptic,
// as the planets module takes it for the Sun.
void barycentre_position(const planets_detail::T_element& earth, double sd, double out[3]) {
    planets_detail::T_element flat = earth;
    flat.I = flat.Ic = flat.ln = flat.lnc = 0;
    double ecliptic[3];
    planets_detail::heliocentric(flat, sd, ecliptic[0], ecliptic[1], ecliptic[2]);
    ecliptic_to_equator(ecliptic, out);
}

// The Earth itself, J2000 equator, AU: the element file's "Earth" is the Earth-Moon
// barycentre, which the Earth circles at up to 4700 km (6.5 arcseconds of the Sun).
void element_earth(const planets_detail::T_element& earth, double sd, double out[3]) {
    constexpr double earth_moon_mass_ratio = 81.300568;
    barycentre_position(earth, sd, out);
    const JulianDate tt = two_part(sd + jd_j2000);
    double moon[2][3];
    eraMoon98(tt.first, tt.second, moon);
    for (int k = 0; k < 3; ++k)
        out[k] -= moon[0][k] / (1 + earth_moon_mass_ratio);
}

// A geocentric direction (J2000 equator, light time applied) to the apparent place of
// date, with the aberration of the element file's own Earth velocity (a central difference
// over 0.02 days).
Place element_apparent(const planets_detail::T_element& earth, double jd_tt, const double p[3]) {
    constexpr double h = 0.01;
    const double sd = jd_tt - jd_j2000;
    double before[3], after[3], v[3], unit[3], aberrated[3], of_date[3], rnpb[3][3];
    barycentre_position(earth, sd - h, before);
    barycentre_position(earth, sd + h, after);
    double v2 = 0;
    for (int k = 0; k < 3; ++k) {
        v[k] = (after[k] - before[k]) / (2 * h) / ERFA_DC;
        v2 += v[k] * v[k];
    }
    double r = 0;
    eraPn(const_cast<double*>(p), &r, unit);
    double sun[3];
    element_earth(earth, sd, sun);
    eraAb(unit, v, eraPm(sun), std::sqrt(1 - v2), aberrated);
    const JulianDate tt = two_part(jd_tt);
    eraPnm06a(tt.first, tt.second, rnpb);
    eraRxp(rnpb, aberrated, of_date);
    return place_of_vector(of_date);
}

// Pluto from the element file, with light time.
bool element_pluto(double jd_tt, double& ra, double& dec, double& distance_au, std::string& error) {
    planets_detail::T_element earth, body;
    if (!planet_elements("Pluto", earth, body, error)) return false;
    if (!planets_detail::outside_model(body).empty()) {
        error = planets_detail::element_file_path() + " has no usable entry for Pluto";
        return false;
    }
    const double sd = jd_tt - jd_j2000;
    double e[3], geocentric[3] = {0, 0, 0}, light_days = 0;
    element_earth(earth, sd, e);
    for (int pass = 0; pass < 3; ++pass) {
        double ecliptic[3], p[3];
        planets_detail::heliocentric(body, sd - light_days, ecliptic[0], ecliptic[1], ecliptic[2]);
        ecliptic_to_equator(ecliptic, p);
        for (int k = 0; k < 3; ++k)
            geocentric[k] = p[k] - e[k];
        light_days = eraPm(geocentric) / ERFA_DC;
    }
    const Place p = element_apparent(earth, jd_tt, geocentric);
    if (!std::isfinite(p.ra) || !std::isfinite(p.dec)) {
        error = planets_detail::element_file_path() + " has no usable entry for Pluto";
        return false;
    }
    ra = p.ra;
    dec = p.dec;
    distance_au = eraPm(geocentric);
    return true;
}

// ---- Refraction ---------------------------------------------------------------------------

constexpr double model_from_deg = 15; // ERFA's model from here up, Bennett's shape below

// ERFA's model at observed altitude h (degrees), arcseconds.
double refraction_model(double h_deg, const Atmosphere& air) {
    double a = 0, b = 0;
    eraRefco(air.pressure_hpa, air.temperature_c, 0.5, 0.55, &a, &b);
    const double z = (90 - std::min(h_deg, 90.0)) * ERFA_DD2R;
    const double t = std::tan(z);
    return (a * t + b * t * t * t) * ARCSECONDS_PER_RADIAN;
}
// Bennett's formula at observed altitude h (degrees), arcseconds (unscaled: its shape only).
double bennett(double h_deg) {
    return 60.0 / std::tan((h_deg + 7.31 / (h_deg + 4.4)) * ERFA_DD2R);
}

} // namespace

// ---- Time scales ---------------------------------------------------------------------

double julian_date_utc(UtcTime utc) {
    const double seconds = std::chrono::duration<double>(utc.time_since_epoch()).count();
    return jd_unix_epoch + seconds / 86400.0;
}

double tai_minus_utc(double jd_utc) {
    // Leap seconds: the UTC date from which TAI - UTC holds the value.
    struct Step {
        int year;
        unsigned month;
        double seconds;
    };
    static constexpr Step steps[] = {
        {1972, 1, 10}, {1972, 7, 11}, {1973, 1, 12}, {1974, 1, 13}, {1975, 1, 14}, {1976, 1, 15},
        {1977, 1, 16}, {1978, 1, 17}, {1979, 1, 18}, {1980, 1, 19}, {1981, 7, 20}, {1982, 7, 21},
        {1983, 7, 22}, {1985, 7, 23}, {1988, 1, 24}, {1990, 1, 25}, {1991, 1, 26}, {1992, 7, 27},
        {1993, 7, 28}, {1994, 7, 29}, {1996, 1, 30}, {1997, 7, 31}, {1999, 1, 32}, {2006, 1, 33},
        {2009, 1, 34}, {2012, 7, 35}, {2015, 7, 36}, {2017, 1, 37},
    };
    double value = 10.0;
    for (const Step& s : steps) {
        const UtcTime from =
            std::chrono::sys_days{std::chrono::year{s.year} / std::chrono::month{s.month} / 1};
        if (jd_utc < julian_date_utc(from)) break;
        value = s.seconds;
    }
    return value;
}

double julian_date_tt(UtcTime utc) {
    const double jd = julian_date_utc(utc);
    return jd + (tai_minus_utc(jd) + 32.184) / 86400.0;
}

double local_apparent_sidereal_time(double longitude, UtcTime utc) {
    const JulianDate ut = two_part(julian_date_utc(utc));
    const JulianDate tt = two_part(julian_date_tt(utc));
    // eraGst06a is the mean sidereal time plus the equation of the equinoxes; the latter
    // (the nutation series, the costly part) moves by under 0.005 arcseconds in a quarter
    // of an hour, so the control loop's many calls share it per thread.
    thread_local double equinoxes_at = NAN, equinoxes = 0;
    const double jd_tt = tt.first + tt.second;
    if (!(std::fabs(jd_tt - equinoxes_at) < 0.01)) {
        equinoxes = eraEe06a(tt.first, tt.second);
        equinoxes_at = jd_tt;
    }
    const double gast = eraGmst06(ut.first, ut.second, tt.first, tt.second) + equinoxes;
    return checkbound(gast * ARCSECONDS_PER_RADIAN + longitude, 0, ARCSECONDS_PER_CIRCLE);
}

// ---- Places ------------------------------------------------------------------------------

Place place_of_date(const CatalogPlace& star, UtcTime utc) {
    const double dec = star.dec / ARCSECONDS_PER_RADIAN;
    // ERFA takes the motion in right ascension itself, not times the cosine of the
    // declination; at the pole itself there is none to take.
    const double cosine = std::cos(dec);
    const double pm_ra = std::fabs(cosine) > 1e-12 ? star.pm_ra_cosdec / cosine / ARCSECONDS_PER_RADIAN : 0;
    const double pm_dec = star.pm_dec / ARCSECONDS_PER_RADIAN;
    const double parallax = std::isfinite(star.parallax) && star.parallax > 0 ? star.parallax : 0;
    return apparent(astrometry(julian_date_tt(utc)), star.ra / ARCSECONDS_PER_RADIAN, dec,
                    std::isfinite(pm_ra) ? pm_ra : 0, std::isfinite(pm_dec) ? pm_dec : 0, parallax);
}

Place place_of_date(double ra_j2000, double dec_j2000, UtcTime utc) {
    return place_of_date(CatalogPlace{ra_j2000, dec_j2000, 0, 0, 0}, utc);
}

bool sun_of_date(UtcTime utc, double& ra, double& dec, std::string& error) {
    planets_detail::T_element earth, unused;
    std::string reason;
    if (!planet_elements("Earth", earth, unused, reason)) {
        error = "Sun warning OFF: " + reason;
        return false;
    }
    const double jd_tt = julian_date_tt(utc);
    double e[3], sun[3];
    element_earth(earth, jd_tt - jd_j2000, e);
    for (int k = 0; k < 3; ++k)
        sun[k] = -e[k]; // the Sun seen from the Earth
    const Place p = element_apparent(earth, jd_tt, sun);
    ra = p.ra;
    dec = p.dec;
    return true;
}

Place erfa_sun_of_date(UtcTime utc, double* distance_au) {
    const double jd_tt = julian_date_tt(utc);
    double pv[2][3], sun[3];
    earth_heliocentric(jd_tt, pv);
    for (int k = 0; k < 3; ++k)
        sun[k] = -pv[0][k];
    if (distance_au) *distance_au = eraPm(sun);
    return apparent_of_body(jd_tt, sun);
}

bool planet_of_date(const std::string& name, UtcTime utc, double& ra, double& dec, double& distance_au,
                    std::string& error) {
    static constexpr std::array<const char*, 9> planets = {"Mercury", "Venus",  "",        "Mars",  "Jupiter",
                                                           "Saturn",  "Uranus", "Neptune", "Pluto"};
    const std::string english = upper(planets_detail::name_replace(name));
    const auto known = std::find_if(planets.begin(), planets.end(),
                                    [&](const char* p) { return *p && upper(p) == english; });
    if (known == planets.end()) {
        error = "\"" + name + "\" is not a planet (Mercury to Pluto)";
        return false;
    }
    const double jd_tt = julian_date_tt(utc);
    const int number = static_cast<int>(known - planets.begin()) + 1; // ERFA's: 1 Mercury ... 8 Neptune
    if (number == 9) return element_pluto(jd_tt, ra, dec, distance_au, error);
    double earth[2][3];
    earth_heliocentric(jd_tt, earth);
    // Light time: the planet where it was when the light now arriving left it.
    double geocentric[3] = {0, 0, 0}, light_days = 0;
    for (int pass = 0; pass < 3; ++pass) {
        double pv[2][3];
        const JulianDate tt = two_part(jd_tt - light_days);
        eraPlan94(tt.first, tt.second, number, pv);
        for (int k = 0; k < 3; ++k)
            geocentric[k] = pv[0][k] - earth[0][k];
        light_days = eraPm(geocentric) / ERFA_DC;
    }
    const Place p = apparent_of_body(jd_tt, geocentric);
    ra = p.ra;
    dec = p.dec;
    distance_au = eraPm(geocentric);
    return true;
}

namespace {

// The Moon's geocentric position, true equator and equinox of date, km, where it was when
// the light now arriving left it (1.3 seconds earlier). Its annual aberration and the
// Earth's motion in the light time cancel to well under 0.1 arcseconds.
void moon_vector(double jd_tt, double out[3]) {
    double m[3] = {0, 0, 0}, light_days = 0;
    for (int pass = 0; pass < 2; ++pass) {
        double pv[2][3];
        const JulianDate tt = two_part(jd_tt - light_days);
        eraMoon98(tt.first, tt.second, pv);
        for (int k = 0; k < 3; ++k)
            m[k] = pv[0][k];
        light_days = eraPm(m) / ERFA_DC;
    }
    double rnpb[3][3];
    const JulianDate tt = two_part(jd_tt);
    eraPnm06a(tt.first, tt.second, rnpb);
    eraRxp(rnpb, m, out);
    for (int k = 0; k < 3; ++k)
        out[k] *= ERFA_DAU / 1000.0;
}

} // namespace

Place moon_geocentric_of_date(UtcTime utc, double* distance_km) {
    double m[3];
    moon_vector(julian_date_tt(utc), m);
    if (distance_km) *distance_km = eraPm(m);
    return place_of_vector(m);
}

Place moon_of_date(UtcTime utc, double latitude, double longitude, double* distance_km, double height_m) {
    double m[3];
    moon_vector(julian_date_tt(utc), m);
    // The observer on the WGS 84 ellipsoid, turned to the true equator and equinox of date
    // by the apparent sidereal time.
    double site[3];
    eraGd2gc(ERFA_WGS84, longitude / ARCSECONDS_PER_RADIAN, latitude / ARCSECONDS_PER_RADIAN,
             std::isfinite(height_m) ? height_m : 0, site);
    const double gast = (local_apparent_sidereal_time(0, utc)) / ARCSECONDS_PER_RADIAN;
    const double c = std::cos(gast), s = std::sin(gast);
    m[0] -= (c * site[0] - s * site[1]) / 1000.0;
    m[1] -= (s * site[0] + c * site[1]) / 1000.0;
    m[2] -= site[2] / 1000.0;
    if (distance_km) *distance_km = eraPm(m);
    return place_of_vector(m);
}

// ---- Observed places ---------------------------------------------------------------------

double standard_pressure_hpa(double height_m) {
    return 1013.25 * std::exp(-height_m / (29.3 * 288.15));
}

double refraction(double observed_alt, const Atmosphere& air) {
    if (!air.refraction || !std::isfinite(observed_alt)) return 0;
    const double h = std::clamp(observed_alt / 3600.0, 0.0, 90.0);
    if (h >= model_from_deg) return std::max(0.0, refraction_model(h, air));
    return bennett(h) * refraction_model(model_from_deg, air) / bennett(model_from_deg);
}

double observed_altitude(double true_alt, const Atmosphere& air) {
    // observed - refraction(observed) = true: refraction changes by well under a tenth of
    // the altitude's change, so the iteration gains a digit and more each step.
    double observed = true_alt;
    for (int step = 0; step < 12; ++step) {
        const double next = true_alt + refraction(observed, air);
        if (std::fabs(next - observed) < 1e-6) return next;
        observed = next;
    }
    return observed;
}

double true_altitude(double observed_alt, const Atmosphere& air) {
    return observed_alt - refraction(observed_alt, air);
}

Observed observed_place(const Place& of_date, double latitude, double lst, const Atmosphere& air) {
    Observed o;
    double alt = 0;
    RAToAz(of_date.ra, of_date.dec, latitude, lst, o.az, alt);
    o.alt = observed_altitude(alt, air);
    double dec = 0;
    AzToRA(o.az, o.alt, latitude, lst, o.ra, dec);
    o.dec = checkbound(dec, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_HALF_CIRCLE);
    return o;
}

Place place_from_observed(double observed_az, double observed_alt, double latitude, double lst,
                          const Atmosphere& air) {
    Place p;
    double dec = 0;
    AzToRA(observed_az, true_altitude(observed_alt, air), latitude, lst, p.ra, dec);
    p.dec = checkbound(dec, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_HALF_CIRCLE);
    return p;
}

} // namespace sky
