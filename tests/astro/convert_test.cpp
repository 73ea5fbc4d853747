/*
 * Tests of the conversions that hold angles in arcseconds, 1296000 to the turn: folding into a
 * range, sidereal time, the transforms between horizontal and equatorial coordinates, and the
 * angle texts. Wait timers, byte texts and version lookup follow. Most expectations are tables of
 * literal values run through a loop, while the transforms are also checked by going there and
 * back. Tests that depend on time pass it as an argument or install a ScopedFakeClock first; one
 * timer test runs on the real clock. The only process-wide setting changed here, TZ, is put back
 * by the test that changes it.
 */
#include "astro/convert.h"

#include "fake_clock.h"
#include "nebrulo_version.h"

#include <gtest/gtest.h>

#include "support/portable.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <numbers>

using namespace std::chrono;

namespace {

system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s};
}

// Signed difference of two angles on the circle, arcseconds in [-648000, 648000).
double circle_difference(double a, double b) {
    // Angles on either side of zero need the fold: 10 and 1295990 differ by -1295980, which
    // becomes 20. Exactly half a turn comes out as -648000, never as +648000.
    return checkbound(a - b, -648000, 648000);
}

} // namespace

// ---- checkbound ------------------------------------------------------------------

TEST(Checkbound, WrapsIntoHalfOpenRange) {
    // The upper bound belongs to the next turn, so max itself maps to min. Values several turns
    // away are folded in full: 2600000 less two turns is 8000. The width is max - min and need not
    // be a whole turn: 1260000 in a range 648000 wide loses two widths and gives -36000.
    struct Case {
        double value, min, max, expected;
    } cases[] = {
        {1296000, 0, 1296000, 0},
        {-1, 0, 1296000, 1295999},
        {648000, -648000, 648000, -648000},
        {2600000, 0, 1296000, 8000},
        {-2600000, 0, 1296000, 1288000},
        {0, 0, 1296000, 0},
        {1295999.5, 0, 1296000, 1295999.5},
        {1260000, -324000, 324000, -36000},
        {-324000, -324000, 324000, -324000},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(checkbound(c.value, c.min, c.max), c.expected)
            << c.value << " in [" << c.min << ", " << c.max << ")";
    }
}

TEST(Checkbound, NeverHangsOrLeavesTheRange) {
    // Doubles near 1e17 lie 16 apart and near 1e300 far more than a turn apart, so taking off one
    // turn at a time would change nothing at 1e300 and take billions of steps at 4.5e15.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double v : {1e300, -1e300, 1e17, -1e17, 4.5e15}) {
        const double r = checkbound(v, 0, 1296000);
        EXPECT_GE(r, 0) << v;
        EXPECT_LT(r, 1296000) << v;
    }
    // Infinity and NaN have no remainder; the lower bound stands in for them, so callers still get
    // a value inside the range.
    EXPECT_EQ(checkbound(inf, 0, 1296000), 0);
    EXPECT_EQ(checkbound(-inf, 0, 1296000), 0);
    EXPECT_EQ(checkbound(nan, -648000, 648000), -648000);
    // With min equal to max the width is zero and cannot serve as a divisor; the bound itself is
    // the result.
    EXPECT_EQ(checkbound(5, 10, 10), 10); // empty range
}

// ---- Sidereal time ------------------------------------------------------------------

TEST(SiderealTime, WorkedExamplesFromUtc) {
    // 2024-03-10 22:00 at UTC+1 is 21:00 UTC; 2000-01-01 13:00 at UTC+1 is the epoch.
    EXPECT_NEAR(Get_LMST_at(25077, utc(2024, 3, 10, 21, 0)), 471565.98, 0.01);
    // At the epoch and longitude 0 this is the Greenwich sidereal angle, about 280.4606 degrees
    // times 3600.
    EXPECT_NEAR(Get_LMST_at(0, utc(2000, 1, 1, 12, 0)), 1009658.23, 0.01);
}

TEST(SiderealTime, NowComesFromThePlatformUtcClock) {
    ScopedFakeClock fake;
    fake.clock.utc = utc(2024, 3, 10, 21, 0);
    EXPECT_NEAR(Get_LMST(25077), 471565.98, 0.01);
    // The computer's time zone does not enter.
    const char* old = std::getenv("TZ");
    // Copied at once, because changing the environment may invalidate the text getenv returned;
    // afterwards the pointer is only compared with null.
    const std::string saved = old ? old : "";
    test_support::set_env("TZ", "America/New_York");
    // Makes the C library take up the new TZ now, so that the next call really runs under the
    // other zone.
    tzset();
    // EXPECT and not ASSERT: a failed check must not leave the test before TZ is restored.
    EXPECT_NEAR(Get_LMST(25077), 471565.98, 0.01);
    if (old) {
        test_support::set_env("TZ", saved.c_str());
    } else {
        // An empty TZ is not the same as an unset one, so a variable that was missing is removed
        // again.
        test_support::unset_env("TZ");
    }
    tzset();
}

TEST(SiderealTime, RangeAndLongitude) {
    const auto t = utc(2031, 7, 14, 3, 25, 17);
    // A whole turn of longitude must change nothing; the circle difference keeps the check valid
    // when the two results fall on either side of zero.
    EXPECT_NEAR(circle_difference(Get_LMST_at(1296000, t), Get_LMST_at(0, t)), 0, 1e-6);
    // One hour of longitude east is one hour (54000 arcseconds) of sidereal time.
    EXPECT_NEAR(circle_difference(Get_LMST_at(54000, t), Get_LMST_at(0, t)), 54000, 1e-6);
    // One solar day advances the sidereal time by about 3m56.6s of time.
    EXPECT_NEAR(circle_difference(Get_LMST_at(0, t + hours(24)), Get_LMST_at(0, t)), 236.555 * 15, 0.05);
    // Times before 2000-01-01 12:00 give a negative day count, and the longitudes reach both ends
    // of their range; the result must still be folded into one turn.
    for (auto when : {utc(1999, 12, 31, 0, 0), utc(1970, 1, 1, 0, 0), utc(2000, 1, 1, 12, 0),
                      utc(2099, 12, 31, 23, 59)}) {
        for (double Long : {-648000.0, -25077.0, 0.0, 25077.0, 647999.0}) {
            const double lst = Get_LMST_at(Long, when);
            EXPECT_GE(lst, 0);
            EXPECT_LT(lst, 1296000);
        }
    }
}

// ---- Transforms ------------------------------------------------------------------------

TEST(Transforms, EastAndWestPointsAtTheEquator) {
    // -1 fails the checks below, so an output the transform leaves unwritten is noticed.
    double RA = -1, De = -1;
    // Azimuth runs from north through east. A star due east on the horizon is six hours before its
    // transit, so its right ascension is LST + 324000.
    AzToRA(324000, 0, 0, 0, RA, De);
    EXPECT_NEAR(RA, 324000, 1e-6);
    EXPECT_NEAR(circle_difference(De, 0), 0, 1e-6);

    double Az = -1, alt = -1;
    // RA 972000 at LST 0 is an hour angle of six hours west, hence azimuth 270 degrees.
    RAToAz(972000, 0, 0, 0, Az, alt);
    EXPECT_NEAR(Az, 972000, 1e-6);
    EXPECT_NEAR(alt, 0, 1e-6);
}

TEST(Transforms, StarDueSouthGetsTheMeridianOffset) {
    // Declination -10 degrees on the meridian at latitude 52d24'54": the hour-angle
    // cosine comes out at 1 (or a hair below), so RA lies within 30 arcseconds of LST.
    const double lat = 188694;
    double RA = -1, De = -1;
    // Altitude on the southern meridian is 90 degrees - latitude + declination, here 99306
    // arcseconds. Declinations come back folded into one turn, so -10 degrees is expected as
    // 1260000.
    AzToRA(648000, 324000 - lat - 36000, lat, 0, RA, De);
    EXPECT_NEAR(De, 1260000, 1e-6);
    // LST is 0, so the distance of RA from zero is the hour angle itself.
    const double offset = std::fabs(circle_difference(RA, 0));
    EXPECT_LE(offset, 29.18);
    // The 0.99999999 scaling of a cosine of exactly 1 gives 29.17 arcseconds.
    double RA_north = -1, De_north = -1;
    AzToRA(0, 0, 324000 - 1, 0, RA_north, De_north); // near the pole, az 0: m clamps to 1
    EXPECT_TRUE(std::isfinite(RA_north));
}

TEST(Transforms, RoundTripAwayFromPolesAndMeridian) {
    for (double lat_deg : {-60.0, -33.9, 0.0, 23.5, 52.415, 70.0}) {
        // Steps of 1.75 from 0.5 never land on 0 or 12 hours, which keeps the meridian and its
        // 29.17 arcsecond offset out of this test.
        for (double ha_h = 0.5; ha_h < 24; ha_h += 1.75) {
            for (double dec_deg : {-75.0, -30.0, -5.0, 0.0, 12.5, 45.0, 80.0}) {
                // Right ascension is LST minus hour angle, at 54000 arcseconds an hour: 7.5 hours
                // gives 300000 - 405000 = -105000, folded to 1191000.
                const double lat = lat_deg * 3600, LST = 300000,
                             RA = checkbound(LST - ha_h * 54000, 0, 1296000);
                const double De = checkbound(dec_deg * 3600, 0, 1296000);
                double Az = 0, alt = 0, RA2 = 0, De2 = 0;
                RAToAz(RA, De, lat, LST, Az, alt);
                ASSERT_GE(Az, 0);
                ASSERT_LT(Az, 1296000);
                AzToRA(Az, alt, lat, LST, RA2, De2);
                EXPECT_NEAR(circle_difference(RA2, RA), 0, 1e-5) << lat_deg << " " << ha_h << " " << dec_deg;
                EXPECT_NEAR(circle_difference(De2, De), 0, 1e-5) << lat_deg << " " << ha_h << " " << dec_deg;
            }
        }
    }
}

TEST(Transforms, OnTheMeridianTheHourAngleIsExactOrTheScaledOffset) {
    // Due north or south the hour-angle cosine is +-1 up to rounding. Where rounding
    // leaves it a hair inside (-1, 1) the hour angle must still be the meridian's (an
    // arccos of such a value is off by milliarcseconds near the poles); where it does
    // not, the 0.99999999 scaling gives 29.17 arcseconds.
    const double LST = 123456.7;
    for (double lat_deg : {89.99, -89.99, 89.5, 60.0, 0.0}) {
        for (double Az : {0.0, 648000.0}) {
            for (double alt_deg = -80; alt_deg <= 80; alt_deg += 2.5) {
                double RA = 0, De = 0;
                AzToRA(Az, alt_deg * 3600, lat_deg * 3600, LST, RA, De);
                // Back to a signed declination: 1260000 becomes -36000, so both poles can be found
                // by size alone.
                const double signed_De = De >= 648000 ? De - 1296000 : De;
                if (std::fabs(std::fabs(signed_De) - 324000) < 1e-3) continue; // a pole: any RA
                const double ha = std::fabs(circle_difference(LST, RA));
                // Hour angles 0 and 648000 both lie on the meridian, the second for stars below
                // the pole. An hour angle of 647970.83 is therefore 29.17 away from it.
                const double off_meridian = std::min(ha, 648000 - ha);
                EXPECT_TRUE(off_meridian < 0.001 || std::fabs(off_meridian - 29.17) < 0.01)
                    << "lat " << lat_deg << " az " << Az << " alt " << alt_deg << ": " << off_meridian;
            }
        }
    }
}

TEST(Transforms, DegenerateInputsGiveFiniteResults) {
    struct Case {
        // The pair serves twice: as azimuth and altitude for AzToRA, then as right ascension and
        // declination for RAToAz.
        double a, b, lat;
    } cases[] = {
        {0, 324000, 0},             // zenith at the equator
        {0, 188694, 188694},        // the celestial north pole
        {648000, -188694, -188694}, // the celestial south pole seen from the south
        {123456, 45000, 324000},    // observer at the north pole
        {987654, -45000, -324000},  // observer at the south pole
        {0, 324000, 324000},        // zenith at the pole
        {648000, 0, 324000 - 1e-9},
        {0, -324000, 0}, // nadir
    };
    for (const auto& c : cases) {
        // NAN as the start value makes an output that is never written fail the isfinite checks.
        double RA = NAN, De = NAN, Az = NAN, alt = NAN;
        AzToRA(c.a, c.b, c.lat, 5000, RA, De);
        EXPECT_TRUE(std::isfinite(RA) && std::isfinite(De)) << c.a << " " << c.b << " " << c.lat;
        EXPECT_GE(RA, 0);
        EXPECT_LT(RA, 1296000);
        EXPECT_GE(De, 0);
        EXPECT_LT(De, 1296000);
        RAToAz(c.a, c.b, c.lat, 5000, Az, alt);
        EXPECT_TRUE(std::isfinite(Az) && std::isfinite(alt)) << c.a << " " << c.b << " " << c.lat;
        EXPECT_GE(Az, 0);
        EXPECT_LT(Az, 1296000);
        EXPECT_GE(alt, -648000);
        EXPECT_LT(alt, 648000);
    }
    // At the celestial pole the declination is the pole's.
    double RA = 0, De = 0;
    // Looking north at an altitude equal to the latitude. Only the declination is checked, since
    // all right ascensions meet at the pole.
    AzToRA(0, 188694, 188694, 5000, RA, De);
    EXPECT_NEAR(De, 324000, 1e-3);
}

TEST(Transforms, UnitConversions) {
    using namespace convert_detail;
    // The "Deg" side counts whole turns, not degrees: 648000 is 0.5 and 0.25 is 324000.
    EXPECT_DOUBLE_EQ(PosToDeg(648000), 0.5);
    EXPECT_DOUBLE_EQ(DegToPos(0.25), 324000);
    EXPECT_DOUBLE_EQ(PosToRad(648000), std::numbers::pi);
    EXPECT_DOUBLE_EQ(RadToPos(std::numbers::pi / 2), 324000);
}

// ---- Angle texts -------------------------------------------------------------------------

TEST(AngleTexts, Justify) {
    // The pad text is added once per missing character, so "5" to width 3 gets two pads of two
    // blanks. A text already longer than the width is not cut.
    EXPECT_EQ(justify("5", "  ", 3), "    5");
    EXPECT_EQ(justify("52", "  ", 3), "  52");
    EXPECT_EQ(justify("352", "  ", 3), "352");
    EXPECT_EQ(justify("7", "0", 2), "07");
    EXPECT_EQ(justify("1234", "0", 2), "1234");
}

// Tenths are cut, not rounded: 188694.75 ends in 54.7, and 1295999.99 stays at 23h59m59.9s instead
// of rolling over to 24h. The minus sign comes before the padding, and negative zero gets none.
TEST(AngleTexts, Writers) {
    struct Case {
        bool hours;
        double value;
        const char* text;
    } cases[] = {
        {false, 188694.75, "   52d24'54.7\""}, {false, -84384, "-  23d26'24.0\""},
        {false, 0, "     0d00'00.0\""},        {false, -0.0, "     0d00'00.0\""},
        {false, 1295999, " 359d59'59.0\""},    {false, 25077, "     6d57'57.0\""},
        {true, 471566.25, "  8h43m57.7s"},     {true, 0, "  0h00m00.0s"},
        {true, 648000, "12h00m00.0s"},         {true, -81000, "-  1h30m00.0s"},
        {true, 1295999.99, "23h59m59.9s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hours ? RealToHour(c.value) : RealToDeg(c.value), c.text) << c.value;
}

TEST(AngleTexts, Readers) {
    struct Case {
        bool hours;
        const char* text;
        // Arcseconds for hour texts too: 12h34m56.7s is 648000 + 30600 + 56.7 * 15 = 679450.5.
        double value;
    } cases[] = {
        {false, "52d24'54\"", 188694},
        {false, "52d24'54.5\"", 188694.5},
        {false, "52d24'54\".5", 188694.5},
        {false, "52d24'", 188640},
        {false, "52d24'54", 188640}, // no seconds mark: no seconds
        {false, "-0d30'00\"", -1800},
        {false, "-1d02'03.45678901\"", -3720},
        {false, "   52d24'54.7\"", 188694.7},
        {false, "52d24'54.7\"", 188694.7},
        {false, "\t52d24'54.7\"\r\n", 188694.7},
        {false, "-  23d26'24.0\"", -84384},
        {false, "6d57'57\"", 25077},
        {false, "52.5d00'", 189000},
        {false, "+52d24'54\"", 188694},
        {true, "12h34m56.7s", 679450.5},
        {true, "12h34m56s.7", 679450.5},
        {true, "  8h43m57.7s", 471565.5},
        {true, "0h00m", 0},
        {true, "-  1h30m00.0s", -81000},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.hours ? HourToReal(c.text) : DegToReal(c.text), c.value, 1e-6) << c.text;
    }
}

TEST(AngleTexts, WrittenTextsReadBackAndWriteAgain) {
    // A text as the writer makes it (one-digit hours get two blanks) reads back to the
    // value truncated to the tenth and writes again as the same text; the tenths must
    // not drift down through the binary rounding of values such as 57.7.
    for (const char* text : {"  8h43m57.7s", "12h34m56.7s", "23h59m59.9s", "  0h00m00.3s", "  1h01m01.1s"}) {
        EXPECT_EQ(RealToHour(HourToReal(text)), text) << text;
    }
    // One decimal each, so cutting to tenths loses nothing and the value itself must come back.
    for (double v : {188694.7, -84384.3, 25077.1, 0.1, 1295999.9}) {
        EXPECT_EQ(RealToDeg(DegToReal(RealToDeg(v))), RealToDeg(v)) << v;
        EXPECT_NEAR(DegToReal(RealToDeg(v)), v, 1e-6) << v;
    }
}

TEST(AngleTexts, BadTextsRaiseAConversionErrorNamingTheText) {
    // Besides missing marks and numbers, this covers words that number parsers commonly accept
    // (nan, inf) and values that overflow, either when read (1e999) or only when scaled: 1e306
    // degrees times 3600 exceeds the range of a double.
    const char* degree_texts[] = {"",
                                  "   ",
                                  "abc",
                                  "52",
                                  "52d",
                                  "52d24",
                                  "d24'54\"",
                                  "52d'54\"",
                                  "52dx'54\"",
                                  "52d24'x\"",
                                  "52d24'54\".",
                                  "52d24'54\".x",
                                  "nand24'",
                                  "infd00'",
                                  "-",
                                  "5 2d24'",
                                  "52d24'\"",
                                  "\x01\xff\xfe d\x80'",
                                  "1e999d00'",
                                  "1e306d00'",
                                  "0d1e308'00\"",
                                  "1e304d1e307'"};
    for (const char* t : degree_texts) {
        try {
            DegToReal(t);
            ADD_FAILURE() << "no error for \"" << t << "\"";
        } catch (const EConvertError& e) {
            EXPECT_NE(std::string(e.what()).find("degree text"), std::string::npos) << e.what();
        }
    }
    const char* hour_texts[] = {"",           "12",   "12h",      "12h34",       "h34m",
                                "12h34m56.7", "ahbm", "12h34mxs", "12h34m56s.x", "1e306h00m"};
    for (const char* t : hour_texts) {
        // This text is valid although it stands in the list: 12h34m is 45240 seconds of time, at
        // 15 arcseconds each.
        if (std::string(t) == "12h34m56.7") {
            EXPECT_NEAR(HourToReal(t), 45240 * 15, 1e-9); // no seconds mark: no seconds
            continue;
        }
        EXPECT_THROW(HourToReal(t), EConvertError) << t;
    }
    try {
        DegToReal("north");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("\"north\""), std::string::npos) << e.what();
    }
}

// ---- Wait timer --------------------------------------------------------------------------

TEST(WaitTimer, StrictlyMoreThanTheInterval) {
    ScopedFakeClock fake;
    // Created after the fake clock, so that start and later readings come from the same clock.
    // Elapsed time counts in whole milliseconds and must exceed the interval: after 999
    // microseconds even interval 0 has not run out.
    TWaitTimer ten(10), zero(0), standard;
    fake.clock.advance(microseconds(999));
    EXPECT_FALSE(zero.Timeout());
    fake.clock.advance(microseconds(1));
    EXPECT_TRUE(zero.Timeout()); // 1 ms
    EXPECT_FALSE(standard.Timeout());
    fake.clock.advance(milliseconds(1));
    EXPECT_TRUE(standard.Timeout()); // interval 1: true at 2 ms
    fake.clock.advance(microseconds(8999));
    EXPECT_FALSE(ten.Timeout()); // 10.999 ms
    fake.clock.advance(microseconds(1));
    EXPECT_TRUE(ten.Timeout()); // 11 ms
    EXPECT_TRUE(ten.Timeout()); // Timeout does not restart
}

TEST(WaitTimer, RestartKeepsOrChangesTheInterval) {
    ScopedFakeClock fake;
    TWaitTimer timer(1000);
    fake.clock.advance(milliseconds(1000));
    EXPECT_FALSE(timer.Timeout());
    // Counts to the moment Timeout turns true, which is interval + 1: 1001 - 1000 leaves 1 ms.
    // Once due, it is zero.
    EXPECT_EQ(timer.remaining(), milliseconds(1));
    fake.clock.advance(milliseconds(1));
    EXPECT_TRUE(timer.Timeout());
    EXPECT_EQ(timer.remaining(), steady_clock::duration::zero());

    timer.Restart();
    fake.clock.advance(milliseconds(1000));
    EXPECT_FALSE(timer.Timeout());
    fake.clock.advance(milliseconds(1));
    EXPECT_TRUE(timer.Timeout());

    // The new interval replaces 1000, and time counts from this call.
    timer.Restart(500);
    EXPECT_EQ(timer.remaining(), milliseconds(501));
    fake.clock.advance(milliseconds(500));
    EXPECT_FALSE(timer.Timeout());
    fake.clock.advance(milliseconds(1));
    EXPECT_TRUE(timer.Timeout());
}

TEST(WaitTimer, RealMonotonicClock) {
    TWaitTimer timer(20);
    // Read just after the timer started. Timeout needs 21 ms, and the spare millisecond covers
    // that small gap in the check below.
    const auto start = steady_clock::now();
    // The 30 second limit turns a timer that never runs out into a failure instead of a hang.
    while (!timer.Timeout() && steady_clock::now() - start < seconds(30))
        std::this_thread::sleep_for(milliseconds(1));
    EXPECT_TRUE(timer.Timeout());
    EXPECT_GT(steady_clock::now() - start, milliseconds(20)); // never early
}

// ---- Small utilities -------------------------------------------------------------------

TEST(ByteTexts, Conversions) {
    EXPECT_EQ(StrToByte("DRQ"), (TByteArr{68, 82, 81}));
    EXPECT_TRUE(StrToByte("").empty());
    EXPECT_EQ(ByteToStr({58, 73}), ":I");
    EXPECT_EQ(ByteToStr({}), "");
    EXPECT_EQ(StrToByte(":Iga#"), (TByteArr{58, 73, 103, 97, 35}));
    EXPECT_EQ(StrToByte("\xc3\xa9"), (TByteArr{0xe9}));        // U+00E9 is one byte
    EXPECT_EQ(StrToByte("\xff"), (TByteArr{0xff}));            // a stray byte stands for itself
    // Each character must fit one byte, so code points above U+00FF raise an error, also when
    // valid characters come before them.
    EXPECT_THROW(StrToByte("\xe2\x82\xac"), std::range_error); // U+20AC
    EXPECT_THROW(StrToByte("a\xc4\x80"), std::range_error);    // U+0100
    TByteArr all;
    // An int counter, because a uint8_t would wrap to 0 and never reach 256. Byte 0 is included,
    // so the text must not end at a zero.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<uint8_t>(b));
    EXPECT_EQ(StrToByte(ByteToStr(all)), all);
}

TEST(Version, OwnExecutableOnly) {
    const std::string own = platform::executable_path();
    const std::string version = FileVersion(own);
    EXPECT_EQ(version, NEBRULO_VERSION);
    // Three numbers joined by two dots, nothing else.
    int dots = 0;
    // digit_before tells whether the current number has a digit yet. It rejects a leading dot, two
    // dots in a row and, through the final check, a trailing dot: "1.2." has two dots but ends
    // with it false.
    bool digit_before = false, well_formed = !version.empty();
    for (char c : version) {
        if (c == '.') {
            well_formed = well_formed && digit_before;
            ++dots;
            digit_before = false;
        } else {
            well_formed = well_formed && c >= '0' && c <= '9';
            digit_before = true;
        }
    }
    EXPECT_TRUE(well_formed && digit_before && dots == 2) << version;
    EXPECT_EQ(FileVersion(std::string(NEBRULO_SOURCE_DIR) + "/CMakeLists.txt"), "");
    EXPECT_EQ(FileVersion("/nonexistent/nebrulo"), "");
    EXPECT_EQ(FileVersion(""), "");
    // The argument has no influence: Get_info answers with the program's own version, even for an
    // empty text.
    EXPECT_EQ(Get_info("anything"), version);
    EXPECT_EQ(Get_info(""), version);
    EXPECT_EQ(BoolToInt(true), 1);
    EXPECT_EQ(BoolToInt(false), 0);
}
