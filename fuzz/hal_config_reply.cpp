// A Bluetooth configuration reply, any bytes of any length: accepted only with
// I, a and # in their places, and then setting exactly the flags of its bytes;
// refused, it changes no flag.

#include "hardware/hal.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_hal();
    hw_configured = true;
    hw_ra_enc_ccw = true;
    Tel_RA = 3;
    const bool accepted = decode_config_reply(std::vector<uint8_t>(data, data + size));
    const bool well_formed = size >= 8 && data[0] == 'I' && data[1] == 'a' && data[7] == '#';
    if (accepted != well_formed) std::abort();
    if (accepted) {
        if (!hw_init_received || hw_configured != (data[2] == '1') || hw_ra_enc_ccw != (data[4] == '1') ||
            hw_de_enc_ccw != (data[5] == '1') || hw_enc_swap != (data[6] == '1'))
            std::abort();
    } else if (hw_init_received || !hw_configured || !hw_ra_enc_ccw || hw_de_enc_ccw || hw_enc_swap) {
        std::abort();
    }
    if (Tel_RA != 3) std::abort();
    return 0;
}
