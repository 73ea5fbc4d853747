// Fuzzes the planet element file reader: any bytes are read without a crash or a hang, the
// reader's account of the Earth entry (found or not) agrees with the elements it gives, and whatever elements come out, the position of every body asked for is written as texts
// that the Sun tracker reads back without an error.
#include "astro/convert.h"
#include "astro/planets.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {
void check_readable(double ra_deg, double dec_deg) {
    const std::string RAstr = planets_detail::RealToHour(ra_deg * 3600);
    const std::string Decstr = planets_detail::RealToDeg(dec_deg * 3600);
    try {
        (void)HourToReal(RAstr);
        (void)DegToReal(Decstr);
    } catch (const EConvertError&) {
        std::abort(); // a written text that its own reader refuses
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The bodies looked up: the Earth, a fixed name and the first word of the input.
    const std::string first_word = planets_detail::element(bytes.substr(0, bytes.find('\n')), 1);
    std::istringstream earth_in(bytes);
    const planets_detail::EntryLookup lookup = planets_detail::find_entry(earth_in, "Earth");
    const planets_detail::T_element& earth = lookup.elements;
    // No entry read means no elements; the check of the model's range takes any numbers.
    if (!lookup.found && (earth.a != 0 || earth.Lc != 0)) std::abort();
    (void)planets_detail::outside_model(earth);
    for (const std::string& name : {std::string("Mars"), first_word}) {
        std::istringstream in(bytes);
        const planets_detail::T_element body = planets_detail::read_elements(in, name);
        for (double sd : {0.0, -36500.0, 36500.0}) {
            double ra = 0, dec = 0, distance = 0;
            planets_detail::position(body, earth, false, sd, ra, dec, distance);
            check_readable(ra, dec);
            planets_detail::position(body, earth, true, sd, ra, dec, distance);
            check_readable(ra, dec);
        }
    }
    return 0;
}
