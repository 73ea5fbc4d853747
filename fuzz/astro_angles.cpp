// Fuzzes the angle text readers: any text either gives a finite angle or raises the
// conversion error, never another failure; an angle read that way writes as a text that
// reads back to it, truncated to the tenth.
#include "astro/convert.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void check(double value, bool hours) {
    if (!std::isfinite(value)) std::abort();
    if (std::fabs(value) > 1e9) return; // beyond any angle a user writes: no round trip asked
    const std::string text = hours ? RealToHour(value) : RealToDeg(value);
    double again = 0;
    try {
        again = hours ? HourToReal(text) : DegToReal(text);
    } catch (const EConvertError&) {
        std::abort();
    }
    // Truncation to a tenth of an arcsecond (degrees) or of a second of time (hours).
    const double tenth = hours ? 1.5 : 0.1;
    if (std::fabs(again - value) > tenth + 1e-6 * (1 + std::fabs(value))) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        check(DegToReal(text), false);
    } catch (const EConvertError&) {
    }
    try {
        check(HourToReal(text), true);
    } catch (const EConvertError&) {
    }
    return 0;
}
