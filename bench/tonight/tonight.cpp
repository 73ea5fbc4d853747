// Tonight's lists and rise, transit and set, measured:
//  1. best tonight over the whole database (the dark hours included) with several filter
//     sets: goal below 20 ms; nearby from 1000 directions: goal below 5 ms (worst case);
//  2. rise, transit and set of stars, the Moon and planets at 52 N and 35 S over 2026-2030
//     against reference times found with ERFA: the observed place (eraAtco13's topocentric
//     place, with Bennett's refraction at the horizon, 34.5 arcminutes) crossing the horizon
//     (the upper limb of the Moon), or the meridian; the Moon from eraMoon98 made
//     topocentric, the planets from eraPlan94 and eraEpv00 with light time: goal within
//     1 minute;
//  3. the constellation of every object of the database against the boundary table read
//     here on its own and the places precessed with ERFA (eraPmat06): goal no difference.
// Exits with 1 when a goal is missed.

#include "sky/tonight.h"
#include "platform/platform.h"
#include "sky/constellation.h"
#include "sky/observing.h"
#include "sky/places.h"

#include <erfa.h>
#include <erfam.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using sky::Utc;
using clock_type = steady_clock;

Utc at(int y, int m, int d, int hour = 0) {
    return sys_days{year{y} / m / d} + hours{hour};
}

double ms_since(clock_type::time_point t0) {
    return duration<double, std::milli>(clock_type::now() - t0).count();
}

// UTC as ERFA's two-part Julian date.
void utc_parts(Utc t, double& d1, double& d2) {
    const double s = duration<double>(t.time_since_epoch()).count();
    d1 = 2440587.5;
    d2 = s / 86400.0;
}
void tt_parts(Utc t, double& d1, double& d2) {
    double u1, u2, a1, a2;
    utc_parts(t, u1, u2);
    eraUtctai(u1, u2, &a1, &a2);
    eraTaitt(a1, a2, &d1, &d2);
}

// ---- The reference: ERFA's observed place ---------------------------------------------

struct Observed {
    double altitude_deg, hour_angle_rad;
};

// Refraction at the horizon, degrees: Bennett's formula (arcminutes = cot(h + 7.31/(h + 4.4))
// for the observed altitude h in degrees, 1010 hPa and 10 C) at h = 0. ERFA's own model
// (eraRefco, A tan z + B tan^3 z) holds down to about 15 degrees only, and eraAtco13 takes
// its value near the horizon from that model, some 20 arcminutes short of the real one.
const double horizon_refraction_deg = 1.0 / std::tan((7.31 / 4.4) * ERFA_DD2R) / 60.0;

// An ICRS astrometric direction (radians) as observed from the site at the instant: ERFA's
// topocentric apparent place without refraction (pressure 0), its altitude raised by the
// refraction at the horizon (the events are all at the horizon).
Observed observe(double ra, double dec, Utc t, const sky::Site& site) {
    double u1, u2;
    utc_parts(t, u1, u2);
    double aob, zob, hob, dob, rob, eo;
    eraAtco13(ra, dec, 0, 0, 0, 0, u1, u2, 0, site.longitude_arcsec * ERFA_DAS2R,
              site.latitude_arcsec * ERFA_DAS2R, 0, 0, 0, 0, 10, 0.5, 0.55, &aob, &zob, &hob, &dob, &rob,
              &eo);
    return {90.0 - zob * ERFA_DR2D + horizon_refraction_deg, hob};
}

using Astrometric = std::function<void(Utc, double& ra, double& dec)>;

Astrometric fixed(double ra_arcsec, double dec_arcsec) {
    return [=](Utc, double& ra, double& dec) {
        ra = ra_arcsec * ERFA_DAS2R;
        dec = dec_arcsec * ERFA_DAS2R;
    };
}

// A planet's geocentric astrometric direction, with light time (eraPlan94: 1 Mercury .. 8 Neptune).
Astrometric planet(int number) {
    return [=](Utc t, double& ra, double& dec) {
        double t1, t2, pvh[2][3], pvb[2][3], p[2][3];
        tt_parts(t, t1, t2);
        eraEpv00(t1, t2, pvh, pvb);
        double tau = 0, v[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            eraPlan94(t1, t2 - tau, number, p);
            for (int k = 0; k < 3; ++k)
                v[k] = p[0][k] - pvh[0][k];
            tau = eraPm(v) / ERFA_DC; // light time, days
        }
        eraC2s(v, &ra, &dec);
        ra = eraAnp(ra);
    };
}

// The Moon as seen from the site: eraMoon98's geocentric place less the site's position.
Astrometric moon(const sky::Site& site) {
    return [=](Utc t, double& ra, double& dec) {
        double t1, t2, u1, u2, pv[2][3];
        tt_parts(t, t1, t2);
        utc_parts(t, u1, u2);
        eraMoon98(t1, t2, pv);
        double c2i[3][3], obs[2][3], obs_gcrs[3];
        eraC2i06a(t1, t2, c2i);
        eraPvtob(site.longitude_arcsec * ERFA_DAS2R, site.latitude_arcsec * ERFA_DAS2R, 0, 0, 0, 0,
                 eraEra00(u1, u2), obs);
        eraTrxp(c2i, obs[0], obs_gcrs);
        double v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = pv[0][k] - obs_gcrs[k] / ERFA_DAU;
        eraC2s(v, &ra, &dec);
        ra = eraAnp(ra);
    };
}

// The time near `guess` (within +-window seconds) when f changes sign, by bisection;
// false when it does not change sign there.
bool root(const std::function<double(Utc)>& f, Utc guess, double window_s, Utc& result) {
    Utc a = guess - duration_cast<Utc::duration>(duration<double>(window_s));
    Utc b = guess + duration_cast<Utc::duration>(duration<double>(window_s));
    double fa = f(a), fb = f(b);
    if (fa * fb > 0) return false;
    for (int i = 0; i < 50 && b - a > milliseconds(100); ++i) {
        const Utc m = a + (b - a) / 2;
        const double fm = f(m);
        if (fa * fm <= 0) {
            b = m;
            fb = fm;
        } else {
            a = m;
            fa = fm;
        }
    }
    result = a + (b - a) / 2;
    return true;
}

struct Case {
    std::string name;
    const sky::SkyObject* object;
    Astrometric place;
    double limb_deg; // the Sun's or Moon's semidiameter for the upper limb, else 0
};

// ---- The boundary table, read on its own -------------------------------------------

struct Zone {
    double ra_low, ra_high, dec_low;
    std::string name;
};

std::vector<Zone> read_zones(const std::string& path) {
    std::vector<Zone> zones;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Zone z;
        if (fields >> z.ra_low >> z.ra_high >> z.dec_low >> z.name) zones.push_back(z);
    }
    return zones;
}

std::string zone_of(const std::vector<Zone>& zones, double ra_hours, double dec_deg) {
    for (const Zone& z : zones)
        if (z.dec_low <= dec_deg && z.ra_low <= ra_hours && ra_hours < z.ra_high) return z.name;
    return "";
}

} // namespace

int main() {
    platform::set_executable_path(std::string(NEBRULO_DATA_DIR) + "/nebrulo");
    bool ok = true;
    const sky::CatalogLoad load = sky::load_catalog(NEBRULO_DATA_DIR);
    const sky::Catalog& catalog = *load.catalog;
    sky::ConstellationTable boundaries;
    std::string error;
    if (!boundaries.read_file(std::string(NEBRULO_DATA_DIR) + "/" + sky::constellation_table_name, error)) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    sky::SkyIndex index(load.catalog, boundaries, {"NGC 188", "NGC 40", "NGC 4236"});
    std::printf("database: %zu objects\n", catalog.objects().size());

    // ---- 1. Speed ----
    const sky::Site north{52.0 * 3600, 13.4 * 3600}, south{-35.0 * 3600, 149.1 * 3600};
    const std::vector<std::vector<std::string>> filters = {
        {},
        {"kind=galaxy", "mag=10", "alt=30"},
        {"catalogue=messier"},
        {"kind=cluster,nebula", "con=Sgr", "alt=10"},
        {"observed=no", "limit=1000", "alt=0"},
        {"order=mag", "catalogue=stars"},
    };
    auto observed = [](const sky::SkyObject& o) { return o.names.front()[0] == 'M'; };
    std::printf("\n| best tonight (dark hours included) | items | median ms | max ms |\n|---|---|---|---|\n");
    double worst_tonight = 0;
    for (const auto& arguments : filters) {
        sky::ListFilter filter;
        for (const std::string& a : arguments)
            sky::read_filter_argument(a, filter, error);
        std::vector<double> times;
        std::size_t items = 0;
        for (int r = 0; r < 60; ++r) {
            const Utc now = at(2026, 1 + r % 12, 1 + r % 28, 18);
            const sky::Site& site = r % 2 ? south : north;
            const auto t0 = clock_type::now();
            sky::Night night;
            sky::dark_hours(now, site, night, error);
            items = index.best_tonight(now, site, night, filter, observed).size();
            times.push_back(ms_since(t0));
        }
        std::sort(times.begin(), times.end());
        worst_tonight = std::max(worst_tonight, times.back());
        std::string text;
        for (const std::string& a : arguments)
            text += (text.empty() ? "" : " ") + a;
        std::printf("| `tonight %s` | %zu | %.2f | %.2f |\n", text.c_str(), items, times[times.size() / 2],
                    times.back());
    }
    std::printf("best tonight worst: %.2f ms (goal < 20 ms)\n", worst_tonight);
    {
        std::vector<double> times;
        for (int r = 0; r < 60; ++r) {
            const auto t0 = clock_type::now();
            sky::Night night;
            sky::dark_hours(at(2026, 1 + r % 12, 1 + r % 28, 18), r % 2 ? south : north, night, error);
            times.push_back(ms_since(t0));
        }
        std::sort(times.begin(), times.end());
        std::printf("of which the dark hours: median %.2f ms, max %.2f ms\n", times[30], times.back());
        for (const char* name : {"Vega", "Moon", "Jupiter", "Sun"}) {
            const auto t0 = clock_type::now();
            sky::SkyPlace p;
            for (int r = 0; r < 200; ++r)
                sky::place_at(*catalog.find(name), at(2026, 3, 1) + minutes(r), north, p, error);
            std::printf("place of %s: %.1f us\n", name, ms_since(t0) * 1000 / 200);
        }
    }
    ok = ok && worst_tonight < 20;

    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<double> near_times;
    for (int r = 0; r < 1000; ++r) {
        sky::SkyPlace telescope;
        telescope.ra_arcsec = unit(random) * 1296000;
        telescope.dec_arcsec = std::asin(2 * unit(random) - 1) / ERFA_DAS2R;
        const Utc now = at(2026, 3, 1) + seconds(r * 600);
        telescope.alt_arcsec = 30 * 3600;
        sky::ListFilter filter;
        filter.limit = 20;
        filter.min_altitude_deg = r % 2 ? 0 : -90;
        if (r % 3 == 0) filter.kinds = 1u << static_cast<unsigned>(sky::ObjectClass::galaxy);
        const auto t0 = clock_type::now();
        const auto items =
            index.nearby(telescope, sky::TMountKind::alt_azimuth, now, north, filter, observed);
        near_times.push_back(ms_since(t0));
        if (items.empty() && filter.min_altitude_deg < -10) ok = false;
    }
    std::sort(near_times.begin(), near_times.end());
    std::printf("nearby (20 objects, 1000 directions): median %.2f ms, max %.2f ms (goal < 5 ms)\n",
                near_times[500], near_times.back());
    ok = ok && near_times.back() < 5;

    // ---- 2. Rise, transit, set against ERFA ----
    std::printf(
        "\n| object | site | events | rise max | transit max | set max |\n|---|---|---|---|---|---|\n");
    double worst_minutes = 0;
    for (const sky::Site* site : {&north, &south}) {
        std::vector<Case> cases;
        for (const char* star : {"Sirius", "Arcturus", "Rigel", "Antares"}) {
            const sky::SkyObject* o = catalog.find(star);
            cases.push_back({star, o, fixed(o->ra_arcsec, o->dec_arcsec), 0});
        }
        cases.push_back({"Moon", catalog.find("Moon"), moon(*site), 0.2591});
        cases.push_back({"Mars", catalog.find("Mars"), planet(4), 0});
        cases.push_back({"Jupiter", catalog.find("Jupiter"), planet(5), 0});
        cases.push_back({"Venus", catalog.find("Venus"), planet(2), 0});
        for (const Case& c : cases) {
            double worst[3] = {0, 0, 0};
            int events = 0;
            for (int day = 0; day < 40; ++day) {
                const Utc when = at(2026, 1, 5) + days(day * 37) + hours(20);
                sky::RiseTransitSet r;
                if (!sky::rise_transit_set(*c.object, sky::night_start(when, *site), *site, r, error)) {
                    std::printf("%s: %s\n", c.name.c_str(), error.c_str());
                    ok = false;
                    continue;
                }
                auto altitude = [&](Utc t) {
                    double ra, dec;
                    c.place(t, ra, dec);
                    return observe(ra, dec, t, *site).altitude_deg + c.limb_deg;
                };
                auto hour_angle = [&](Utc t) {
                    double ra, dec;
                    c.place(t, ra, dec);
                    return std::remainder(observe(ra, dec, t, *site).hour_angle_rad, 2 * ERFA_DPI);
                };
                const std::optional<Utc> mine[3] = {r.rise, r.transit, r.set};
                for (int e = 0; e < 3; ++e) {
                    if (!mine[e]) continue;
                    Utc reference;
                    const bool found = e == 1 ? root(hour_angle, *mine[e], 1800, reference)
                                              : root(altitude, *mine[e], 1800, reference);
                    if (!found) {
                        std::printf("%s: no reference crossing near %s\n", c.name.c_str(),
                                    sky::utc_minute_text(mine[e]).c_str());
                        ok = false;
                        continue;
                    }
                    worst[e] =
                        std::max(worst[e], std::fabs(duration<double>(*mine[e] - reference).count()) / 60.0);
                    ++events;
                }
            }
            std::printf("| %s | %s | %d | %.2f min | %.2f min | %.2f min |\n", c.name.c_str(),
                        site == &north ? "52 N" : "35 S", events, worst[0], worst[1], worst[2]);
            for (double w : worst)
                worst_minutes = std::max(worst_minutes, w);
        }
    }
    std::printf("rise/transit/set worst: %.2f min (goal <= 1 min)\n", worst_minutes);
    ok = ok && worst_minutes <= 1.0;

    // ---- 3. Constellations ----
    const std::vector<Zone> zones =
        read_zones(std::string(NEBRULO_DATA_DIR) + "/" + sky::constellation_table_name);
    double p[3][3], t1 = 2405889.25855, t2 = 0;
    eraPmat06(t1, t2, p); // GCRS to the mean equator and equinox of B1875.0
    std::size_t checked = 0, differ = 0, catalogue_differ = 0;
    for (std::size_t i = 0; i < catalog.objects().size(); ++i) {
        const sky::SkyObject& o = catalog.objects()[i];
        if (o.solar_system()) continue;
        double v[3], w[3], ra, dec;
        eraS2c(o.ra_arcsec * ERFA_DAS2R, o.dec_arcsec * ERFA_DAS2R, v);
        eraRxp(p, v, w);
        eraC2s(w, &ra, &dec);
        const std::string expected = zone_of(zones, eraAnp(ra) * ERFA_DR2D / 15.0, dec * ERFA_DR2D);
        const std::string mine(boundaries.find_j2000(o.ra_arcsec, o.dec_arcsec));
        ++checked;
        if (mine != expected || index.constellation(i) != expected) {
            if (++differ <= 10)
                std::printf("constellation of %s: %s, expected %s\n", o.names.front().c_str(), mine.c_str(),
                            expected.c_str());
        }
        if (!o.constellation.empty() && o.constellation != expected) ++catalogue_differ;
    }
    std::printf(
        "\nconstellations: %zu objects checked, %zu differ (goal 0); the catalogues' own field differs "
        "for %zu\n",
        checked, differ, catalogue_differ);
    ok = ok && differ == 0;
    std::printf("%s\n", ok ? "all goals met" : "GOAL MISSED");
    return ok ? 0 : 1;
}
