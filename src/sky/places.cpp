#include "sky/places.h"

#include "astro/convert.h"
#include "astro/planets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace sky {

namespace {

using places_detail::Matrix;
using places_detail::Vector;

constexpr double pi = 3.14159265358979323846;
constexpr double two_pi = 2 * pi;
constexpr double radians_per_arcsecond = pi / 648000.0;
constexpr double radians_per_degree = pi / 180.0;
constexpr double jd_j2000 = 2451545.0;      // 2000-01-01 12:00 TT
constexpr double jd_unix_epoch = 2440587.5; // 1970-01-01 00:00
constexpr double days_per_century = 36525.0;
constexpr double light_speed_au_per_day = 173.1446326846693;
constexpr double earth_equator_radius_km = 6378.137; // WGS 84
constexpr double earth_flattening = 1.0 / 298.257223563;

double centuries_tt(double jd_tt) {
    return (jd_tt - jd_j2000) / days_per_century;
}

// Rotations of the frame about the x, y and z axes by angle (radians), applied to m.
void rotate_x(double angle, Matrix m) {
    const double c = std::cos(angle), s = std::sin(angle);
    for (int k = 0; k < 3; ++k) {
        const double a = m[1][k], b = m[2][k];
        m[1][k] = c * a + s * b;
        m[2][k] = -s * a + c * b;
    }
}
void rotate_y(double angle, Matrix m) {
    const double c = std::cos(angle), s = std::sin(angle);
    for (int k = 0; k < 3; ++k) {
        const double a = m[0][k], b = m[2][k];
        m[0][k] = c * a - s * b;
        m[2][k] = s * a + c * b;
    }
}
void rotate_z(double angle, Matrix m) {
    const double c = std::cos(angle), s = std::sin(angle);
    for (int k = 0; k < 3; ++k) {
        const double a = m[0][k], b = m[1][k];
        m[0][k] = c * a + s * b;
        m[1][k] = -s * a + c * b;
    }
}
void identity(Matrix m) {
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            m[i][k] = i == k ? 1.0 : 0.0;
}
void apply(const Matrix m, const Vector p, Vector out) {
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2];
    std::copy(r, r + 3, out);
}
double length(const Vector p) {
    return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
}

// From the ecliptic of J2000 (the element file's frame) to the J2000 equator.
void ecliptic_to_equator(const Vector p, Vector out) {
    const double eps = planets_detail::j2000_obliquity();
    const double y = p[1] * std::cos(eps) - p[2] * std::sin(eps);
    const double z = p[1] * std::sin(eps) + p[2] * std::cos(eps);
    out[0] = p[0];
    out[1] = y;
    out[2] = z;
}

// The Earth-Moon barycentre heliocentric, J2000 ecliptic, AU: in the plane of the
// ecliptic, as the planets module takes it for the Sun.
void barycentre_position(const planets_detail::T_element& earth, double sd, Vector out) {
    planets_detail::T_element flat = earth;
    flat.I = flat.Ic = flat.ln = flat.lnc = 0;
    planets_detail::heliocentric(flat, sd, out[0], out[1], out[2]);
}

// The Earth itself: the element file's "Earth" is the Earth-Moon barycentre, which the
// Earth circles at up to 4700 km (6.5 arcseconds of the Sun, half an arcminute of Venus
// at its closest). The Moon's longitude of date is brought back to the J2000 ecliptic by
// the general precession in longitude; its error of some arcseconds moves the Earth by
// well under a kilometre.
void earth_position(const planets_detail::T_element& earth, double sd, Vector out) {
    constexpr double earth_moon_mass_ratio = 81.300568;
    constexpr double km_per_au = 149597870.7;
    barycentre_position(earth, sd, out);
    double longitude = 0, latitude = 0, distance_km = 0;
    const double jd_tt = sd + jd_j2000;
    places_detail::moon_ecliptic(jd_tt, longitude, latitude, distance_km);
    longitude -= 5029.0966 * centuries_tt(jd_tt) * radians_per_arcsecond;
    const double moon_au = distance_km / km_per_au / (1 + earth_moon_mass_ratio);
    out[0] -= moon_au * std::cos(latitude) * std::cos(longitude);
    out[1] -= moon_au * std::cos(latitude) * std::sin(longitude);
    out[2] -= moon_au * std::sin(latitude);
}

// The barycentre's velocity, J2000 equator, AU per day, by a central difference over 0.02
// days (the error of the difference is some 1e-8 of the velocity). The Earth's monthly
// motion about the barycentre, 12 m/s, changes the aberration by under 0.01 arcseconds.
void earth_velocity_from(const planets_detail::T_element& earth, double sd, Vector v) {
    constexpr double h = 0.01;
    double before[3], after[3];
    barycentre_position(earth, sd - h, before);
    barycentre_position(earth, sd + h, after);
    double ecliptic[3];
    for (int k = 0; k < 3; ++k)
        ecliptic[k] = (after[k] - before[k]) / (2 * h);
    ecliptic_to_equator(ecliptic, v);
}

// Mean elements of the Earth-Moon barycentre (J2000 ecliptic, Standish's 1800-2050 fit),
// for the aberration of stars, which must not depend on the element file.
planets_detail::T_element builtin_earth() {
    planets_detail::T_element e;
    e.a = 1.00000261;
    e.e = 0.01671123;
    e.L = 100.46457166;
    e.lp = 102.93768193;
    e.ac = 0.00000562;
    e.ec = -0.00004392;
    e.Lc = 129597740.819316;
    e.lpc = 1163.785104;
    return e;
}

// A geocentric direction in the J2000 equator, already corrected for light time, to the
// apparent place of date: aberration by the Earth's velocity, then precession-nutation.
Place apparent(const Vector geocentric, const Vector earth_velocity, double jd_tt) {
    double unit[3], aberrated[3], of_date[3];
    const double r = length(geocentric);
    for (int k = 0; k < 3; ++k)
        unit[k] = geocentric[k] / r;
    places_detail::aberrate(unit, earth_velocity, aberrated);
    Matrix npm;
    places_detail::precession_nutation_matrix(jd_tt, npm);
    apply(npm, aberrated, of_date);
    return places_detail::to_place(of_date);
}

// ---- Nutation, IAU 1980: multipliers of D, M, M', F, Omega; longitude (sine) and
// obliquity (cosine) coefficients in 0.0001 arcseconds, with their rates per century.
struct NutationTerm {
    signed char d, m, mp, f, om;
    double psi, psi_t, eps, eps_t;
};
constexpr NutationTerm nutation_terms[] = {
    {0, 0, 0, 0, 1, -171996, -174.2, 92025, 8.9},
    {-2, 0, 0, 2, 2, -13187, -1.6, 5736, -3.1},
    {0, 0, 0, 2, 2, -2274, -0.2, 977, -0.5},
    {0, 0, 0, 0, 2, 2062, 0.2, -895, 0.5},
    {0, 1, 0, 0, 0, 1426, -3.4, 54, -0.1},
    {0, 0, 1, 0, 0, 712, 0.1, -7, 0},
    {-2, 1, 0, 2, 2, -517, 1.2, 224, -0.6},
    {0, 0, 0, 2, 1, -386, -0.4, 200, 0},
    {0, 0, 1, 2, 2, -301, 0, 129, -0.1},
    {-2, -1, 0, 2, 2, 217, -0.5, -95, 0.3},
    {-2, 0, 1, 0, 0, -158, 0, 0, 0},
    {-2, 0, 0, 2, 1, 129, 0.1, -70, 0},
    {0, 0, -1, 2, 2, 123, 0, -53, 0},
    {2, 0, 0, 0, 0, 63, 0, 0, 0},
    {0, 0, 1, 0, 1, 63, 0.1, -33, 0},
    {2, 0, -1, 2, 2, -59, 0, 26, 0},
    {0, 0, -1, 0, 1, -58, -0.1, 32, 0},
    {0, 0, 1, 2, 1, -51, 0, 27, 0},
    {-2, 0, 2, 0, 0, 48, 0, 0, 0},
    {0, 0, -2, 2, 1, 46, 0, -24, 0},
    {2, 0, 0, 2, 2, -38, 0, 16, 0},
    {0, 0, 2, 2, 2, -31, 0, 13, 0},
    {0, 0, 2, 0, 0, 29, 0, 0, 0},
    {-2, 0, 1, 2, 2, 29, 0, -12, 0},
    {0, 0, 0, 2, 0, 26, 0, 0, 0},
    {-2, 0, 0, 2, 0, -22, 0, 0, 0},
    {0, 0, -1, 2, 1, 21, 0, -10, 0},
    {0, 2, 0, 0, 0, 17, -0.1, 0, 0},
    {2, 0, -1, 0, 1, 16, 0, -8, 0},
    {-2, 2, 0, 2, 2, -16, 0.1, 7, 0},
    {0, 1, 0, 0, 1, -15, 0, 9, 0},
    {-2, 0, 1, 0, 1, -13, 0, 7, 0},
    {0, -1, 0, 0, 1, -12, 0, 6, 0},
    {0, 0, 2, -2, 0, 11, 0, 0, 0},
    {2, 0, -1, 2, 1, -10, 0, 5, 0},
    {2, 0, 1, 2, 2, -8, 0, 3, 0},
    {0, 1, 0, 2, 2, 7, 0, -3, 0},
    {-2, 1, 1, 0, 0, -7, 0, 0, 0},
    {0, -1, 0, 2, 2, -7, 0, 3, 0},
    {2, 0, 0, 2, 1, -7, 0, 3, 0},
    {2, 0, 1, 0, 0, 6, 0, 0, 0},
    {-2, 0, 2, 2, 2, 6, 0, -3, 0},
    {-2, 0, 1, 2, 1, 6, 0, -3, 0},
    {2, 0, -2, 0, 1, -6, 0, 3, 0},
    {2, 0, 0, 0, 1, -6, 0, 3, 0},
    {0, -1, 1, 0, 0, 5, 0, 0, 0},
    {-2, -1, 0, 2, 1, -5, 0, 3, 0},
    {-2, 0, 0, 0, 1, -5, 0, 3, 0},
    {0, 0, 2, 2, 1, -5, 0, 3, 0},
    {-2, 0, 2, 0, 1, 4, 0, 0, 0},
    {-2, 1, 0, 2, 1, 4, 0, 0, 0},
    {0, 0, 1, -2, 0, 4, 0, 0, 0},
    {-1, 0, 1, 0, 0, -4, 0, 0, 0},
    {-2, 1, 0, 0, 0, -4, 0, 0, 0},
    {1, 0, 0, 0, 0, -4, 0, 0, 0},
    {0, 0, 1, 2, 0, 3, 0, 0, 0},
    {0, 0, -2, 2, 2, -3, 0, 0, 0},
    {-1, -1, 1, 0, 0, -3, 0, 0, 0},
    {0, 1, 1, 0, 0, -3, 0, 0, 0},
    {0, -1, 1, 2, 2, -3, 0, 0, 0},
    {2, -1, -1, 2, 2, -3, 0, 0, 0},
    {0, 0, 3, 2, 2, -3, 0, 0, 0},
    {2, -1, 0, 2, 2, -3, 0, 0, 0},
};

// ---- The Moon: the main periodic terms of its longitude and distance (multipliers of
// D, M, M', F; longitude in 1e-6 degrees, distance in metres) and of its latitude.
struct MoonTerm {
    signed char d, m, mp, f;
    double sine, cosine;
};
constexpr MoonTerm moon_longitude_distance[] = {
    {0, 0, 1, 0, 6288774, -20905355},
    {2, 0, -1, 0, 1274027, -3699111},
    {2, 0, 0, 0, 658314, -2955968},
    {0, 0, 2, 0, 213618, -569925},
    {0, 1, 0, 0, -185116, 48888},
    {0, 0, 0, 2, -114332, -3149},
    {2, 0, -2, 0, 58793, 246158},
    {2, -1, -1, 0, 57066, -152138},
    {2, 0, 1, 0, 53322, -170733},
    {2, -1, 0, 0, 45758, -204586},
    {0, 1, -1, 0, -40923, -129620},
    {1, 0, 0, 0, -34720, 108743},
    {0, 1, 1, 0, -30383, 104755},
    {2, 0, 0, -2, 15327, 10321},
    {0, 0, 1, 2, -12528, 0},
    {0, 0, 1, -2, 10980, 79661},
    {4, 0, -1, 0, 10675, -34782},
    {0, 0, 3, 0, 10034, -23210},
    {4, 0, -2, 0, 8548, -21636},
    {2, 1, -1, 0, -7888, 24208},
    {2, 1, 0, 0, -6766, 30824},
    {1, 0, -1, 0, -5163, -8379},
    {1, 1, 0, 0, 4987, -16675},
    {2, -1, 1, 0, 4036, -12831},
    {2, 0, 2, 0, 3994, -10445},
    {4, 0, 0, 0, 3861, -11650},
    {2, 0, -3, 0, 3665, 14403},
    {0, 1, -2, 0, -2689, -7003},
    {2, 0, -1, 2, -2602, 0},
    {2, -1, -2, 0, 2390, 10056},
    {1, 0, 1, 0, -2348, 6322},
    {2, -2, 0, 0, 2236, -9884},
    {0, 1, 2, 0, -2120, 5751},
    {0, 2, 0, 0, -2069, 0},
    {2, -2, -1, 0, 2048, -4950},
    {2, 0, 1, -2, -1773, 4130},
    {2, 0, 0, 2, -1595, 0},
    {4, -1, -1, 0, 1215, -3958},
    {0, 0, 2, 2, -1110, 0},
    {3, 0, -1, 0, -892, 3258},
    {2, 1, 1, 0, -810, 2616},
    {4, -1, -2, 0, 759, -1897},
    {0, 2, -1, 0, -713, -2117},
    {2, 2, -1, 0, -700, 2354},
    {2, 1, -2, 0, 691, 0},
    {2, -1, 0, -2, 596, 0},
    {4, 0, 1, 0, 549, -1423},
    {0, 0, 4, 0, 537, -1117},
    {4, -1, 0, 0, 520, -1571},
    {1, 0, -2, 0, -487, -1739},
    {2, 1, 0, -2, -399, 0},
    {0, 0, 2, -2, -381, -4421},
    {1, 1, 1, 0, 351, 0},
    {3, 0, -2, 0, -340, 0},
    {4, 0, -3, 0, 330, 0},
    {2, -1, 2, 0, 327, 0},
    {0, 2, 1, 0, -323, 1165},
    {1, 1, -1, 0, 299, 0},
    {2, 0, 3, 0, 294, 0},
    {2, 0, -1, -2, 0, 8752},
};
constexpr MoonTerm moon_latitude[] = {
    {0, 0, 0, 1, 5128122, 0}, {0, 0, 1, 1, 280602, 0},  {0, 0, 1, -1, 277693, 0}, {2, 0, 0, -1, 173237, 0},
    {2, 0, -1, 1, 55413, 0},  {2, 0, -1, -1, 46271, 0}, {2, 0, 0, 1, 32573, 0},   {0, 0, 2, 1, 17198, 0},
    {2, 0, 1, -1, 9266, 0},   {0, 0, 2, -1, 8822, 0},   {2, -1, 0, -1, 8216, 0},  {2, 0, -2, -1, 4324, 0},
    {2, 0, 1, 1, 4200, 0},    {2, 1, 0, -1, -3359, 0},  {2, -1, -1, 1, 2463, 0},  {2, -1, 0, 1, 2211, 0},
    {2, -1, -1, -1, 2065, 0}, {0, 1, -1, -1, -1870, 0}, {4, 0, -1, -1, 1828, 0},  {0, 1, 0, 1, -1794, 0},
    {0, 0, 0, 3, -1749, 0},   {0, 1, -1, 1, -1565, 0},  {1, 0, 0, 1, -1491, 0},   {0, 1, 1, 1, -1475, 0},
    {0, 1, 1, -1, -1410, 0},  {0, 1, 0, -1, -1344, 0},  {1, 0, 0, -1, -1335, 0},  {0, 0, 3, 1, 1107, 0},
    {4, 0, 0, -1, 1021, 0},   {4, 0, -1, 1, 833, 0},
};

// Degrees into radians in [0, 2 pi).
double angle(double degrees) {
    return std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0) * radians_per_degree;
}

// Jupiter's largest short-period perturbations by Saturn (periods of 10 to 60 years),
// which mean elements that change linearly cannot hold: heliocentric ecliptic longitude,
// degrees, from the two planets' mean anomalies. They halve Jupiter's error against ERFA
// (10.5 to 5.6 arcminutes over 2000-2050). The great inequality (900 years) is left out:
// the element file's fit over two and a half centuries already follows most of it. The
// matching terms of Saturn and Uranus made those planets worse with this file and are
// not applied.
void perturb(const std::string& planet, double jd_tt, Vector p) {
    if (planet != "Jupiter") return;
    const double d = jd_tt - 2451543.5; // days from 1999-12-31 0h
    const double Mj = 19.8950 + 0.0830853001 * d, Ms = 316.9670 + 0.0334442282 * d;
    auto sine = [](double degrees) { return std::sin(angle(degrees)); };
    const double longitude = -0.056 * sine(2 * Mj - 2 * Ms + 21) + 0.042 * sine(3 * Mj - 5 * Ms + 21) -
                             0.036 * sine(Mj - 2 * Ms) + 0.022 * std::cos(angle(Mj - Ms)) +
                             0.023 * sine(2 * Mj - 3 * Ms + 52) - 0.016 * sine(Mj - 5 * Ms - 69);
    const double turn = longitude * radians_per_degree;
    const double x = p[0] * std::cos(turn) - p[1] * std::sin(turn);
    const double y = p[0] * std::sin(turn) + p[1] * std::cos(turn);
    p[0] = x;
    p[1] = y;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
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

// ---- Places ------------------------------------------------------------------------------

Place place_of_date(double ra_j2000, double dec_j2000, UtcTime utc) {
    const double jd_tt = julian_date_tt(utc);
    const double a = ra_j2000 * radians_per_arcsecond, d = dec_j2000 * radians_per_arcsecond;
    const double p[3] = {std::cos(d) * std::cos(a), std::cos(d) * std::sin(a), std::sin(d)};
    double v[3];
    places_detail::earth_velocity(jd_tt, v);
    return apparent(p, v, jd_tt);
}

bool sun_of_date(UtcTime utc, double& ra, double& dec, std::string& error) {
    planets_detail::T_element earth, unused;
    std::string reason;
    if (!planet_elements("Earth", earth, unused, reason)) {
        error = "Sun warning OFF: " + reason;
        return false;
    }
    const double jd_tt = julian_date_tt(utc);
    const double sd = jd_tt - jd_j2000;
    double e[3], sun[3], v[3];
    earth_position(earth, sd, e);
    for (double& c : e)
        c = -c; // the Sun seen from the Earth
    ecliptic_to_equator(e, sun);
    earth_velocity_from(earth, sd, v);
    const Place p = apparent(sun, v, jd_tt);
    ra = p.ra;
    dec = p.dec;
    return true;
}

bool planet_of_date(const std::string& name, UtcTime utc, double& ra, double& dec, double& distance_au,
                    std::string& error) {
    static constexpr std::array<const char*, 7> planets = {"Mercury", "Venus",  "Mars",   "Jupiter",
                                                           "Saturn",  "Uranus", "Neptune"};
    const std::string english = planets_detail::name_replace(name);
    const auto known = std::find_if(planets.begin(), planets.end(),
                                    [&](const char* p) { return upper(p) == upper(english); });
    if (known == planets.end()) {
        error = "\"" + name + "\" is not a planet (Mercury to Neptune)";
        return false;
    }
    planets_detail::T_element earth, body;
    if (!planet_elements(*known, earth, body, error)) return false;
    if (!planets_detail::outside_model(body).empty()) {
        error = planets_detail::element_file_path() + " has no usable entry for " + *known;
        return false;
    }
    const double jd_tt = julian_date_tt(utc);
    const double sd = jd_tt - jd_j2000;
    double e[3], v[3], geocentric_ecliptic[3], geocentric[3];
    earth_position(earth, sd, e);
    earth_velocity_from(earth, sd, v);
    // Light time: the planet where it was when the light now arriving left it.
    double light_days = 0;
    for (int pass = 0; pass < 3; ++pass) {
        double p[3];
        planets_detail::heliocentric(body, sd - light_days, p[0], p[1], p[2]);
        perturb(*known, jd_tt - light_days, p);
        for (int k = 0; k < 3; ++k)
            geocentric_ecliptic[k] = p[k] - e[k];
        light_days = length(geocentric_ecliptic) / light_speed_au_per_day;
    }
    ecliptic_to_equator(geocentric_ecliptic, geocentric);
    const Place p = apparent(geocentric, v, jd_tt);
    if (!std::isfinite(p.ra) || !std::isfinite(p.dec)) {
        error = planets_detail::element_file_path() + " has no usable entry for " + *known;
        return false;
    }
    ra = p.ra;
    dec = p.dec;
    distance_au = length(geocentric);
    return true;
}

namespace {

// The Moon's geocentric position, true equator and equinox of date, km.
void moon_vector(double jd_tt, Vector out) {
    double longitude = 0, latitude = 0, distance = 0, dpsi = 0, deps = 0;
    places_detail::moon_ecliptic(jd_tt, longitude, latitude, distance);
    places_detail::nutation(jd_tt, dpsi, deps);
    const double eps = places_detail::mean_obliquity(jd_tt) + deps;
    const double l = longitude + dpsi; // to the true equinox
    const double x = std::cos(latitude) * std::cos(l);
    const double y = std::cos(latitude) * std::sin(l);
    const double z = std::sin(latitude);
    out[0] = distance * x;
    out[1] = distance * (y * std::cos(eps) - z * std::sin(eps));
    out[2] = distance * (y * std::sin(eps) + z * std::cos(eps));
}

} // namespace

Place moon_geocentric_of_date(UtcTime utc, double* distance_km) {
    double m[3];
    moon_vector(julian_date_tt(utc), m);
    if (distance_km) *distance_km = length(m);
    return places_detail::to_place(m);
}

Place moon_of_date(UtcTime utc, double latitude, double longitude, double* distance_km) {
    const double jd_tt = julian_date_tt(utc);
    double m[3];
    moon_vector(jd_tt, m);
    // The observer at sea level on the WGS 84 ellipsoid, true equator of date: the local
    // apparent sidereal time is the mean one plus the equation of the equinoxes.
    double dpsi = 0, deps = 0;
    places_detail::nutation(jd_tt, dpsi, deps);
    const double eps = places_detail::mean_obliquity(jd_tt) + deps;
    const double lst = Get_LMST_at(longitude, utc) * radians_per_arcsecond + dpsi * std::cos(eps);
    const double phi = latitude * radians_per_arcsecond;
    const double u = std::atan((1 - earth_flattening) * std::tan(phi));
    const double rho_cos = std::cos(u), rho_sin = (1 - earth_flattening) * std::sin(u);
    const double site[3] = {earth_equator_radius_km * rho_cos * std::cos(lst),
                            earth_equator_radius_km * rho_cos * std::sin(lst),
                            earth_equator_radius_km * rho_sin};
    for (int k = 0; k < 3; ++k)
        m[k] -= site[k];
    if (distance_km) *distance_km = length(m);
    return places_detail::to_place(m);
}

// ---- Steps ---------------------------------------------------------------------------------

namespace places_detail {

void precession_matrix(double jd_tt, Matrix p) {
    const double t = centuries_tt(jd_tt);
    const double zeta = (2306.2181 + (0.30188 + 0.017998 * t) * t) * t * radians_per_arcsecond;
    const double z = (2306.2181 + (1.09468 + 0.018203 * t) * t) * t * radians_per_arcsecond;
    const double theta = (2004.3109 + (-0.42665 - 0.041833 * t) * t) * t * radians_per_arcsecond;
    identity(p);
    rotate_z(-zeta, p);
    rotate_y(theta, p);
    rotate_z(-z, p);
}

double mean_obliquity(double jd_tt) {
    const double t = centuries_tt(jd_tt);
    return (84381.448 + (-46.8150 + (-0.00059 + 0.001813 * t) * t) * t) * radians_per_arcsecond;
}

void nutation(double jd_tt, double& dpsi, double& deps) {
    const double t = centuries_tt(jd_tt);
    const double D = angle(297.85036 + (445267.111480 + (-0.0019142 + t / 189474.0) * t) * t);
    const double M = angle(357.52772 + (35999.050340 + (-0.0001603 - t / 300000.0) * t) * t);
    const double Mp = angle(134.96298 + (477198.867398 + (0.0086972 + t / 56250.0) * t) * t);
    const double F = angle(93.27191 + (483202.017538 + (-0.0036825 + t / 327270.0) * t) * t);
    const double Om = angle(125.04452 + (-1934.136261 + (0.0020708 + t / 450000.0) * t) * t);
    double psi = 0, eps = 0;
    for (const NutationTerm& n : nutation_terms) {
        const double arg = n.d * D + n.m * M + n.mp * Mp + n.f * F + n.om * Om;
        psi += (n.psi + n.psi_t * t) * std::sin(arg);
        eps += (n.eps + n.eps_t * t) * std::cos(arg);
    }
    dpsi = psi * 1e-4 * radians_per_arcsecond;
    deps = eps * 1e-4 * radians_per_arcsecond;
}

void precession_nutation_matrix(double jd_tt, Matrix npm) {
    double dpsi = 0, deps = 0;
    nutation(jd_tt, dpsi, deps);
    const double eps = mean_obliquity(jd_tt);
    precession_matrix(jd_tt, npm);
    rotate_x(eps, npm);
    rotate_z(-dpsi, npm);
    rotate_x(-(eps + deps), npm);
}

void earth_velocity(double jd_tt, Vector v) {
    earth_velocity_from(builtin_earth(), jd_tt - jd_j2000, v);
}

void aberrate(const Vector p, const Vector v, Vector out) {
    // The relativistic form for a source at infinity: the second-order terms are some
    // 0.001 arcseconds, kept because they cost nothing.
    double beta[3];
    double beta2 = 0, p_dot_beta = 0;
    for (int k = 0; k < 3; ++k) {
        beta[k] = v[k] / light_speed_au_per_day;
        beta2 += beta[k] * beta[k];
        p_dot_beta += p[k] * beta[k];
    }
    const double inverse_gamma = std::sqrt(1 - beta2);
    const double w = 1 + p_dot_beta / (1 + inverse_gamma);
    double r[3];
    for (int k = 0; k < 3; ++k)
        r[k] = inverse_gamma * p[k] + w * beta[k];
    const double n = length(r);
    for (int k = 0; k < 3; ++k)
        out[k] = r[k] / n;
}

void moon_ecliptic(double jd_tt, double& longitude, double& latitude, double& distance_km) {
    const double t = centuries_tt(jd_tt);
    // Mean longitude, elongation, the Sun's and the Moon's mean anomalies, argument of
    // latitude, degrees.
    const double Lp =
        218.3164477 + (481267.88123421 + (-0.0015786 + (1.0 / 538841 - t / 65194000) * t) * t) * t;
    const double D =
        297.8501921 + (445267.1114034 + (-0.0018819 + (1.0 / 545868 - t / 113065000) * t) * t) * t;
    const double M = 357.5291092 + (35999.0502909 + (-0.0001536 + t / 24490000) * t) * t;
    const double Mp = 134.9633964 + (477198.8675055 + (0.0087414 + (1.0 / 69699 - t / 14712000) * t) * t) * t;
    const double F =
        93.2720950 + (483202.0175233 + (-0.0036539 + (-1.0 / 3526000 + t / 863310000) * t) * t) * t;
    const double A1 = 119.75 + 131.849 * t, A2 = 53.09 + 479264.290 * t, A3 = 313.45 + 481266.484 * t;
    // The decreasing eccentricity of the Earth's orbit scales the terms with M.
    const double E = 1 - (0.002516 + 0.0000074 * t) * t;
    const double r_D = angle(D), r_M = angle(M), r_Mp = angle(Mp), r_F = angle(F);
    auto eccentricity_factor = [&](int m) { return m == 0 ? 1.0 : (std::abs(m) == 1 ? E : E * E); };

    double sum_l = 0, sum_r = 0, sum_b = 0;
    for (const MoonTerm& term : moon_longitude_distance) {
        const double arg = term.d * r_D + term.m * r_M + term.mp * r_Mp + term.f * r_F;
        const double k = eccentricity_factor(term.m);
        sum_l += term.sine * k * std::sin(arg);
        sum_r += term.cosine * k * std::cos(arg);
    }
    for (const MoonTerm& term : moon_latitude) {
        const double arg = term.d * r_D + term.m * r_M + term.mp * r_Mp + term.f * r_F;
        sum_b += term.sine * eccentricity_factor(term.m) * std::sin(arg);
    }
    // Venus, Jupiter and the flattening of the Earth.
    sum_l += 3958 * std::sin(angle(A1)) + 1962 * std::sin(angle(Lp - F)) + 318 * std::sin(angle(A2));
    sum_b += -2235 * std::sin(angle(Lp)) + 382 * std::sin(angle(A3)) + 175 * std::sin(angle(A1 - F)) +
             175 * std::sin(angle(A1 + F)) + 127 * std::sin(angle(Lp - Mp)) - 115 * std::sin(angle(Lp + Mp));

    longitude = angle(Lp + sum_l * 1e-6);
    latitude = sum_b * 1e-6 * radians_per_degree;
    distance_km = 385000.56 + sum_r / 1000.0;
}

Place to_place(const Vector p) {
    Place out;
    const double ra = std::atan2(p[1], p[0]);
    out.ra = checkbound(ra / radians_per_arcsecond, 0, 1296000);
    out.dec = std::atan2(p[2], std::hypot(p[0], p[1])) / radians_per_arcsecond;
    return out;
}

} // namespace places_detail

} // namespace sky
