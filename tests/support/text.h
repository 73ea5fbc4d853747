#pragma once
// Texts in the forms files come in that are no plain text: test_support::utf16 gives an ASCII
// text in UTF-16 code units, little- or big-endian, with or without a byte-order mark.

#include <string>

namespace test_support {

inline std::string utf16(const std::string& ascii, bool little_endian, bool mark) {
    std::string out;
    auto unit = [&](unsigned value) {
        const char low = static_cast<char>(value & 0xFF), high = static_cast<char>(value >> 8);
        out += little_endian ? std::string{low, high} : std::string{high, low};
    };
    if (mark) unit(0xFEFF);
    for (char c : ascii)
        unit(static_cast<unsigned char>(c));
    return out;
}

} // namespace test_support
