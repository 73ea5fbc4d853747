/*
 * Turns distances and a phase angle into magnitudes by plain arithmetic, with no state kept
 * between calls. The magnitude functions answer distances that are not positive with NaN;
 * otherwise they add a distance term to a base value, which for the planets and the Moon also
 * moves with the size of the phase angle. planet_magnitude takes its curves from polynomial, and
 * for Uranus also uses a latitude, which uranus_sub_latitude_deg can work out from where the
 * planet is seen.
 */
#include "sky/body_magnitude.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sky {

namespace {

constexpr double mean_moon_distance_km = 384400.0;

double polynomial(double x, std::initializer_list<double> coefficients) {
    // Lowest power first.
    double sum = 0, power = 1;
    // The power is carried from term to term: {1, 2, 3} at x = 2 gives 1 + 4 + 12 = 17.
    for (const double c : coefficients) {
        sum += c * power;
        power *= x;
    }
    return sum;
}

} // namespace

double planet_magnitude(std::string_view name, double r_au, double delta_au, double phase_deg,
                        double sub_latitude_deg) {
    // Written as !(x > 0) so that a NaN distance is refused too; x <= 0 would let it through.
    if (!(r_au > 0) || !(delta_au > 0) || !std::isfinite(phase_deg)) return NAN;
    const double a = std::fabs(phase_deg);
    const double distance = 5.0 * std::log10(r_au * delta_au);
    // Stays NaN when no name below matches, and so makes the sum NaN.
    double unit = NAN; // the magnitude at 1 AU from the Sun and the Earth, at this phase
    if (name == "Mercury") {
        unit = polynomial(
            a, {-0.613, 6.3280e-02, -1.6336e-03, 3.3644e-05, -3.4265e-07, 1.6893e-09, -3.0334e-12});
    } else if (name == "Venus") {
        unit = a < 163.7 ? polynomial(a, {-4.384, -1.044e-03, 3.687e-04, -2.814e-06, 8.938e-09})
                         : polynomial(a, {236.05828, -2.81914, 8.39034e-03});
    } else if (name == "Mars") {
        unit = a <= 50.0 ? polynomial(a, {-1.601, 2.267e-02, -1.302e-04})
                         : polynomial(a, {-0.367, -0.02573, 3.445e-04});
    } else if (name == "Jupiter") {
        // Seen from the Earth its phase angle stays below 12 degrees, the range of this form.
        unit = polynomial(a, {-9.395, -3.7e-04, 6.16e-04});
    } else if (name == "Saturn") {
        unit = polynomial(a, {-8.95, -3.7e-04, 6.16e-04}); // the globe
    } else if (name == "Uranus") {
        // A latitude of 80 degrees, north or south, makes the planet 0.067 magnitudes brighter.
        unit = polynomial(a, {-7.110, 6.587e-03, 1.045e-04}) - 8.4e-04 * std::fabs(sub_latitude_deg);
    } else if (name == "Neptune") {
        unit = polynomial(a, {-7.00, 7.944e-03, 9.617e-05});
    } else if (name == "Pluto") {
        unit = polynomial(a, {-1.01, 0.041});
    }
    return unit + distance;
}

double uranus_sub_latitude_deg(double ra_arcsec, double dec_arcsec) {
    // The pole of Uranus (IAU): right ascension 257.311, declination -15.175 degrees.
    constexpr double degree = std::numbers::pi / 180.0, arcsecond = degree / 3600.0;
    const double pole_ra = 257.311 * degree, pole_dec = -15.175 * degree;
    const double ra = ra_arcsec * arcsecond, dec = dec_arcsec * arcsecond;
    // The Earth is seen from Uranus opposite its geocentric direction.
    const double towards_pole =
        std::sin(pole_dec) * std::sin(dec) + std::cos(pole_dec) * std::cos(dec) * std::cos(ra - pole_ra);
    // Rounding can push the sum just past 1, where asin gives NaN. The minus sign turns the
    // planet's direction into the opposite one, towards the Earth.
    return -std::asin(std::clamp(towards_pole, -1.0, 1.0)) / degree;
}

double moon_magnitude(double distance_km, double sun_au, double phase_deg) {
    if (!(distance_km > 0) || !(sun_au > 0) || !std::isfinite(phase_deg)) return NAN;
    const double a = std::fabs(phase_deg);
    // At 90 degrees, the mean distance and 1 AU: -12.73 + 2.34 + 0.26 = -10.13.
    return -12.73 + 0.026 * a + 4e-9 * a * a * a * a +
           5.0 * std::log10(distance_km / mean_moon_distance_km * sun_au);
}

double sun_magnitude(double distance_au) {
    if (!(distance_au > 0)) return NAN;
    return -26.74 + 5.0 * std::log10(distance_au);
}

} // namespace sky
