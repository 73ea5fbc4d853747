// Accuracy of the astronomy core against independent references, side by side over whole
// spans of time and grids of positions: ERFA for the stars, the Moon and the refraction,
// libnova's VSOP87 (used here only) for the planets. Prints one table of maximum and RMS errors in the units a
// user thinks in: seconds of time for sidereal time, arcseconds for the transforms and
// the places of stars, arcminutes for the Sun, the planets and the Moon.
//
//   build-bench/bin/astro_accuracy [folder holding p_elem_t2.txt]
//
// Without an argument the element file shipped in data/ is used. The exit status is 0
// when every goal is met, 1 otherwise.

#include "astro/convert.h"
#include "astro/planets.h"
#include "platform/platform.h"
#include "sky/places.h"

#include "../../tests/sky/erfa_reference.h"

#include <erfa.h>
#include <erfam.h>
#include <libnova/earth.h>
#include <libnova/jupiter.h>
#include <libnova/mars.h>
#include <libnova/mercury.h>
#include <libnova/neptune.h>
#include <libnova/saturn.h>
#include <libnova/uranus.h>
#include <libnova/venus.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace std::chrono;
using namespace erfa_reference;

namespace {

constexpr double arcseconds_per_radian = 206264.80624709636;

// Running maximum and root mean square of one error, with where the maximum happened.
struct Stat {
    double max = 0, sum_squares = 0, where = 0;
    long count = 0;
    void add(double error, double at = 0) {
        const double e = std::fabs(error);
        if (e > max || count == 0) {
            max = e;
            where = at;
        }
        sum_squares += e * e;
        ++count;
    }
    double rms() const { return count ? std::sqrt(sum_squares / static_cast<double>(count)) : 0; }
};

struct Row {
    std::string quantity, span, unit;
    Stat stat;
    double goal; // <= 0: no goal, on record only
    std::string where_label;
};

std::vector<Row> rows;
bool all_met = true;

void report(const std::string& quantity, const std::string& span, const std::string& unit, const Stat& s,
            double goal, const std::string& where_label) {
    rows.push_back({quantity, span, unit, s, goal, where_label});
    if (goal > 0 && s.max > goal) all_met = false;
}

system_clock::time_point utc(int y, unsigned m, unsigned d) {
    return sys_days{year{y} / month{m} / day{d}};
}

const system_clock::time_point j2000 = sys_days{year{2000} / January / 1} + hours{12};

double days_from_j2000(system_clock::time_point t) {
    return duration<double, days::period>(t - j2000).count();
}

double year_of(system_clock::time_point t) {
    return 2000.0 + days_from_j2000(t) / 365.25;
}

double rad(double arcseconds) {
    return arcseconds / arcseconds_per_radian;
}
double arcsec(double radians) {
    return radians * arcseconds_per_radian;
}

// ---- Sidereal time -----------------------------------------------------------------

void sidereal_time() {
    // An odd step so that the samples walk through every time of day.
    const auto step = hours{1} + minutes{7} + seconds{13};
    Stat s;
    for (auto t = utc(2000, 1, 1); t < utc(2051, 1, 1); t += step) {
        const double ours = Get_LMST_at(0, t);                                     // arcseconds
        const double reference = arcsec(eraGmst82(ERFA_DJ00, days_from_j2000(t))); // UT1 taken as UTC
        s.add(checkbound(ours - reference, -648000, 648000) / 15.0, year_of(t));   // seconds of time
    }
    report("Get_LMST - eraGmst82", "2000-2050", "s of time", s, 0.03, "year");
}

// ---- Transforms -----------------------------------------------------------------------

// Whether AzToRA's hour-angle cosine reaches magnitude 1 (or has no value) at this point,
// so that its 0.99999999 scaling applies: the same expression as the transform evaluates.
bool scaling_applies(double Az, double alt, double lat) {
    const long double two_pi = 6.283185307179586476925286766559L;
    auto r = [&](double a) { return static_cast<long double>(a) / 1296000.0L * two_pi; };
    const long double h = r(alt), A = r(Az), phi = r(lat);
    long double s = std::sin(phi) * std::sin(h) + std::cos(phi) * std::cos(h) * std::cos(A);
    s = s > 1 ? 1 : (s < -1 ? -1 : s);
    const long double delta = std::asin(s);
    const long double denominator = std::cos(phi) * std::cos(delta);
    if (denominator == 0) return true;
    const long double m = (std::sin(h) - std::sin(phi) * std::sin(delta)) / denominator;
    return !(std::fabs(m) < 1.0L);
}

std::vector<double> latitude_grid() {
    std::vector<double> degrees;
    for (double l = -89.5; l <= 89.5; l += 2.5)
        degrees.push_back(l);
    for (double l : {0.0, 52.415, -33.86, 89.99, -89.99})
        degrees.push_back(l);
    return degrees;
}

void transforms() {
    const double LST = 123456.7; // arcseconds; any value, the hour angle is what counts
    Stat az_to_ra_sky, az_to_ra_dec, az_to_ra_scaled_sky, ra_to_az_sky, ra_to_az_alt;

    for (double lat_deg : latitude_grid()) {
        const double lat = lat_deg * 3600;
        // Azimuths every 7.5 degrees (north and south, on the meridian, among them) plus a
        // few off the grid; altitudes from near the nadir to near the zenith.
        std::vector<double> azimuths;
        for (double a = 0; a < 360; a += 7.5)
            azimuths.push_back(a);
        for (double a : {0.001, 179.999, 180.001, 359.999, 33.3333, 271.1})
            azimuths.push_back(a);
        for (double az_deg : azimuths) {
            for (double alt_deg = -87.5; alt_deg <= 89.95; alt_deg += (alt_deg > 85 ? 0.5 : 2.5)) {
                const double Az = az_deg * 3600, alt = alt_deg * 3600;
                double RA = 0, De = 0;
                AzToRA(Az, alt, lat, LST, RA, De);
                const double ha = rad(checkbound(LST - RA, -648000, 648000));
                // De lies in [0, 324000] or [972000, 1296000): the upper part is southern.
                // (A fold into [-324000, 324000) would turn the north pole into the south.)
                const double dec = rad(De >= 648000 ? De - 1296000 : De);
                double ha_ref = 0, dec_ref = 0;
                eraAe2hd(rad(Az), rad(alt), rad(lat), &ha_ref, &dec_ref);
                const double sky = arcsec(eraSeps(ha, dec, ha_ref, dec_ref));
                if (scaling_applies(Az, alt, lat)) {
                    az_to_ra_scaled_sky.add(sky, lat_deg);
                } else {
                    az_to_ra_sky.add(sky, lat_deg);
                    az_to_ra_dec.add(arcsec(dec - dec_ref), lat_deg);
                }
            }
        }
        for (double ha_deg = 0; ha_deg < 360; ha_deg += 3.75) {
            for (double dec_deg = -89.5; dec_deg <= 89.5; dec_deg += 2.5) {
                const double HA = ha_deg * 3600 + 0.37, De = dec_deg * 3600;
                const double RA = checkbound(LST - HA, 0, 1296000);
                double Az = 0, alt = 0;
                RAToAz(RA, De, lat, LST, Az, alt);
                double az_ref = 0, alt_ref = 0;
                eraHd2ae(rad(HA), rad(De), rad(lat), &az_ref, &alt_ref);
                ra_to_az_sky.add(arcsec(eraSeps(rad(Az), rad(alt), az_ref, alt_ref)), lat_deg);
                ra_to_az_alt.add(arcsec(rad(alt) - alt_ref), lat_deg);
            }
        }
    }
    report("AzToRA - eraAe2hd, on the sky", "cosine inside (-1,1)", "arcsec", az_to_ra_sky, 0.001, "lat");
    report("AzToRA - eraAe2hd, declination", "cosine inside (-1,1)", "arcsec", az_to_ra_dec, 0.001, "lat");
    report("AzToRA - eraAe2hd, on the sky", "cosine scaled", "arcsec", az_to_ra_scaled_sky, 0, "lat");
    report("RAToAz - eraHd2ae, on the sky", "whole grid", "arcsec", ra_to_az_sky, 0.001, "lat");
    report("RAToAz - eraHd2ae, altitude", "whole grid", "arcsec", ra_to_az_alt, 0.001, "lat");
}

// ---- Sun ---------------------------------------------------------------------------------

struct SunReference {
    double astrometric_ra, astrometric_dec; // radians, ICRS (J2000 mean equator)
    double apparent_ra, apparent_dec;       // radians, true equator and equinox of date
};

// ERFA's geocentric Sun at a UTC instant. TT from UTC with ERFA's leap seconds (before
// 1960 and after its table ERFA takes the nearest value; a minute of time moves the Sun
// by 2.5 arcseconds, far below what is measured here); TDB taken as TT.
SunReference erfa_sun(system_clock::time_point t) {
    double u1 = 0, u2 = 0, a1 = 0, a2 = 0, tt1 = 0, tt2 = 0;
    erfa_utc(t, u1, u2);
    eraUtctai(u1, u2, &a1, &a2); // status 1 ("dubious year") is expected outside 1960 to now
    eraTaitt(a1, a2, &tt1, &tt2);

    double pvh[2][3], pvb[2][3];
    eraEpv00(tt1, tt2, pvh, pvb);
    // Sun relative to the Earth, with the light time of the Sun's own barycentric motion.
    double sun[3], sun_bary[3], sun_velocity[3];
    for (int k = 0; k < 3; ++k) {
        sun_bary[k] = pvb[0][k] - pvh[0][k];
        sun_velocity[k] = pvb[1][k] - pvh[1][k];
    }
    const double distance = std::sqrt(pvh[0][0] * pvh[0][0] + pvh[0][1] * pvh[0][1] + pvh[0][2] * pvh[0][2]);
    const double light_days = distance / ERFA_DC;
    for (int k = 0; k < 3; ++k)
        sun[k] = sun_bary[k] - light_days * sun_velocity[k] - pvb[0][k];
    SunReference r{};
    eraC2s(sun, &r.astrometric_ra, &r.astrometric_dec);

    // Apparent of date: annual aberration, then bias, precession and nutation.
    double unit[3], velocity[3], aberrated[3], of_date[3], rnpb[3][3];
    const double length = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    double v2 = 0;
    for (int k = 0; k < 3; ++k) {
        unit[k] = sun[k] / length;
        velocity[k] = pvb[1][k] / ERFA_DC;
        v2 += velocity[k] * velocity[k];
    }
    eraAb(unit, velocity, length, std::sqrt(1 - v2), aberrated);
    eraPnm06a(tt1, tt2, rnpb);
    eraRxp(rnpb, aberrated, of_date);
    eraC2s(of_date, &r.apparent_ra, &r.apparent_dec);
    return r;
}

void sun() {
    // Every 1.37 days over the span of day_number: each sample falls at another time of day.
    const auto step = duration_cast<system_clock::duration>(duration<double, days::period>(1.37));
    Stat s2000_2050, s1900_2050, s2050_2100, s1900_2100, apparent_2000_2050, apparent_1900_2100;
    long missing = 0;
    for (auto t = utc(1900, 3, 1); t < utc(2100, 2, 28); t += step) {
        std::string RAstr, Decstr;
        if (!calc_planet("Earth", day_number_at(t), RAstr, Decstr)) {
            ++missing;
            continue;
        }
        // The texts are what the system uses: read them back as the Sun tracker does.
        const double ra = rad(HourToReal(RAstr)), dec = rad(DegToReal(Decstr));
        const SunReference r = erfa_sun(t);
        const double y = year_of(t);
        const double astrometric = arcsec(eraSeps(ra, dec, r.astrometric_ra, r.astrometric_dec)) / 60;
        const double apparent = arcsec(eraSeps(ra, dec, r.apparent_ra, r.apparent_dec)) / 60;
        if (y >= 2000 && y < 2051) {
            s2000_2050.add(astrometric, y);
            apparent_2000_2050.add(apparent, y);
        }
        if (y < 2051) s1900_2050.add(astrometric, y);
        if (y >= 2051) s2050_2100.add(astrometric, y);
        s1900_2100.add(astrometric, y);
        apparent_1900_2100.add(apparent, y);
    }
    if (missing > 0) {
        std::printf("element file missing: %ld Sun positions not computed\n", missing);
        all_met = false;
        return;
    }
    report("Sun - ERFA astrometric J2000", "2000-2050", "arcmin", s2000_2050, 0.6, "year");
    report("Sun - ERFA astrometric J2000", "1900-2050", "arcmin", s1900_2050, 1.0, "year");
    report("Sun - ERFA astrometric J2000", "2051-2100", "arcmin", s2050_2100, 0, "year");
    report("Sun - ERFA astrometric J2000", "1900-2100", "arcmin", s1900_2100, 0, "year");
    report("Sun - ERFA apparent of date", "2000-2050", "arcmin", apparent_2000_2050, 0, "year");
    report("Sun - ERFA apparent of date", "1900-2100", "arcmin", apparent_1900_2100, 0, "year");
}

// ---- Places of date --------------------------------------------------------------------------

// The sky distance between a place of ours (arcseconds) and a reference (radians), arcseconds.
double separation(const sky::Place& ours, double ra_ref, double dec_ref) {
    return arcsec(eraSeps(rad(ours.ra), rad(ours.dec), ra_ref, dec_ref));
}

// A spiral of stars over the whole sky with proper motions up to 4 arcseconds a year and
// parallaxes up to 0.8 arcseconds (alpha Centauri's): J2000 place (radians), motions
// (arcseconds per year, in right ascension times the cosine of the declination), parallax.
struct TestStar {
    double ra, dec, pm_ra_cosdec, pm_dec, parallax;
};
std::vector<TestStar> test_stars(int count) {
    std::vector<TestStar> stars;
    for (int k = 0; k < count; ++k) {
        const double z = 1.0 - (2.0 * k + 1.0) / count;
        stars.push_back({eraAnp(k * 2.399963229728653), std::asin(z), 4.0 * std::sin(k * 0.77),
                         4.0 * std::cos(k * 1.31), 0.8 * (k % 7) / 6.0});
    }
    return stars;
}
double erfa_pm_ra(const TestStar& s) {
    return rad(s.pm_ra_cosdec) / std::cos(s.dec);
}

void star_places() {
    // 400 stars every 9.13 days over 2000-2050, with their motions.
    const auto step = duration_cast<system_clock::duration>(duration<double, days::period>(9.13));
    const std::vector<TestStar> stars = test_stars(400);
    Stat s;
    for (auto t = utc(2000, 1, 1); t < utc(2051, 1, 1); t += step) {
        double tt1 = 0, tt2 = 0;
        erfa_tt(t, tt1, tt2);
        // eraApci13 and eraAtciq are eraAtci13 with the star-independent part done once.
        eraASTROM astrom;
        double eo = 0;
        eraApci13(tt1, tt2, &astrom, &eo);
        for (const TestStar& star : stars) {
            double ri = 0, di = 0;
            eraAtciq(star.ra, star.dec, erfa_pm_ra(star), rad(star.pm_dec), star.parallax, 0, &astrom, &ri, &di);
            const sky::Place ours = sky::place_of_date(
                {arcsec(star.ra), arcsec(star.dec), star.pm_ra_cosdec, star.pm_dec, star.parallax}, t);
            s.add(separation(ours, eraAnp(ri - eo), di), year_of(t));
        }
    }
    report("star place_of_date - eraAtci13-eo", "2000-2050", "arcsec", s, 1.0, "year");
}

// The observed place (refraction included) of stars with proper motion at a northern and a
// southern site, against eraAtco13 with the same air, above 15 degrees.
void observed_stars() {
    const auto step = duration_cast<system_clock::duration>(duration<double, days::period>(17.29));
    const std::vector<TestStar> stars = test_stars(200);
    Stat s;
    for (auto t = utc(2000, 1, 1); t < utc(2051, 1, 1); t += step) {
        double u1 = 0, u2 = 0;
        erfa_utc(t, u1, u2);
        for (const Site& site : sites) {
            const sky::Atmosphere air = site.air();
            const double lat = site.latitude_deg * 3600, lon = site.longitude_deg * 3600;
            const double lst = sky::local_apparent_sidereal_time(lon, t);
            eraASTROM astrom;
            double eo = 0;
            eraApco13(u1, u2, 0, site.longitude_deg * ERFA_DD2R, site.latitude_deg * ERFA_DD2R, site.height_m, 0, 0,
                      air.pressure_hpa, air.temperature_c, 0.5, 0.55, &astrom, &eo);
            for (const TestStar& star : stars) {
                double ri = 0, di = 0, aob = 0, zob = 0, hob = 0, dob = 0, rob = 0;
                eraAtciq(star.ra, star.dec, erfa_pm_ra(star), rad(star.pm_dec), star.parallax, 0, &astrom, &ri, &di);
                eraAtioq(ri, di, &astrom, &aob, &zob, &hob, &dob, &rob);
                if (zob > 75 * ERFA_DD2R) continue;
                const sky::Place of_date = sky::place_of_date(
                    {arcsec(star.ra), arcsec(star.dec), star.pm_ra_cosdec, star.pm_dec, star.parallax}, t);
                const sky::Observed o = sky::observed_place(of_date, lat, lst, air);
                s.add(arcsec(eraSeps(rad(o.az), rad(o.alt), aob, ERFA_DPI / 2 - zob)), year_of(t));
            }
        }
    }
    report("observed star - eraAtco13 >15deg", "2000-2050", "arcsec", s, 1.0, "year");
}

// Refraction against ERFA's model A tan z + B tan^3 z (eraRefco) above 15 degrees, for
// air from -40 to 40 degrees C and 600 to 1050 hPa; the horizon value on record.
void refraction() {
    Stat s, horizon;
    for (double t = -40; t <= 40; t += 10)
        for (double p = 600; p <= 1050; p += 50) {
            sky::Atmosphere air;
            air.temperature_c = t;
            air.pressure_hpa = p;
            double a = 0, b = 0;
            eraRefco(p, t, 0.5, 0.55, &a, &b);
            for (double h = 15; h <= 90; h += 0.25) {
                const double tz = std::tan((90 - h) * ERFA_DD2R);
                s.add((sky::refraction(h * 3600, air) - arcsec(a * tz + b * tz * tz * tz)) / 60, h);
            }
            horizon.add(sky::refraction(0, air) / 60, t);
        }
    report("refraction - eraRefco >15deg", "-40..40 C", "arcmin", s, 0.1, "alt");
    report("refraction at the horizon", "-40..40 C", "arcmin", horizon, 0, "deg C");
}

void sun_of_date() {
    const auto step = duration_cast<system_clock::duration>(duration<double, days::period>(1.37));
    Stat s;
    long failed = 0;
    for (auto t = utc(2000, 1, 1); t < utc(2051, 1, 1); t += step) {
        sky::Place ours;
        std::string error;
        if (!sky::sun_of_date(t, ours.ra, ours.dec, error)) {
            ++failed;
            continue;
        }
        const SunReference r = erfa_sun(t);
        s.add(separation(ours, r.apparent_ra, r.apparent_dec) / 60, year_of(t));
    }
    if (failed) {
        std::printf("sun_of_date failed %ld times\n", failed);
        all_met = false;
    }
    report("sun_of_date - ERFA apparent", "2000-2050", "arcmin", s, 1.0, "year");
}

// The apparent place of date of a planet from libnova's VSOP87 (heliocentric, J2000
// ecliptic): light time, then ERFA's light deflection, aberration and precession-nutation as
// for a star, so that the planetary theories are what is compared.
using HelioFunction = void (*)(double, struct ln_helio_posn*);
void vsop87_helio(HelioFunction f, double jd_tt, double out[3]) {
    struct ln_helio_posn h;
    f(jd_tt, &h);
    double ecliptic[3], rm[3][3];
    eraS2p(h.L * ERFA_DD2R, h.B * ERFA_DD2R, h.R, ecliptic);
    eraEcm06(ERFA_DJ00, 0, rm); // ICRS to the J2000 ecliptic
    eraTrxp(rm, ecliptic, out);
}
void vsop87_planet(HelioFunction f, double tt1, double tt2, double& ra, double& dec) {
    double earth[3], geocentric[3] = {0, 0, 0}, light_days = 0;
    vsop87_helio(ln_get_earth_helio_coords, tt1 + tt2, earth);
    for (int pass = 0; pass < 3; ++pass) {
        double p[3];
        vsop87_helio(f, tt1 + tt2 - light_days, p);
        for (int k = 0; k < 3; ++k)
            geocentric[k] = p[k] - earth[k];
        light_days = eraPm(geocentric) / ERFA_DC;
    }
    double rc = 0, dc = 0, ri = 0, di = 0, eo = 0;
    eraC2s(geocentric, &rc, &dc);
    eraASTROM astrom;
    eraApci13(tt1, tt2, &astrom, &eo);
    eraAtciqz(rc, dc, &astrom, &ri, &di);
    ra = eraAnp(ri - eo);
    dec = di;
}

void planets_of_date() {
    static const char* const names[] = {"Mercury", "Venus", "Mars", "Jupiter", "Saturn", "Uranus", "Neptune"};
    const HelioFunction helio[] = {ln_get_mercury_helio_coords, ln_get_venus_helio_coords,
                                   ln_get_mars_helio_coords,    ln_get_jupiter_helio_coords,
                                   ln_get_saturn_helio_coords,  ln_get_uranus_helio_coords,
                                   ln_get_neptune_helio_coords};
    const auto step = duration_cast<system_clock::duration>(duration<double, days::period>(3.71));
    for (int p = 0; p < 7; ++p) {
        Stat s;
        long failed = 0;
        for (auto t = utc(2000, 1, 1); t < utc(2051, 1, 1); t += step) {
            sky::Place ours;
            double distance = 0;
            std::string error;
            if (!sky::planet_of_date(names[p], t, ours.ra, ours.dec, distance, error)) {
                ++failed;
                continue;
            }
            double tt1 = 0, tt2 = 0, ra = 0, dec = 0;
            erfa_tt(t, tt1, tt2);
            vsop87_planet(helio[p], tt1, tt2, ra, dec);
            s.add(separation(ours, ra, dec), year_of(t));
        }
        if (failed) {
            std::printf("planet_of_date(%s) failed %ld times\n", names[p], failed);
            all_met = false;
        }
        report(std::string(names[p]) + " of date - VSOP87", "2000-2050", "arcsec", s, 5.0, "year");
    }
}

void erfa_sun_of_date() {
    const auto step = duration_cast<system_clock::duration>(duration<double, days::period>(1.37));
    Stat s;
    for (auto t = utc(2000, 1, 1); t < utc(2051, 1, 1); t += step) {
        const SunReference r = erfa_sun(t);
        s.add(separation(sky::erfa_sun_of_date(t), r.apparent_ra, r.apparent_dec), year_of(t));
    }
    report("erfa_sun_of_date - ERFA apparent", "2000-2050", "arcsec", s, 0, "year");
}

// ERFA's topocentric Moon of date at a site (radians, sea level): eraMoon98 (GCRS),
// eraPnm06a, minus the site turned by the apparent sidereal time (UT1 taken as UTC).
// geocentric: the geocentric Moon of date, AU; gast: apparent sidereal time, radians.
void erfa_moon(const double geocentric[3], double gast, double longitude, double latitude, double& ra,
               double& dec) {
    double of_date[3], site[3];
    for (int k = 0; k < 3; ++k)
        of_date[k] = geocentric[k];
    eraGd2gc(1, longitude, latitude, 0, site);
    double turned[3];
    const double cg = std::cos(gast), sg = std::sin(gast);
    turned[0] = (cg * site[0] - sg * site[1]) / ERFA_DAU;
    turned[1] = (sg * site[0] + cg * site[1]) / ERFA_DAU;
    turned[2] = site[2] / ERFA_DAU;
    for (int k = 0; k < 3; ++k)
        of_date[k] -= turned[k];
    eraC2s(of_date, &ra, &dec);
    ra = eraAnp(ra);
}

void moon_of_date() {
    // Three sites (north, tropics, south; east and west); every 0.4137 days over 2000-2050,
    // so that every phase and every hour angle comes round.
    struct Site {
        double latitude_deg, longitude_deg;
    } sites[] = {{52.415, -6.96}, {19.82, -155.47}, {-33.86, 151.21}};
    const auto step = duration_cast<system_clock::duration>(duration<double, days::period>(0.4137));
    Stat topocentric, geocentric;
    for (auto t = utc(2000, 1, 1); t < utc(2051, 1, 1); t += step) {
        double tt1 = 0, tt2 = 0, pv[2][3], rnpb[3][3], of_date[3], ra = 0, dec = 0, u1 = 0, u2 = 0;
        erfa_tt(t, tt1, tt2);
        erfa_utc(t, u1, u2);
        eraMoon98(tt1, tt2, pv);
        eraPnm06a(tt1, tt2, rnpb);
        eraRxp(rnpb, pv[0], of_date);
        const double gast = eraGst06(u1, u2, tt1, tt2, rnpb);
        for (const Site& site : sites) {
            double site_ra = 0, site_dec = 0;
            erfa_moon(of_date, gast, site.longitude_deg * ERFA_DD2R, site.latitude_deg * ERFA_DD2R, site_ra,
                      site_dec);
            const sky::Place ours = sky::moon_of_date(t, site.latitude_deg * 3600, site.longitude_deg * 3600);
            topocentric.add(separation(ours, site_ra, site_dec), year_of(t));
        }
        eraC2s(of_date, &ra, &dec);
        geocentric.add(separation(sky::moon_geocentric_of_date(t), eraAnp(ra), dec), year_of(t));
    }
    report("Moon topocentric - eraMoon98", "2000-2050", "arcsec", topocentric, 10.0, "year");
    report("Moon geocentric - eraMoon98", "2000-2050", "arcsec", geocentric, 0, "year");
}

} // namespace

int main(int argc, char** argv) {
    // The element file is looked up in the program's folder: point it at the one wanted.
    const std::string folder = argc > 1 ? argv[1] : NEBRULO_DATA_DIR;
    platform::set_executable_path(folder + "/astro_accuracy");
    platform::set_message_box_handler([](const std::string& text, const std::string&, platform::Buttons) {
        std::fprintf(stderr, "%s\n", text.c_str());
    });
    std::printf("element file: %s\n\n", planets_detail::element_file_path().c_str());

    sidereal_time();
    transforms();
    sun();
    star_places();
    observed_stars();
    refraction();
    sun_of_date();
    erfa_sun_of_date();
    planets_of_date();
    moon_of_date();

    std::printf("%-32s %-21s %-9s %10s %10s %8s  %s\n", "quantity", "span", "unit", "max", "RMS", "goal",
                "at max (points)");
    for (const Row& r : rows) {
        char goal[32] = "-";
        if (r.goal > 0)
            std::snprintf(goal, sizeof goal, "%g%s", r.goal, r.stat.max <= r.goal ? "" : " MISSED");
        std::printf("%-32s %-21s %-9s %10.4g %10.4g %8s  %s %.2f (%ld)\n", r.quantity.c_str(), r.span.c_str(),
                    r.unit.c_str(), r.stat.max, r.stat.rms(), goal, r.where_label.c_str(), r.stat.where,
                    r.stat.count);
    }
    std::printf("\n%s\n", all_met ? "all goals met" : "a goal is missed");
    return all_met ? 0 : 1;
}
