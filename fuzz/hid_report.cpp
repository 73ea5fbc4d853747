// Fuzzes what arrives from a USB HID device: the input transfer as the read thread
// receives it (split into report id and 8 data bytes), its decoding into the
// encoder state as the device window does it, the raw decoder over any length, and
// the report-descriptor scan that decides the hidraw framing. Any bytes: never a
// crash or an out-of-bounds read; a report that is neither a position nor a
// configuration report leaves the stored counts and flags as they were; a position
// report stores two 24-bit counts; a configuration report sets the flags from d1.
#include "hardware/hid_report.h"
#include "hardware/hal.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Snapshot {
    int32_t ra, dec;
    bool init, configured, swap, ra_ccw, de_ccw;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
    return {Tel_RA, Tel_Dec, hw_init_received, hw_configured, hw_enc_swap, hw_ra_enc_ccw, hw_de_enc_ccw};
}

void check(bool condition) {
    if (!condition) std::abort();
}

// Decodes the data bytes and checks the state change against what they say.
void decode_and_check(const uint8_t* data, size_t length) {
    // Stale values that no report can produce, so that a write shows.
    Tel_RA = -7;
    Tel_Dec = -9;
    hw_init_received = false;
    hw_configured = true;
    hw_enc_swap = true;
    hw_ra_enc_ccw = true;
    hw_de_enc_ccw = true;
    const Snapshot before = snapshot();
    decode_usb_report(data, length);
    const Snapshot after = snapshot();

    const TUsbReport report = parse_usb_report(data, length);
    if (length < 8) check(report.kind == TUsbReport::none);
    switch (report.kind) {
    case TUsbReport::none:
        check(after == before);
        break;
    case TUsbReport::position:
        check(data[0] == USB_POSITION_REPORT);
        check(after.ra == (data[2] << 16 | data[3] << 8 | data[4]));
        check(after.dec == (data[5] << 16 | data[6] << 8 | data[7]));
        check(after.ra >= 0 && after.ra <= 0xFFFFFF && after.dec >= 0 && after.dec <= 0xFFFFFF);
        check(after.init == before.init && after.configured == before.configured &&
              after.swap == before.swap);
        break;
    case TUsbReport::config:
        check(data[0] == USB_CONFIG_REPORT && data[7] == USB_CONFIG_END);
        check(after.ra == before.ra && after.dec == before.dec);
        check(after.init);
        check(after.swap == ((data[1] & 0x01) != 0) && after.ra_ccw == ((data[1] & 0x02) != 0) &&
              after.de_ccw == ((data[1] & 0x04) != 0) && after.configured == ((data[1] & 0x10) != 0));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // The transfer framing of the read thread: report id, then the data bytes.
    uint8_t report_id = 0;
    THidReport data;
    if (hid::split_transfer(bytes, size, report_id, data)) {
        check(report_id == bytes[0]);
        for (size_t i = 0; i < data.size(); ++i)
            check(data[i] == (i + 1 < size ? bytes[i + 1] : 0));
        decode_and_check(data.data(), data.size());
    } else {
        check(size == 0);
    }

    // The decoder on its own, with the exact length (a copy: reads past it are caught).
    std::vector<uint8_t> exact(bytes, bytes + size);
    decode_and_check(exact.data(), exact.size());

    (void)hid::descriptor_uses_report_ids(exact.data(), exact.size());
    return 0;
}
