// The encoder box's protocol session: exact reply bytes for every command.

#include "link/encoder_protocol.h"
#include "session_host.h"
#include "support/portable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <vector>

namespace {

// Feeds command bytes to a TEncoderSession and compares what feed() returns with the exact reply
// text. The session gets its values from a callback that returns a snapshot, so each test picks
// the box's state through its lambda. One table of cases runs twice, with the input whole and then
// split into single bytes. Further tests vary the snapshot to check number format, reply order and
// a missing box, and the last one lets INDI's own driver read a session over TCP.
TEncoderSnapshot sample_box() {
    return {true, 1234, -567, 8192, 4000};
}

// The expected text for sample_box(): sign, at least five digits, a tab between the two numbers
// and a carriage return at the end, so 1234 becomes +01234.
const std::string COUNTS = "+01234\t-00567\r";
const std::string STEPS = "+08192\t+04000\r";

struct Case {
    const char* name;
    std::string input;
    std::string reply;
};

// GoogleTest finds this through the namespace of Case and prints the name on a failure instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class EncoderTable : public ::testing::TestWithParam<Case> {};

TEST_P(EncoderTable, RepliesExactly) {
    TEncoderSession session([] { return sample_box(); });
    EXPECT_EQ(session.feed(GetParam().input.data(), GetParam().input.size()), GetParam().reply);
}

// One session takes all the bytes, so a command that spans calls, such as R with its two values,
// needs state kept between feed() calls.
TEST_P(EncoderTable, RepliesTheSameByteByByte) {
    TEncoderSession session([] { return sample_box(); });
    std::string reply;
    for (char c : GetParam().input)
        reply += session.feed(&c, 1);
    EXPECT_EQ(reply, GetParam().reply);
}

std::string repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// R is echoed at once and the values after it draw no reply; a carriage return or the next command
// letter ends them. The values change nothing: after "R1000 1000" H still gives 8192 and 4000. The
// noise case passes its length, 7, because the string would otherwise end at its NUL byte.
INSTANTIATE_TEST_SUITE_P(
    Commands, EncoderTable,
    ::testing::Values(Case{"counts", "Q", COUNTS}, Case{"resolutions", "H", STEPS},
                      Case{"resolutions_lower_case", "h", STEPS}, Case{"resolution_setting", "R", "R"},
                      Case{"resolution_setting_with_values", "R08192\t04000\rQ", "R" + COUNTS},
                      Case{"resolution_setting_signed_blanks", "R +08192 +04000Q", "R" + COUNTS},
                      Case{"resolution_setting_then_steps_unchanged", "R1000 1000\rH", "R" + STEPS},
                      Case{"overlong_resolutions_end_the_setting", "R" + std::string(40, '9') + "Q",
                           "R" + COUNTS},
                      Case{"wake_up_burst", repeat("Q", 12), repeat(COUNTS, 12)},
                      Case{"mixed", "QHhQ", COUNTS + STEPS + STEPS + COUNTS},
                      Case{"unknown_and_noise", std::string("xZq\r\n\0\xff", 7), ""},
                      Case{"noise_between_commands", "aQ\r\nbH", COUNTS + STEPS}, Case{"nothing", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncoderSession, CountsAreSignedWithAtLeastFiveDigits) {
    struct Row {
        int32_t count1, count2;
        std::string reply;
    };
    // Five digits are a minimum, so 123456 keeps all six. The int32_t minimum has no positive
    // counterpart in 32 bits, so a plain negation would overflow.
    const std::vector<Row> rows = {
        {0, 0, "+00000\t+00000\r"},
        {-1, 1, "-00001\t+00001\r"},
        {99999, -99999, "+99999\t-99999\r"},
        {123456, -8191, "+123456\t-08191\r"},
        {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
         "-2147483648\t+2147483647\r"},
    };
    for (const auto& row : rows) {
        TEncoderSession session([&] { return TEncoderSnapshot{true, row.count1, row.count2, 8192, 8192}; });
        EXPECT_EQ(session.feed("Q", 1), row.reply);
        EXPECT_EQ(encoder_format_pair(row.count1, row.count2), row.reply);
    }
}

TEST(EncoderSession, BurstIsAnsweredInOrderWithTheCountsOfEachMoment) {
    int32_t reads = 0;
    // Braced initialisers run left to right, so the first call gives 0 and -1, the second 1 and
    // -2. A single snapshot shared by the burst would fail here.
    TEncoderSession session([&] { return TEncoderSnapshot{true, reads++, -reads, 8192, 8192}; });
    std::string expected;
    for (int32_t i = 0; i < 12; ++i)
        expected += encoder_format_pair(i, -(i + 1));
    EXPECT_EQ(session.feed("QQQQQQQQQQQQ", 12), expected);
}

TEST(EncoderSession, WithoutBoxCountsGoUnansweredAndResolutionsAreGiven) {
    TEncoderSession session([] { return TEncoderSnapshot{false, 5, 6, 8192, 4000}; });
    EXPECT_EQ(session.feed("QHQ", 3), STEPS);
}

// INDI's digital-setting-circle driver, as a user connects it over TCP: it shows the
// counts and follows them when the telescope moves.
TEST(EncoderSession, IndiDscTelescopeShowsAndFollowsTheCounts) {
    using namespace std::chrono;
    using session_host::Host;
    using session_host::IndiServer;
    SKIP_ON_WINDOWS("INDI's drivers run on Linux only");
    if (!IndiServer::available("indi_dsc_telescope")) GTEST_SKIP() << "indi-bin is not installed";
    // Declared before the host, so it outlives the sessions that read it by reference; atomic
    // because it changes while the host is running.
    std::atomic<int32_t> count1{1234};
    Host host([&]() -> std::unique_ptr<TProtocolSession> {
        return std::make_unique<TEncoderSession>([&] {
            return TEncoderSnapshot{true, count1.load(), -567, 8192, 8192};
        });
    });
    IndiServer indi("indi_dsc_telescope");
    ASSERT_TRUE(indi.started());
    const std::string device = "Digital Setting Circle";
    ASSERT_TRUE(indi.connect_tcp(device, host.port()));
    auto shown = [&](const char* axis, const std::string& value) {
        for (auto end = steady_clock::now() + seconds(30); steady_clock::now() < end;) {
            if (indi.get(device + ".DCS_ENCODER." + axis) == value) return true;
            std::this_thread::sleep_for(milliseconds(200));
        }
        return false;
    };
    EXPECT_TRUE(shown("AXIS1_RAW_ENCODER", "1234"));
    EXPECT_TRUE(shown("AXIS2_RAW_ENCODER", "-567"));
    count1 = 4000;
    EXPECT_TRUE(shown("AXIS1_RAW_ENCODER", "4000"));
}

} // namespace
