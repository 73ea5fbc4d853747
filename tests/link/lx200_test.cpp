// The LX200 session: exact reply bytes for every command, in every split and mixture.

#include "link/lx200.h"
#include "session_host.h"
#include "support/portable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <regex>
#include <vector>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// 12h34m56s, -23d26'24", alt 45d30'15", az 123d45'06", site 52d24'54" N 6d57'36" E,
// 2026-12-30 21:15:30 UTC, local time one hour ahead, sidereal time 04h05m06s, two stars.
TLX200Snapshot sample_sky() {
    TLX200Snapshot sky;
    sky.has_position = true;
    // Angles here are in arcseconds. A second of time is 15 of them, so 12h34m56s is 45296 s and
    // RA becomes 679440, the number the reader test expects for the same text.
    sky.RA = (12 * 3600 + 34 * 60 + 56) * 15.0;
    sky.Dec = -(23 * 3600 + 26 * 60 + 24.0);
    sky.Alt = 45 * 3600 + 30 * 60 + 15.0;
    sky.Az = 123 * 3600 + 45 * 60 + 6.0;
    // The odd 54" and 36" make the site replies depend on rounding: 52d24'54" is answered as
    // +52*25, and the longitude, counted west, is 360d less 6d57'36", or 353d02'24", answered as
    // 353*02.
    sky.Lat = 52 * 3600 + 24 * 60 + 54.0;
    sky.Long = 6 * 3600 + 57 * 60 + 36.0;
    sky.utc = sys_days(year(2026) / December / 30) + hours(21) + minutes(15) + seconds(30);
    // Seconds to add to UTC to get local time. The :GG# command reports the opposite sign, so this
    // hour ahead is answered as -01.
    sky.utc_offset_seconds = 3600;
    sky.LST = (4 * 3600 + 5 * 60 + 6) * 15.0;
    sky.alignment_points = 2;
    return sky;
}

// Fixed texts, so that the firmware replies can be compared byte for byte whatever the build.
// Their order is product, number, date, time, as :GVP#, :GVN#, :GVD# and :GVT# show them.
TLX200Identity sample_identity() {
    return {"Nebrulo", "0.1.0", "Dec 30 2026", "10:11:12"};
}

// What the sink was asked, in order, as text.
struct Recorder {
    std::vector<std::string> calls;
    TLX200GotoAnswer goto_answer = TLX200Goto::Started;
    std::string sync_refusal; // empty: the sync is taken
    // The callbacks hold a pointer to this recorder, so it must stay where it is and outlive the
    // session that uses them. The tests declare the recorder before the session for that reason.
    // goto_answer and sync_refusal are read at each call, not when the sink is made.
    TLX200Sink sink() {
        TLX200Sink sink;
        sink.go_to = [this](double RA, double Dec) {
            // Rounding to whole arcseconds keeps floating point noise out of the text, so the
            // calls can be compared as plain strings.
            calls.push_back("goto " + std::to_string(std::lround(RA)) + " " +
                            std::to_string(std::lround(Dec)));
            return goto_answer;
        };
        sink.sync = [this](double RA, double Dec) {
            calls.push_back("sync " + std::to_string(std::lround(RA)) + " " +
                            std::to_string(std::lround(Dec)));
            return sync_refusal;
        };
        // The site and time setters return nothing, so the 1 or 0 a client gets must come from the
        // session's own check of the value.
        sink.set_latitude = [this](double Lat) {
            calls.push_back("lat " + std::to_string(std::lround(Lat)));
        };
        sink.set_longitude = [this](double Long) {
            calls.push_back("long " + std::to_string(std::lround(Long)));
        };
        sink.set_utc_offset = [this](int32_t offset) { calls.push_back("offset " + std::to_string(offset)); };
        // Seconds since local midnight: 22:15:30 arrives as 80130.
        sink.set_local_time = [this](int32_t seconds) { calls.push_back("time " + std::to_string(seconds)); };
        sink.set_local_date = [this](int32_t y, int32_t m, int32_t d) {
            calls.push_back("date " + std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d));
        };
        return sink;
    }
};

// Each piece is a feed call of its own on the same session, so a command cut between two pieces is
// answered only if the session keeps its first half.
std::string feed_all(TLX200Session& session, const std::vector<std::string>& pieces) {
    std::string reply;
    for (const auto& piece : pieces)
        reply += session.feed(piece.data(), piece.size());
    return reply;
}

// A good date is answered with the digit and then two texts, each closed by its own '#', the
// second being 32 blanks. A bad date gets the single 0.
const std::string UPDATING = "1Updating Planetary Data#" + std::string(32, ' ') + "#";
const std::string MATCHED = "Coordinates     matched.        #";

struct Case {
    // Becomes part of the GoogleTest name, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char* name;
    std::vector<std::string> pieces; // the reads, in order
    std::string reply;               // every byte answered, in order
};

// GoogleTest finds this through the type's namespace, so it must stay beside Case. Without it a
// failing parameter would be shown as a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class LX200Table : public ::testing::TestWithParam<Case> {};

TEST_P(LX200Table, RepliesExactly) {
    // The empty sink leaves each reply to the session alone, and a new session for each case keeps
    // a precision switch or a target from leaking into the next one.
    TLX200Session session([] { return sample_sky(); }, {}, sample_identity());
    EXPECT_EQ(feed_all(session, GetParam().pieces), GetParam().reply);
}

// The same bytes one at a time give the same reply: no command depends on how reads split.
TEST_P(LX200Table, RepliesTheSameByteByByte) {
    TLX200Session session([] { return sample_sky(); }, {}, sample_identity());
    // Joining the pieces drops the read boundaries of the table, and the loop below then puts one
    // after each byte. :GR# takes four calls, and the command is whole only at the last.
    std::string all;
    for (const auto& piece : GetParam().pieces)
        all += piece;
    std::string reply;
    for (char c : all)
        reply += session.feed(&c, 1);
    EXPECT_EQ(reply, GetParam().reply);
}

// Holds neither ':' nor '#'. Alone it is noise to skip; after a ':' it is a command far too long
// to keep, which must be dropped up to the next '#' or ':' without harming the command that
// follows.
const std::string LONG_LINE(64 * 1024, 'x');

// Low precision is the starting state and :U# toggles it. Replies stand in a row with nothing
// between them: in the "goto" case 110 is 1 for the RA, 1 for the Dec and 0 for a goto that
// started. The \x06 byte needs neither ':' nor '#', and it abandons a command begun before it.
INSTANTIATE_TEST_SUITE_P(
    Commands, LX200Table,
    ::testing::Values(
        Case{"ra_low", {":GR#"}, "12:34.9#"}, Case{"ra_high", {":U#:GR#"}, "12:34:56#"},
        Case{"precision_toggles_back", {":U#:U#:GR#"}, "12:34.9#"}, Case{"dec_low", {":GD#"}, "-23*26#"},
        Case{"dec_high", {":U#:GD#"}, "-23*26:24#"}, Case{"alt_low", {":GA#"}, "+45*30#"},
        Case{"alt_high", {":U#:GA#"}, "+45*30:15#"}, Case{"az_low", {":GZ#"}, "123*45#"},
        Case{"az_high", {":U#:GZ#"}, "123*45'06#"}, Case{"ack_alt_azimuth", {"\x06"}, "A"},
        Case{"latitude", {":Gt#"}, "+52*25#"}, Case{"longitude_west_positive", {":Gg#"}, "353*02#"},
        Case{"utc_offset_to_add", {":GG#"}, "-01#"}, Case{"local_date", {":GC#"}, "12/30/26#"},
        Case{"local_time", {":GL#"}, "22:15:30#"}, Case{"product", {":GVP#"}, "Nebrulo#"},
        Case{"firmware_number", {":GVN#"}, "0.1.0#"}, Case{"firmware_date", {":GVD#"}, "Dec 30 2026#"},
        Case{"firmware_time", {":GVT#"}, "10:11:12#"},
        // What INDI's drivers ask while connecting and after a goto, as a Meade mount answers.
        Case{"firmware_text", {":GVF#"}, "Nebrulo 0.1.0#"}, Case{"clock_format", {":Gc#"}, "24#"},
        Case{"site_names", {":GM#:GN#:GO#:GP#"}, "Nebrulo#Nebrulo#Nebrulo#Nebrulo#"},
        Case{"tracking_rate", {":GT#"}, "60.1#"}, Case{"no_slew_under_way", {":D#"}, "#"},
        Case{"sidereal_time", {":GS#"}, "04:05:06#"}, Case{"local_time_12_hours", {":Ga#"}, "10:15:30#"},
        Case{"alignment_status", {":GW#"}, "AT2#"}, Case{"connect_setters", {":Sw3#:So10*#:Sh30#"}, "111"},
        // Splits, mixtures and noise.
        Case{"split_over_three_reads", {":G", "R", "#"}, "12:34.9#"},
        Case{"split_in_the_argument", {":Sr12:3", "4:56#"}, "1"},
        Case{"several_in_one_read", {":GR#:GD#\x06:GZ#"}, "12:34.9#-23*26#A123*45#"},
        Case{"hash_alone", {"#"}, ""}, Case{"hashes_before_a_command", {"##:GR#"}, "12:34.9#"},
        Case{"garbage_between_commands", {"xyz\r\n\x01\xff:GR#"}, "12:34.9#"},
        Case{"unknown_command_no_answer", {":XY#:GR#"}, "12:34.9#"}, Case{"empty_command", {":#"}, ""},
        Case{"slews_and_halts_no_answer", {":Q#:Qe#:Qn#:Qs#:Qw#:Me#:Mn#:Ms#:Mw#:RS#:RM#:RC#:RG#"}, ""},
        Case{"ack_gives_up_half_command", {":GR\x06#:GD#"}, "A-23*26#"},
        Case{"long_line_without_hash", {LONG_LINE, ":GR#"}, "12:34.9#"},
        Case{"long_command_discarded_to_hash", {":" + LONG_LINE + "#:GD#"}, "-23*26#"},
        Case{"long_command_then_colon_resynchronises", {":" + LONG_LINE, ":GD#"}, "-23*26#"},
        // Target and goto.
        Case{"target_ra_high", {":Sr12:00:00#"}, "1"}, Case{"target_ra_blank", {":Sr 12:00:00#"}, "1"},
        Case{"target_ra_low", {":Sr12:00.5#"}, "1"}, Case{"target_ra_hour_too_big", {":Sr24:00:00#"}, "0"},
        Case{"target_ra_minutes_too_big", {":Sr12:60:00#"}, "0"}, Case{"target_ra_text", {":Srab#"}, "0"},
        Case{"target_ra_trailing", {":Sr12:00:00x#"}, "0"}, Case{"target_dec", {":Sd+45*30:00#"}, "1"},
        Case{"target_dec_low", {":Sd-45*30#"}, "1"}, Case{"target_dec_quote", {":Sd-45*30'10#"}, "1"},
        Case{"target_dec_hand_box_degree",
             {":Sd+45\xDF"
              "30:00#"},
             "1"},
        Case{"target_dec_no_sign", {":Sd 45*30:00#"}, "1"},
        Case{"target_dec_beyond_pole", {":Sd+90*00:01#"}, "0"}, Case{"target_dec_empty", {":Sd#"}, "0"},
        Case{"goto_without_target", {":MS#"}, "1"}, Case{"goto_with_ra_only", {":Sr01:00:00#:MS#"}, "11"},
        Case{"goto", {":Sr01:00:00#:Sd+10*00:00#:MS#"}, "110"},
        Case{"sync_without_target", {":CM#"}, "No coordinates set#"},
        Case{"sync", {":Sr01:00:00#:Sd+10*00:00#:CM#"}, "11" + MATCHED},
        // Site and time setters.
        Case{"set_latitude", {":St+52*25#"}, "1"}, Case{"set_latitude_bad", {":St+91*00#"}, "0"},
        Case{"set_longitude", {":Sg353*02#"}, "1"}, Case{"set_longitude_bad", {":Sg361*00#"}, "0"},
        Case{"set_offset", {":SG-01.0#"}, "1"}, Case{"set_offset_whole", {":SG+05#"}, "1"},
        Case{"set_offset_bad", {":SG+15#"}, "0"}, Case{"set_time", {":SL22:15:30#"}, "1"},
        Case{"set_time_bad", {":SL25:00:00#"}, "0"}, Case{"set_date", {":SC12/30/26#"}, UPDATING},
        Case{"set_date_no_such_day", {":SC02/30/26#"}, "0"}, Case{"set_date_bad", {":SC1230/26#"}, "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LX200Session, RequestsReachTheSinkInArcseconds) {
    struct Row {
        std::string commands;
        std::string reply;
        std::vector<std::string> calls;
    };
    // The conversions can be followed by hand: 23:59.5 is 86370 s of time, times 15 gives 1295550,
    // and +89*59 is 323940 arcseconds. In the last row each value is out of range or unreadable,
    // so five zeros come back and the sink must not be called at all.
    const std::vector<Row> rows = {
        {":Sr01:00:00#:Sd-10*30:00#:MS#", "110", {"goto 54000 -37800"}},
        {":Sr 23:59.5#:Sd+89*59#:CM#", "11" + MATCHED, {"sync 1295550 323940"}},
        {":St-33*52#", "1", {"lat -121920"}},
        {":Sg353*02#", "1", {"long 25080"}},   // west positive 353d02' is 6d58' east
        {":Sg006*00#", "1", {"long -21600"}},  // 6d west
        {":Sg180*00#", "1", {"long 648000"}},  // the antimeridian, as east 180d
        {":Sg-010*00#", "1", {"long 36000"}},  // firmware that signs east negative
        {":SG-01.0#", "1", {"offset 3600"}},   // add -1 h to local to get UTC: local is UTC+1
        {":SG+05.5#", "1", {"offset -19800"}}, // local is UTC-5:30
        {":SL22:15:30#", "1", {"time 80130"}},
        {":SC02/29/28#", UPDATING, {"date 2028-2-29"}},
        {":St+99*00#:Sg400*00#:SGx#:SL24:00:00#:SC13/01/26#", "00000", {}},
    };
    for (const auto& row : rows) {
        // Declared before the session, so it is destroyed after it. A new pair for each row also
        // means that no target is left over from the row before.
        Recorder recorder;
        TLX200Session session([] { return sample_sky(); }, recorder.sink(), sample_identity());
        EXPECT_EQ(session.feed(row.commands.data(), row.commands.size()), row.reply) << row.commands;
        EXPECT_EQ(recorder.calls, row.calls) << row.commands;
    }
}

TEST(LX200Session, GotoAnswersBelowTheHorizonAndTheLimit) {
    const std::vector<std::pair<TLX200Goto, std::string>> rows = {
        {TLX200Goto::Started, "0"},
        {TLX200Goto::BelowHorizon, "1"},
        {TLX200Goto::BelowLimit, "2"},
    };
    for (const auto& [answer, reply] : rows) {
        Recorder recorder;
        recorder.goto_answer = answer;
        TLX200Session session([] { return sample_sky(); }, recorder.sink(), sample_identity());
        // Both targets must be set first: :MS# without a target also answers 1, which could not be
        // told from BelowHorizon.
        std::string commands = ":Sr06:00:00#:Sd-80*00:00#:MS#";
        EXPECT_EQ(session.feed(commands.data(), commands.size()), "11" + reply);
        // Shows that the digit came from the sink's answer: 6h is 21600 s, times 15 gives 324000,
        // and -80d is -288000.
        EXPECT_EQ(recorder.calls, std::vector<std::string>{"goto 324000 -288000"});
    }
}

// A goto or a sync the program does not take is answered as refused: the goto with its code
// alone (the reason stays with the program: INDI's drivers over TCP would read a text after the
// code as their next answer), the sync with its reason in one line that no '#' inside cuts short.
TEST(LX200Session, RefusedGotoAndSyncAreAnsweredAsRefused) {
    struct Row {
        TLX200GotoAnswer goto_answer;
        std::string sync_refusal;
        std::string reply;
    };
    const std::string set = ":Sr06:00:00#:Sd+20*00:00#";
    // Every reply starts with 11 for the two accepted targets, then the goto digit, then the sync
    // text. Refused gives the digit 1, the same as BelowHorizon, with or without a reason. In the
    // third row "#3" comes back as "3", since a '#' there would end the reply early.
    const std::vector<Row> rows = {
        {{TLX200Goto::Refused, "Coordinates out of range."}, "", "111" + MATCHED},
        {{TLX200Goto::Refused, ""}, "", "111" + MATCHED},
        {TLX200Goto::Started, "No star #3 here.", "110Coordinates not matched: No star 3 here.#"},
        {{TLX200Goto::Refused, "a#\nb"}, "x", "111Coordinates not matched: x#"},
    };
    for (const auto& row : rows) {
        Recorder recorder;
        recorder.goto_answer = row.goto_answer;
        recorder.sync_refusal = row.sync_refusal;
        TLX200Session session([] { return sample_sky(); }, recorder.sink(), sample_identity());
        const std::string commands = set + ":MS#:CM#";
        EXPECT_EQ(session.feed(commands.data(), commands.size()), row.reply) << row.reply;
        // The sync is still asked with the same target after a refused goto, so a refusal must not
        // clear it. The outer parentheses keep the macro from splitting its arguments at the comma
        // inside the braces.
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"goto 324000 72000", "sync 324000 72000"}));
    }
}

TEST(LX200Session, AlignmentStatusShowsTheMountAndUpToThreeStars) {
    // The first letter is A for an alt-azimuth mount and P for an equatorial one. The count is
    // held to 0 to 3, so 7 stars show as 3 and -1 as 0.
    const std::vector<std::tuple<bool, int32_t, std::string>> rows = {
        {false, 0, "AT0#"}, {true, 1, "PT1#"}, {false, 7, "AT3#"}, {true, -1, "PT0#"}};
    for (const auto& [equatorial, points, reply] : rows) {
        TLX200Snapshot sky = sample_sky();
        sky.equatorial = equatorial;
        sky.alignment_points = points;
        TLX200Session session([&] { return sky; }, {}, sample_identity());
        EXPECT_EQ(session.feed(":GW#", 4), reply);
    }
}

TEST(LX200Session, EmptySinkAcceptsRequestsAndChangesNothing) {
    TLX200Session session([] { return sample_sky(); }, {}, sample_identity());
    // With no callbacks set, the goto counts as started (the 0) and the sync as matched. The last
    // command shows that the session keeps no latitude of its own: +10*00 was accepted, yet :Gt#
    // still answers from the snapshot.
    std::string commands = ":St+10*00#:Sr01:00:00#:Sd+10*00#:MS#:CM#:Gt#";
    EXPECT_EQ(session.feed(commands.data(), commands.size()), "1110" + MATCHED + "+52*25#");
}

TEST(LX200Session, NoPositionLeavesPositionCommandsUnanswered) {
    TLX200Snapshot sky = sample_sky();
    sky.has_position = false;
    TLX200Session session([&] { return sky; }, {}, sample_identity());
    // The four position commands must add no bytes at all, while the site latitude and the mount
    // type do not depend on a position and are still answered.
    std::string commands = ":GR#:GD#:GA#:GZ#:Gt#\x06";
    EXPECT_EQ(session.feed(commands.data(), commands.size()), "+52*25#A");
}

TEST(LX200Session, ProviderIsReadAtEachCommand) {
    TLX200Snapshot sky = sample_sky();
    // The provider captures the snapshot by reference, so the changes made below reach the same
    // session. A session that kept a copy from its start would repeat 12:34.9.
    TLX200Session session([&] { return sky; }, {}, sample_identity());
    EXPECT_EQ(session.feed(":GR#", 4), "12:34.9#");
    sky.RA = 15.0 * 3600; // 01h00m
    sky.equatorial = true;
    sky.Dec = 1296000.0 - 3600; // -1d as a wrapped angle
    // The nine bytes are two commands of four and the single \x06, which now answers P. The Dec of
    // 1292400 arcseconds must be brought back to -1d before it is formatted.
    EXPECT_EQ(session.feed(":GR#:GD#\x06", 9), "01:00.0#-01*00#P");
}

TEST(LX200Session, LocalDateAndTimeCrossMidnightWithTheOffset) {
    TLX200Snapshot sky = sample_sky();
    // 01:02:03 UTC less 5h30m is 19:32:03 on the day before, so day, month and year all change.
    // The offset is answered as +05.5, with the sign turned and the half hour as a decimal.
    sky.utc = sys_days(year(2027) / January / 1) + hours(1) + minutes(2) + seconds(3);
    sky.utc_offset_seconds = -5 * 3600 - 1800; // local is UTC-5:30
    TLX200Session session([&] { return sky; }, {}, sample_identity());
    EXPECT_EQ(session.feed(":GC#:GL#:GG#", 12), "12/31/26#19:32:03#+05.5#");
}

TEST(LX200Session, IdentityDefaultsToTheProgramsVersionAndBuild) {
    TLX200Session session([] { return sample_sky(); }, {});
    std::string reply = session.feed(":GVP#:GVN#:GVD#:GVT#", 20);
    // Only the form is checked, since version and build time change. The day needs two digits,
    // although the compiler's __DATE__ pads a day below 10 with a blank. regex_match covers the
    // whole reply, so stray bytes fail too.
    EXPECT_TRUE(std::regex_match(
        reply, std::regex(R"(Nebrulo#\d+\.\d+\.\d+#[A-Z][a-z]{2} \d\d \d{4}#\d\d:\d\d:\d\d#)")))
        << reply;
}

TEST(LX200Text, FormsRoundAndWrap) {
    // One angle in arcseconds goes through all three formatters: as hours, as a signed angle held
    // within 90 degrees, and as a turn from 0 to 360 degrees.
    struct Row {
        double angle;
        bool high;
        const char* ra;
        const char* signed_form;
        const char* turn;
    };
    // Rounding must carry through all fields before the wrap: 1295990 is 23h59m59.3s, which rounds
    // to 24:00.0 and so shows as 00:00.0. The signed form clamps instead, giving +90*00. At -900
    // the minus survives although the degrees are 0, but -0.4 rounds to zero and takes a plus.
    // Not-a-number shows as zero.
    const std::vector<Row> rows = {
        {0.0, false, "00:00.0", "+00*00", "000*00"},
        {0.0, true, "00:00:00", "+00*00:00", "000*00'00"},
        {-0.4, true, "00:00:00", "+00*00:00", "000*00'00"}, // a hair below zero is no whole turn
        {1295999.8, true, "00:00:00", "+90*00:00", "000*00'00"},
        {1295990.0, false, "00:00.0", "+90*00", "000*00"},
        {-900.0, false, "23:59.0", "-00*15", "359*45"},
        {89.0, true, "00:00:06", "+00*01:29", "000*01'29"},
        {-324000.0, true, "18:00:00", "-90*00:00", "270*00'00"},
        {400000.0, false, "07:24.4", "+90*00", "111*07"},
        {std::nan(""), true, "00:00:00", "+00*00:00", "000*00'00"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(lx200_format_ra(row.angle, row.high), row.ra) << row.angle;
        EXPECT_EQ(lx200_format_signed(row.angle, row.high), row.signed_form) << row.angle;
        EXPECT_EQ(lx200_format_turn(row.angle, row.high), row.turn) << row.angle;
    }
}

TEST(LX200Text, ReadersAcceptClientFormsAndRefuseTheRest) {
    // Results are arcseconds, compared exactly: 00:00:00.5 is half a second of time, so 7.5. Hours
    // and minutes are the least that is accepted, and 24h is refused, not wrapped to 0.
    const std::vector<std::pair<std::string, std::optional<double>>> ra_rows = {
        {"12:34:56", 679440.0},
        {" 12:34:56 ", 679440.0},
        {"12:34.5", (12 * 3600 + 34 * 60 + 30) * 15.0},
        {"12:34", (12 * 3600 + 34 * 60) * 15.0},
        {"00:00:00.5", 7.5},
        {"23:59:59", 1295985.0},
        {"24:00:00", std::nullopt},
        {"12:34:60", std::nullopt},
        {"12", std::nullopt},
        {"12:", std::nullopt},
        {"", std::nullopt},
        {"-1:00:00", std::nullopt},
        {"12:34:56:78", std::nullopt},
    };
    for (const auto& [text, value] : ra_rows)
        EXPECT_EQ(lx200_parse_ra(text), value) << text;

    // The number is the limit in degrees and is itself allowed: +90*00 passes, one arcsecond more
    // does not. In "-00*30" the sign has to be kept apart from the degrees, because a whole number
    // zero has no sign. The \xDF literal is split because the hex escape would otherwise swallow
    // the digits after it.
    const std::vector<std::tuple<std::string, int32_t, std::optional<double>>> angle_rows = {
        {"+45*30:15", 90, 163815.0},
        {"-45*30'15", 90, -163815.0},
        {"45*30", 90, 163800.0},
        {"-00*30", 90, -1800.0},
        {"+45:30:15", 90, 163815.0},
        {"+45\xDF"
         "30",
         90, 163800.0},
        {"+90*00", 90, 324000.0},
        {"+90*00:01", 90, std::nullopt},
        {"359*59", 360, 1295940.0},
        {"360*00", 360, 1296000.0},
        {"361*00", 360, std::nullopt},
        {"+45*60", 90, std::nullopt},
        {"+45", 90, std::nullopt},
        {"+*30", 90, std::nullopt},
        {"+45*30x", 90, std::nullopt},
        {"--45*30", 90, std::nullopt},
        {"", 90, std::nullopt},
    };
    for (const auto& [text, limit, value] : angle_rows)
        EXPECT_EQ(lx200_parse_angle(text, limit), value) << text;
}

// INDI's LX200 driver, as a user connects it over TCP: it shows the position (of date,
// hours and degrees, to the second) and its goto reaches the sink.
TEST(LX200Session, IndiLx200BasicShowsThePositionAndSendsGotos) {
    using session_host::Host;
    using session_host::IndiServer;
    SKIP_ON_WINDOWS("INDI's drivers run on Linux only");
    if (!IndiServer::available("indi_lx200basic")) GTEST_SKIP() << "indi-bin is not installed";
    // Declared before the host because its thread writes to both. The host's destructor joins that
    // thread, so they are still alive for its last goto.
    std::mutex mutex;
    std::vector<std::pair<double, double>> gotos;
    // Called on the host's thread for each connection, so every connection gets its own session
    // while all of them add to the same list.
    Host host([&]() -> std::unique_ptr<TProtocolSession> {
        TLX200Sink sink;
        sink.go_to = [&](double RA, double Dec) {
            std::lock_guard lock(mutex);
            gotos.push_back({RA, Dec});
            return TLX200Goto::Started;
        };
        return std::make_unique<TLX200Session>([] { return sample_sky(); }, sink, sample_identity());
    });
    // Created after the host, so it is ended first and the driver is gone before its server
    // closes.
    IndiServer indi("indi_lx200basic");
    ASSERT_TRUE(indi.started());
    const std::string device = "LX200 Basic";
    ASSERT_TRUE(indi.connect_tcp(device, host.port()));

    auto number = [&](const std::string& element) {
        std::string text = indi.get(device + ".EQUATORIAL_EOD_COORD." + element);
        // An element the server does not have yet becomes not-a-number, so it cannot pass for a
        // real position of 0.
        return text.empty() ? std::nan("") : std::strtod(text.c_str(), nullptr);
    };
    const double RA_hours = 12 + 34 / 60.0 + 56 / 3600.0, Dec_degrees = -(23 + 26 / 60.0 + 24 / 3600.0);
    auto end = steady_clock::now() + 30s;
    // The negated "less than" matters: comparing not-a-number is false, so the loop goes on
    // waiting. Written as "greater or equal" it would stop at the first missing value. On a
    // timeout the checks below report the failure.
    while (steady_clock::now() < end && !(std::fabs(number("RA") - RA_hours) < 1.0 / 3600))
        std::this_thread::sleep_for(200ms);
    // The tolerance needs the driver to read in high precision: the short form 12:34.9 means
    // 12h34m54s, two seconds off, and would fail.
    EXPECT_NEAR(number("RA"), RA_hours, 1.0 / 3600);
    EXPECT_NEAR(number("DEC"), Dec_degrees, 1.0 / 3600);

    indi.set(device + ".EQUATORIAL_EOD_COORD.RA;DEC=5.5;-10.25");
    // A fresh deadline, so that time spent waiting for the position is not taken from the goto.
    end = steady_clock::now() + 30s;
    // Locks only for the count. Holding the mutex through the sleep would keep the host's thread
    // from recording the goto being waited for.
    auto goto_count = [&] {
        std::lock_guard lock(mutex);
        return gotos.size();
    };
    while (steady_clock::now() < end && goto_count() == 0)
        std::this_thread::sleep_for(100ms);
    // Held to the end of the test, as another goto may still arrive. Being declared last it is
    // released first, before the host's destructor joins a thread that may be waiting for this
    // mutex.
    std::lock_guard lock(mutex);
    // Must end the test on failure, since front() on an empty vector is undefined.
    ASSERT_FALSE(gotos.empty());
    // The driver takes hours and the sink gets arcseconds: 5.5h becomes 297000, and 15 arcseconds
    // are one second of time.
    EXPECT_NEAR(gotos.front().first, 5.5 * 15 * 3600, 15.0); // to the second of time
    EXPECT_NEAR(gotos.front().second, -10.25 * 3600, 1.0);
}

} // namespace
