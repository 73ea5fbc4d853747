/*
 * Translates between angles in arcseconds and the binary messages of Stellarium's telescope
 * protocol, where a full circle is 2^32 units and numbers are little-endian. Outgoing positions
 * are scaled by wire_angle and stored by writebuf; incoming gotos are checked and decoded, then
 * passed to a callback through block_handler.
 */
#include "link/stellarium_protocol.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "astro/convert.h"

namespace {
constexpr double wire_circle = 4294967296.0; // 2^32
} // namespace

// ---- Byte writers ------------------------------------------------------------

void writebuf(std::span<uint8_t> buf, int32_t base, int32_t len, uint32_t val) {
    if (len <= 0) return;
    // The whole range is checked before the first byte is written, so a throw leaves the buffer
    // unchanged.
    if (base < 0 || static_cast<std::size_t>(base) + static_cast<std::size_t>(len) > buf.size())
        throw std::out_of_range("writebuf: bytes " + std::to_string(base) + " to " +
                                std::to_string(int64_t(base) + len - 1) + " lie outside a buffer of " +
                                std::to_string(buf.size()) + " bytes");
    // Lowest byte first: 0x0A0B with len 2 is stored as 0B 0A. Beyond four bytes the rest are
    // zeros.
    for (int32_t n = 0; n < len; ++n) {
        buf[static_cast<std::size_t>(base) + static_cast<std::size_t>(n)] = static_cast<uint8_t>(val & 255u);
        val >>= 8;
    }
}

namespace stellarium {

// ---- Position message ---------------------------------------------------------

uint32_t wire_angle(double arcseconds) {
    double units = std::nearbyint(arcseconds / ARCSECONDS_PER_CIRCLE * wire_circle);
    // Wrapping comes after rounding, as an angle just below a full circle can round up to 2^32,
    // which does not fit in 32 bits. A quarter circle, 324000, gives 0x40000000; -324000 gives
    // 0xC0000000.
    units = std::fmod(units, wire_circle);
    if (units < 0) units += wire_circle;
    return static_cast<uint32_t>(units);
}

void encode_position(std::vector<uint8_t>& send_data, double RA, double Dec) {
    if (send_data.size() < POSITION_MESSAGE_BYTES) send_data.resize(POSITION_MESSAGE_BYTES, 0);
    const double send_DE = checkbound(Dec, 0, ARCSECONDS_PER_CIRCLE);
    // Only bytes 0-1 and 12-19 are written here; the others keep what the buffer held, or are zero
    // where it had to grow.
    writebuf(send_data, 0, 2, POSITION_MESSAGE_BYTES);
    writebuf(send_data, 12, 4, wire_angle(RA));
    writebuf(send_data, 16, 4, wire_angle(send_DE));
}

// ---- Goto message ---------------------------------------------------------------

std::optional<GotoRequest> decode_goto(const std::uint8_t* bytes, std::size_t size) {
    if (bytes == nullptr || size != goto_message_size) return std::nullopt;
    const auto little = [&](std::size_t offset, std::size_t count) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value |= std::uint64_t(bytes[offset + i]) << (8 * i);
        return value;
    };
    // The length the message states must match the bytes received, and its type must be 0. Bytes
    // 4-11 are not looked at.
    if (little(0, 2) != goto_message_size || little(2, 2) != 0) return std::nullopt;
    const auto ra = static_cast<std::uint32_t>(little(12, 4));
    // Declination is signed: 0xE0000000 reads as -536870912, which is -162000 arcseconds or -45
    // degrees. The limit 0x40000000 is 90 degrees, so both poles are accepted.
    const auto dec = static_cast<std::int32_t>(static_cast<std::uint32_t>(little(16, 4)));
    if (dec > 0x40000000 || dec < -0x40000000) return std::nullopt;
    GotoRequest request;
    request.ra_arcsec = ra * (ARCSECONDS_PER_CIRCLE / wire_circle);
    request.dec_arcsec = dec * (ARCSECONDS_PER_CIRCLE / wire_circle);
    return request;
}

std::function<void(const uint8_t* block, std::size_t size)>
block_handler(std::function<void(double RA, double Dec)> on_goto) {
    // The handler owns its copy of on_goto and calls it before returning; a block that does not
    // decode is dropped silently.
    return [on_goto = std::move(on_goto)](const uint8_t* block, std::size_t size) {
        const std::optional<GotoRequest> request = decode_goto(block, size);
        if (request && on_goto) on_goto(request->ra_arcsec, request->dec_arcsec);
    };
}

} // namespace stellarium
