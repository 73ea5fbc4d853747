// One case-insensitive compare for parameter names, captions, sizes and star names: ASCII
// letters fold, every other byte (UTF-8 included) must match as it is.
#include "astro/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AsciiCase, OnlyAsciiLettersFold) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"Sun_Warn", "SUN_WARN", true},
        {"Sun_Warn", "sun_warn", true},
        {"Sun_Warn", "Sun_War", false},            // lengths differ
        {"Sun_Warn", "Sun-Warn", false},           // "_" and "-" are not letters
        {"[", "{", false},                         // 0x5B and 0x7B differ by the case bit but are no letters
        {"\xC3\xA9toile", "\xC3\x89TOILE", false}, // UTF-8 letters are left as they are
        {"\xC3\xA9toile", "\xC3\xA9TOILE", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equal_no_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equal_no_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    EXPECT_EQ(upper_ascii("Vega \xC3\xA9 1a"), "VEGA \xC3\xA9 1A");
}

} // namespace
