#pragma once
// Whether a place of the sky never rises above the horizon of a site: its highest altitude,
// at its meridian passage, 90 degrees less the distance between the declination and the
// latitude, is below the horizon. Angles in arcseconds.

#include "astro/circle.h"

#include <cmath>

inline bool never_rises(double dec_arcsec, double lat_arcsec) {
    if (!std::isfinite(dec_arcsec) || !std::isfinite(lat_arcsec)) return false;
    return ARCSECONDS_PER_QUARTER_CIRCLE - std::fabs(lat_arcsec - dec_arcsec) < 0.0;
}
