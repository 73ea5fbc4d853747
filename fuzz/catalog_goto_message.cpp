// Fuzzes the goto message reader: any bytes give a goto or none, never a crash; a goto
// is given exactly for 20 bytes with LENGTH 20, TYPE 0 and a declination within +-90
// degrees, and its coordinates are in range and those of the message's fields.
#include "link/stellarium_protocol.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto request = stellarium::decode_goto(data, size);
    bool valid = size == 20 && data[0] == 20 && data[1] == 0 && data[2] == 0 && data[3] == 0;
    std::int64_t dec = 0;
    std::uint32_t ra = 0;
    if (size == 20) {
        ra = std::uint32_t(data[12]) | std::uint32_t(data[13]) << 8 | std::uint32_t(data[14]) << 16 |
             std::uint32_t(data[15]) << 24;
        dec = static_cast<std::int32_t>(std::uint32_t(data[16]) | std::uint32_t(data[17]) << 8 |
                                        std::uint32_t(data[18]) << 16 | std::uint32_t(data[19]) << 24);
        valid = valid && dec >= -0x40000000LL && dec <= 0x40000000LL;
    }
    if (request.has_value() != valid) std::abort();
    if (!request) return 0;
    if (!(request->ra_arcsec >= 0 && request->ra_arcsec < 1296000)) std::abort();
    if (!(std::fabs(request->dec_arcsec) <= 324000)) std::abort();
    if (std::fabs(request->ra_arcsec - ra * (1296000.0 / 4294967296.0)) > 1e-6) std::abort();
    if (std::fabs(request->dec_arcsec - dec * (1296000.0 / 4294967296.0)) > 1e-6) std::abort();
    return 0;
}
