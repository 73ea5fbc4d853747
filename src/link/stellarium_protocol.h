#pragma once
// Stellarium's binary telescope protocol, the whole of it: the sizes of its messages, the
// little-endian byte writer, the 24-byte position message the control loop sends every
// cycle, and the 20-byte goto message a client sends. The server (link/IPConnect) moves
// the bytes; the engine hands the decoded goto to its client rules (engine/clients).
// Plain C++: no Qt.
//
// Wire unit of angles: 2^32 for the full circle, little-endian on the wire.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// Size of one position message, server to client, in bytes.
constexpr int32_t POSITION_MESSAGE_BYTES = 24;
// Clients' input is read in blocks of this many bytes (a goto request).
constexpr int32_t CLIENT_BLOCK_BYTES = 20;

// ---- Byte writers ------------------------------------------------------------

// Writes `len` bytes of `val` into `buf` from index `base` on, lowest byte first:
// byte base+n := val and 255, then val := val shifted right by 8 (as unsigned 32-bit,
// so bytes beyond the fourth are 0). The span form serves every byte array; the
// indices must lie inside it, else std::out_of_range is thrown and nothing is written.
void writebuf(std::span<uint8_t> buf, int32_t base, int32_t len, uint32_t val);

// Form for a byte array of fixed size (a value of signed 32-bit integer).
template <std::size_t N> void writebuf(std::array<uint8_t, N>& buf, int32_t base, int32_t len, int32_t val) {
    writebuf(std::span<uint8_t>(buf), base, len, static_cast<uint32_t>(val));
}

// Form for a growable byte array; the indices must lie inside its current length.
inline void writebuf(std::vector<uint8_t>& buf, int32_t base, int32_t len, uint32_t val) {
    writebuf(std::span<uint8_t>(buf), base, len, val);
}

namespace stellarium {

// ---- Position message (server to client) --------------------------------------
// An angle in arcseconds as a wire angle: angle / 1296000 x 2^32, rounded to nearest
// (ties to even), taken modulo 2^32. 648000 -> 0x80000000, 54000 -> 178956971.
uint32_t wire_angle(double arcseconds);
// Writes one position message into send_data (resized to 24 bytes when shorter):
// bytes 0-1 := 24, bytes 12-15 := wire_angle(RA), bytes 16-19 := wire_angle(Dec
// brought into [0, 1296000)). Other bytes are left as they are (0 in the loop's buffer).
void encode_position(std::vector<uint8_t>& send_data, double RA, double Dec);

// ---- Goto message (client to server) --------------------------------------------
//
// 20 bytes, little-endian: LENGTH (uint16) = 20, TYPE (uint16) = 0, TIME (int64, not
// used), RA (uint32, 2^32 = 24 hours), DEC (int32, 0x40000000 = +90 degrees,
// -0x40000000 = -90 degrees). The coordinates are of the equinox the client's telescope
// entry names (of date for this system's entry).
inline constexpr std::size_t goto_message_size = CLIENT_BLOCK_BYTES;

struct GotoRequest {
    double ra_arcsec = 0;  // [0, 1296000)
    double dec_arcsec = 0; // [-324000, 324000]
};

// The goto of a message, or nothing when it is not one: a size other than 20, a LENGTH
// other than 20, a TYPE other than 0, or a declination beyond +-90 degrees.
std::optional<GotoRequest> decode_goto(const std::uint8_t* bytes, std::size_t size);

// The server's handler of a client's 20-byte blocks: each one that is a goto goes to
// `on_goto` (coordinates in arcseconds); anything else is discarded.
std::function<void(const uint8_t* block, std::size_t size)>
block_handler(std::function<void(double RA, double Dec)> on_goto);

} // namespace stellarium
