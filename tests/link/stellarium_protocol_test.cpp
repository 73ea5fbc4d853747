/*
 * Builds 20-byte goto messages by hand and checks what decode_goto makes of them. One test runs a
 * table of header fields and angles through the builder and the decoder, and compares the result
 * in arcseconds. The other keeps a valid message and varies only the pointer or the size passed
 * with it.
 */
#include "link/stellarium_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// ---- Goto message ------------------------------------------------------------------------

std::vector<std::uint8_t> goto_message(std::uint16_t length, std::uint16_t type, std::uint32_t ra,
                                       std::int32_t dec, std::int64_t time = 0) {
    std::vector<std::uint8_t> bytes(20);
    // Writes the value low byte first, whatever the host's byte order: a length of 20 becomes
    // 0x14, 0x00.
    const auto put = [&](std::size_t offset, std::size_t count, std::uint64_t value) {
        for (std::size_t i = 0; i < count; ++i)
            bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0, 2, length);
    put(2, 2, type);
    put(4, 8, static_cast<std::uint64_t>(time));
    put(12, 4, ra);
    put(16, 4, static_cast<std::uint32_t>(dec));
    return bytes;
}

TEST(GotoMessage, DecodeTable) {
    struct Case {
        std::uint16_t length, type;
        std::uint32_t ra;
        std::int32_t dec;
        bool ok;
        double ra_arcsec, dec_arcsec;
    };
    // Both angles count 2^32 steps to a full turn of 1296000 arcseconds, so 0x20000000 is an
    // eighth of a turn, 162000. A declination of 0x40000000 is exactly 90 degrees and still
    // accepted; one step more is refused.
    const Case cases[] = {
        {20, 0, 0, 0, true, 0, 0},
        {20, 0, 0x80000000u, 0x20000000, true, 648000, 162000},                           // 12h, +45 degrees
        {20, 0, 0x40000000u, -0x20000000, true, 324000, -162000},                         // 6h, -45 degrees
        {20, 0, 0xFFFFFFFFu, 0x40000000, true, 1296000 - 1296000 / 4294967296.0, 324000}, // +90
        {20, 0, 0x12345678u, -0x40000000, true, 0x12345678u * (1296000 / 4294967296.0), -324000},
        {20, 0, 0, 0x40000001, false, 0, 0},  // beyond +90
        {20, 0, 0, -0x40000001, false, 0, 0}, // beyond -90
        {20, 0, 0, INT32_MIN, false, 0, 0},
        {20, 1, 0, 0, false, 0, 0}, // another type
        {24, 0, 0, 0, false, 0, 0}, // a position's length
        {0, 0, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        // The buffer is 20 bytes in every row, so the rows with length 24 and 0 are refused for
        // the length field alone.
        const auto bytes = goto_message(c.length, c.type, c.ra, c.dec, 1735689600000000);
        const auto request = stellarium::decode_goto(bytes.data(), bytes.size());
        ASSERT_EQ(request.has_value(), c.ok) << c.length << " " << c.type << " " << c.ra << " " << c.dec;
        if (!c.ok) continue;
        EXPECT_NEAR(request->ra_arcsec, c.ra_arcsec, 1e-6) << c.ra;
        EXPECT_NEAR(request->dec_arcsec, c.dec_arcsec, 1e-6) << c.dec;
        EXPECT_GE(request->ra_arcsec, 0);
        EXPECT_LT(request->ra_arcsec, 1296000);
    }
}

TEST(GotoMessage, WrongSizeIsNoGoto) {
    auto bytes = goto_message(20, 0, 0x80000000u, 0);
    EXPECT_TRUE(stellarium::decode_goto(bytes.data(), 20).has_value());
    EXPECT_FALSE(stellarium::decode_goto(bytes.data(), 19).has_value());
    EXPECT_FALSE(stellarium::decode_goto(nullptr, 20).has_value());
    EXPECT_FALSE(stellarium::decode_goto(bytes.data(), 0).has_value());
    // The length field still says 20; the four extra bytes alone must make the decoder refuse.
    bytes.resize(24);
    EXPECT_FALSE(stellarium::decode_goto(bytes.data(), 24).has_value());
}

} // namespace
