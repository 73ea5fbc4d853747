#pragma once
// Where and when the places are compared with ERFA, by the tests and the accuracy benchmark
// alike: an instant as ERFA's two-part UTC and TT Julian dates, and a northern and a
// southern site with the air at each.

#include "platform/platform.h"
#include "sky/places.h"

#include <erfa.h>

namespace erfa_reference {

// The instant as ERFA's UTC Julian date in two parts (eraDtf2d).
inline void erfa_utc(sky::UtcTime t, double& u1, double& u2) {
    const platform::CivilTime c = platform::to_utc_civil(t);
    eraDtf2d("UTC", c.year, c.month, c.day, c.hour, c.minute, c.second, &u1, &u2);
}

// TT (two-part Julian date) of a UTC instant with ERFA's leap seconds; TDB taken as TT.
inline void erfa_tt(sky::UtcTime t, double& tt1, double& tt2) {
    double u1 = 0, u2 = 0, a1 = 0, a2 = 0;
    erfa_utc(t, u1, u2);
    eraUtctai(u1, u2, &a1, &a2);
    eraTaitt(a1, a2, &tt1, &tt2);
}

struct Site {
    double latitude_deg, longitude_deg, height_m, temperature_c;
    // The air there: the site's temperature under the standard pressure of its height.
    sky::Atmosphere air() const {
        sky::Atmosphere a;
        a.height_m = height_m;
        a.temperature_c = temperature_c;
        a.pressure_hpa = sky::standard_pressure_hpa(height_m);
        return a;
    }
};
inline constexpr Site sites[] = {{52.415, -6.96, 40, 8}, {-31.27, 149.06, 1165, 20}};

} // namespace erfa_reference
