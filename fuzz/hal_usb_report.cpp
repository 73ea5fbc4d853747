// A USB report of the encoder box, any bytes of any length, decoded into the
// encoder state: a position report stores exactly its two 24-bit counts, a
// configuration report sets exactly its flags, anything else changes nothing.

#include "hardware/hal.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_hal();
    Tel_RA = -5;
    Tel_Dec = -6;
    hw_configured = true; // a marker pattern that no report can leave as it is unless untouched
    hw_de_enc_ccw = true;
    decode_usb_report(data, size);
    const bool position = size >= 8 && data[0] == 5;
    const bool config = size >= 8 && data[0] == 0xF0 && data[7] == 0xC1;
    if (position) {
        if (Tel_RA != data[2] * 65536 + data[3] * 256 + data[4]) std::abort();
        if (Tel_Dec != data[5] * 65536 + data[6] * 256 + data[7]) std::abort();
    } else if (Tel_RA != -5 || Tel_Dec != -6) {
        std::abort();
    }
    if (config) {
        if (!hw_init_received || hw_enc_swap != ((data[1] & 1) != 0) ||
            hw_ra_enc_ccw != ((data[1] & 2) != 0) || hw_de_enc_ccw != ((data[1] & 4) != 0) ||
            hw_configured != ((data[1] & 16) != 0))
            std::abort();
    } else if (hw_init_received || hw_enc_swap || hw_ra_enc_ccw || !hw_de_enc_ccw || !hw_configured) {
        std::abort();
    }
    return 0;
}
