#pragma once
// Visual magnitudes of the Sun, the Moon and the planets for a date, from their distances
// and phase angle: the magnitude at unit distances, plus 5 log10(r * delta), plus a term in
// the phase angle for each body. Plain C++: no Qt.
//
// The planets follow the formulas of the Astronomical Almanac (Mallama and Hilton, 2018):
// Mercury's sixth-degree polynomial, Venus's two branches (below and above a phase angle of
// 163.7 degrees), Mars's two branches (at 50 degrees), Jupiter's and Saturn's globe (the
// rings left out: Saturn then is up to about 0.8 magnitudes fainter than seen when the rings
// are open wide, and within 0.1 of it near a ring plane crossing), Uranus with its term in the latitude of
// the point below the Earth (-8.4e-4 a degree; the one below the Sun is taken as the same,
// they differ by under 3 degrees), Neptune without its seasonal term (its magnitude at unit
// distances is that since 2000). Pluto: -1.01 plus 0.041 magnitudes a degree
// (Harris). The Moon: -12.73 + 0.026 |alpha| + 4e-9 alpha^4 at its mean distance of
// 384400 km and 1 AU from the Sun (Allen), moved by 5 log10 of its distances. The Sun:
// -26.74 at 1 AU.
//
// Distances in AU unless a name says kilometres, phase angles in degrees (0: fully lit, 180:
// the dark side towards us).

#include <string_view>

namespace sky {

// The visual magnitude of a planet (Mercury to Neptune, Pluto; English name, letter case
// as written) at heliocentric distance r_au, geocentric distance delta_au and phase angle
// phase_deg; NaN for another name or distances that are not positive. sub_latitude_deg:
// Uranus's latitude below the Earth (its sign does not count), ignored for the others.
double planet_magnitude(std::string_view name, double r_au, double delta_au, double phase_deg,
                        double sub_latitude_deg = 0);

// Uranus's latitude below the Earth, degrees, for its geocentric direction (right ascension
// and declination, arcseconds), from the direction of its pole.
double uranus_sub_latitude_deg(double ra_arcsec, double dec_arcsec);

// The Moon at distance_km from the observer, sun_au from the Sun, phase angle phase_deg.
double moon_magnitude(double distance_km, double sun_au, double phase_deg);

// The Sun at distance_au from the observer.
double sun_magnitude(double distance_au);

} // namespace sky
