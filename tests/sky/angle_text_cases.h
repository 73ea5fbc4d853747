#pragma once
// Tables of angle texts for the readers of right ascension and declination: each case says
// whether its text reads, and if so to which angle (arcseconds).

#include <gtest/gtest.h>

#include <cstddef>

namespace sky_test {

struct AngleTextCase {
    const char* text;
    bool ok;
    double arcsec;
};

// Reads each case's text with read(c, value) and checks the answer and, where the text reads,
// the angle to a millionth of an arcsecond. A case type of its own (with `text`, `ok` and
// `arcsec`) may carry more for the reader.
template <class Case, std::size_t N, class Read> void expect_angle_texts(const Case (&cases)[N], Read read) {
    for (const Case& c : cases) {
        double value = -1;
        EXPECT_EQ(read(c, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_NEAR(value, c.arcsec, 1e-6) << c.text;
        }
    }
}

} // namespace sky_test
