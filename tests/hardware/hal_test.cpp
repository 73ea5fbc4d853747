// The reading side of the encoder hardware: box message codecs as tables of byte
// strings, counts to angles, calibration, the direction command, ReadPos over the
// Bluetooth link against the box simulator on a socket pair, the link itself, the
// configuration query and the link watcher.

#include "hal_test_support.h"

#include "hardware/bt_link.h"
#include "hardware/simulator.h"
#include "platform/platform.h"
#include "support/modules.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <atomic>
#include <cmath>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using hal_test::RecordingReceiver;
using hal_test::wait_for;

namespace {

bool near(double a, double b) {
    return std::fabs(a - b) < 1e-6;
}

std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

class HalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_hal();
        test_support::reset_modules();
        hal_test::add_hardware_params();
        Add_handle("Main_view", &main_view);
        platform::set_message_box_handler(
            [this](const std::string& text, const std::string& caption, platform::Buttons) {
                boxes.push_back(caption + ": " + text);
            });
    }
    void TearDown() override {
        reset_hal();
        platform::set_message_box_handler(nullptr);
        test_support::reset_modules();
    }
    void read(double& ra, double& de) { ReadPos(ra, de); }

    RecordingReceiver main_view;
    std::vector<std::string> boxes;
};

// ---- Codecs ------------------------------------------------------------------------

TEST(HalCodec, UsbReportsDecodeIntoCountsOrFlagsAndAnythingElseChangesNothing) {
    struct Case {
        std::vector<uint8_t> report;
        int32_t ra, dec;                             // stored counts afterwards (start: 11, 22)
        bool init, swap, ra_ccw, de_ccw, configured; // flags afterwards (start: all false)
    };
    const Case cases[] = {
        {{0x05, 0xAA, 0x01, 0x02, 0x03, 0xFF, 0xFE, 0xFD},
         66051,
         16776957,
         false,
         false,
         false,
         false,
         false},
        {{0x05, 0x00, 0, 0, 0, 0, 0, 0}, 0, 0, false, false, false, false, false},
        {{0xF0, 0x13, 0, 0, 0, 0, 0, 0xC1}, 11, 22, true, true, true, false, true},
        {{0xF0, 0x04, 0, 0, 0, 0, 0, 0xC1}, 11, 22, true, false, false, true, false},
        {{0xF0, 0x13, 0, 0, 0, 0, 0, 0xC0}, 11, 22, false, false, false, false, false}, // wrong end byte
        {{0xF0, 0x13, 0, 0, 0, 0, 0, 0x41}, 11, 22, false, false, false, false, false}, // our own command
        {{0x06, 0x00, 1, 2, 3, 4, 5, 6}, 11, 22, false, false, false, false, false},    // unknown kind
        {{0x05, 0x00, 1, 2, 3, 4, 5}, 11, 22, false, false, false, false, false},       // 7 bytes only
        {{}, 11, 22, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        reset_hal();
        Tel_RA = 11;
        Tel_Dec = 22;
        decode_usb_report(c.report.data(), c.report.size());
        SCOPED_TRACE(::testing::PrintToString(c.report));
        EXPECT_EQ(Tel_RA, c.ra);
        EXPECT_EQ(Tel_Dec, c.dec);
        EXPECT_EQ(hw_init_received, c.init);
        EXPECT_EQ(hw_enc_swap, c.swap);
        EXPECT_EQ(hw_ra_enc_ccw, c.ra_ccw);
        EXPECT_EQ(hw_de_enc_ccw, c.de_ccw);
        EXPECT_EQ(hw_configured, c.configured);
    }
    reset_hal();
}

TEST(HalCodec, OutgoingUsbMessages) {
    EXPECT_EQ(usb_config_query(), (THidReport{0xF0, 0, 0, 0, 0, 0, 0, 0xC1}));
    TBoxFlags none;
    TBoxFlags swap_active;
    swap_active.enc_swap = true;
    TBoxFlags all_active{true, true, true, true};
    EXPECT_EQ(usb_direction_command(true, true, true, none), (THidReport{0xF0, 7, 0, 0, 0, 0, 0, 0x41}));
    EXPECT_EQ(usb_direction_command(true, true, true, swap_active)[1], 6);
    EXPECT_EQ(usb_direction_command(true, true, true, all_active)[1], 0);
    EXPECT_EQ(usb_direction_command(false, false, true, none)[1], 4);
    EXPECT_EQ(usb_direction_command(false, false, false, none)[1], 0); // nothing is ever switched off
}

TEST(HalCodec, ConfigurationReplies) {
    struct Case {
        std::string reply;
        bool accepted;
        TBoxFlags flags; // configured, swap, ra_ccw, de_ccw
    };
    const Case cases[] = {
        {"Ia1x011#", true, {true, true, false, true}},
        {"Ia0?110#XYZ", true, {false, false, true, true}}, // b3 is not examined; bytes after b7 ignored
        {"Ia1x111#", true, {true, true, true, true}},
        {"Ia2x1Y1#", true, {false, true, true, false}}, // only '1' means true
        {"Ia1x111", false, {}},                         // 7 bytes
        {"Ib1x111#", false, {}},
        {"ia1x111#", false, {}},
        {"Ia1x111$", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        TBoxFlags flags{true, false, true, false}; // a marker: untouched when refused
        bool accepted =
            parse_config_reply(reinterpret_cast<const uint8_t*>(c.reply.data()), c.reply.size(), flags);
        EXPECT_EQ(accepted, c.accepted);
        TBoxFlags expected = c.accepted ? c.flags : TBoxFlags{true, false, true, false};
        EXPECT_EQ(flags.configured, expected.configured);
        EXPECT_EQ(flags.enc_swap, expected.enc_swap);
        EXPECT_EQ(flags.ra_enc_ccw, expected.ra_enc_ccw);
        EXPECT_EQ(flags.de_enc_ccw, expected.de_enc_ccw);
    }
}

TEST(HalCodec, PositionReplies) {
    struct Case {
        std::string reply;
        int read;
        int32_t c1, c2; // start: 7 and 9
    };
    const Case cases[] = {
        {"RA0000004096 DE0000008192", 2, 4096, 8192},
        {"RA0000004096 DE0000008192RA0000000001 DE0000000002", 2, 4096, 8192}, // only the first 25 bytes
        {"RA0000004096 DE000000819", 0, 7, 9},                                 // 24 bytes
        {"RA00000x4096 DE0000008192", 0, 7, 9},                                // letter in the first field
        {"RA0000004096 DE00000081x2", 1, 4096, 9},                             // letter in the second
        {"RA      -123;DE+000000042", 2, -123, 42},                            // blanks, signs, any separator
        {"RA000000123  DE0000000042", 0, 7, 9},                                // trailing blank fails
        {"RA2147483647 DE-214748364", 2, 2147483647, -214748364},
        {"RA2147483648 DE0000000001", 0, 7, 9}, // beyond 32 signed bits
        {"RB0000004096 DE0000008192", 0, 7, 9},
        {"RA0000004096 DF0000008192", 0, 7, 9},
        {"RA           DE0000008192", 0, 7, 9}, // an empty field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        int32_t c1 = 7, c2 = 9;
        EXPECT_EQ(
            parse_position_reply(reinterpret_cast<const uint8_t*>(c.reply.data()), c.reply.size(), c1, c2),
            c.read);
        EXPECT_EQ(c1, c.c1);
        EXPECT_EQ(c2, c.c2);
    }
}

// ---- Counts to angles -----------------------------------------------------------------

TEST_F(HalTest, NormposAndReadPosWithTheDefaults) {
    EXPECT_DOUBLE_EQ(normpos(4096, 14), 324000);
    EXPECT_DOUBLE_EQ(normpos(16384, 14), 1296000);
    EXPECT_DOUBLE_EQ(normpos(1, 0), 1296000); // resolution 0: one turn per count
    EXPECT_DOUBLE_EQ(normpos(5, 2000000), 0); // a damaged setting gives a number, never a fault
    EXPECT_DOUBLE_EQ(normpos(1, -1), 2592000);
    // 2^20 / 2^90 = 1 / (2^50 * 2^20)
    EXPECT_DOUBLE_EQ(normpos(1 << 20, 90), 1296000.0 / 1125899906842624.0 / 1048576.0);

    struct Case {
        int32_t c1, c2;
        double ra, de;
    };
    const Case cases[] = {
        {0, 0, 648000, -648000},
        {8192, 8192, 0, 0},
        {7, 7, 648553.7109375, -647446.2890625},
        {2048, 1024, 810000, -567000},
    };
    for (const Case& c : cases) {
        USB_dev = 1; // the stored counts are used
        Tel_RA = c.c1;
        Tel_Dec = c.c2;
        double ra = -1, de = -1;
        read(ra, de);
        EXPECT_DOUBLE_EQ(ra, c.ra) << c.c1;
        EXPECT_DOUBLE_EQ(de, c.de) << c.c2;
    }
    Set_param("RA_CAL", "0", "-param");
    Tel_RA = 16384;
    double ra, de;
    read(ra, de);
    EXPECT_DOUBLE_EQ(ra, 0); // a full turn wraps
}

TEST_F(HalTest, SwapFeedsTheFirstCountToTheSecondAngle) {
    USB_dev = 1;
    Set_param("Enc_swap", "Yes", "-param");
    Set_param("RA_resolution", "12", "-param"); // the second count now uses 12 bits and RA_CAL
    Set_param("DEC_CAL", "1000", "-param");
    Tel_RA = 4096;
    Tel_Dec = 1024;
    double ra, de;
    read(ra, de);
    EXPECT_DOUBLE_EQ(ra, 972000); // 1024 of 4096 counts: 324000, minus 648000, wrapped
    EXPECT_DOUBLE_EQ(de, 325000); // 4096 of 16384 counts: 324000, plus 1000
}

TEST_F(HalTest, CalibrationMakesThePresentCountsReadAsTheTarget) {
    USB_dev = 1;
    Tel_RA = 2048;
    Tel_Dec = 1024;
    Set_Cal(648000, 0);
    EXPECT_DOUBLE_EQ(Get_fparam("RA_CAL"), 486000);
    EXPECT_DOUBLE_EQ(Get_fparam("DEC_CAL"), -81000);
    double ra, de;
    read(ra, de);
    EXPECT_DOUBLE_EQ(ra, 648000);
    EXPECT_DOUBLE_EQ(de, 0);
    // A target whose offset lands on the wrap point.
    Set_Cal(1295999.5, -648000);
    read(ra, de);
    EXPECT_NEAR(ra, 1295999.5, 1e-6);
    EXPECT_NEAR(de, -648000, 1e-6);
}

TEST_F(HalTest, WithNoBoxTheNoBoxMessageGoesOnceAndTheAnglesStay) {
    Tel_RA = 7;
    Tel_Dec = 7;
    double ra1, de1, ra2, de2;
    read(ra1, de1);
    for (int i = 0; i < 5; ++i)
        read(ra2, de2);
    EXPECT_EQ(main_view.demo(), std::vector<uint32_t>{1});
    EXPECT_EQ(ra1, ra2);
    EXPECT_EQ(de1, de2);
    EXPECT_DOUBLE_EQ(ra1, 648553.7109375);
}

TEST_F(HalTest, DirectionCommandGoesThroughTheUsbDeviceOrShowsTheClosedDeviceText) {
    std::vector<std::pair<uint8_t, THidReport>> sent;
    int queries = 0;
    set_query_timer_starter([&] { ++queries; });
    USB_dev = 1;
    init_encoders(true, true, true); // a USB box, but no device object yet
    EXPECT_EQ(boxes, std::vector<std::string>{"USB Error: The USB device is not connected."});
    EXPECT_EQ(queries, 0);
    set_usb_sender([&](uint8_t id, const THidReport& data) { sent.emplace_back(id, data); });
    hw_enc_swap = true;
    init_encoders(true, true, true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 0);
    EXPECT_EQ(sent[0].second, (THidReport{0xF0, 6, 0, 0, 0, 0, 0, 0x41}));
    EXPECT_EQ(queries, 1); // the box is asked what it took
    // A Bluetooth box (no USB box) has no direction command: nothing sent, no USB message.
    USB_dev = 0;
    set_FreeGo2(std::make_shared<TBtLink>([]() -> int { throw EBtLinkError("off"); }));
    init_encoders(true, true, true);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(boxes.size(), 1u);
}

// ---- Exchange and reversal done exactly once --------------------------------------------

// The encoders are wired exchanged and the azimuth encoder counts the wrong way:
// the azimuth encoder (box channel 2) stands at 4096 counts, the altitude encoder
// (channel 1) at 1024. What the setup wizard learns ("Enc_swap" and "ra_enc_ccw"
// Yes) must make the first angle read the azimuth reversed, -90 degrees, and the
// second the altitude, 22.5 degrees, whoever does the exchange and the reversal.
constexpr double EXPECTED_FIRST = 1296000 - 324000; // arcseconds
constexpr double EXPECTED_SECOND = 81000;

enum class BoxKind { obeys, ignores, configured_before };

// A USB box behind the device object: the simulator answers queries and (when it
// obeys) takes the direction command; its reports are decoded as the device
// window does.
struct UsbBox {
    explicit UsbBox(BoxKind kind) : kind(kind) {
        box.set_axis(0, 1024);
        box.set_axis(1, 4096);
        if (kind == BoxKind::configured_before) box.set_flags({true, true, true, false});
        USB_dev = 1;
        set_usb_sender([this](uint8_t id, const THidReport& data) {
            std::vector<uint8_t> transfer{id};
            transfer.insert(transfer.end(), data.begin(), data.end());
            if (data[7] == USB_DIRECTION_END && this->kind == BoxKind::ignores) return;
            if (auto answer = box.handle_usb_output(transfer.data(), transfer.size())) HidData_decode(*answer);
        });
        set_query_timer_starter([this] { ++queries; });
    }
    void report_position() { HidData_decode(box.usb_position_report()); }
    void answer_queries() {
        while (config_query_tick()) {
        }
    }
    BoxKind kind;
    hardware::TBoxSimulator box;
    int queries = 0;
};

TEST_F(HalTest, ExchangeAndReversalHappenOnceOverUsbInEveryOrder) {
    Set_param("RA_CAL", "0", "-param");
    Set_param("DEC_CAL", "0", "-param");
    for (BoxKind kind : {BoxKind::obeys, BoxKind::ignores, BoxKind::configured_before}) {
        SCOPED_TRACE(static_cast<int>(kind));
        reset_hal();
        Set_param("Enc_swap", "No", "-param");
        Set_param("ra_enc_ccw", "No", "-param");
        UsbBox usb(kind);
        // The box connects: the device window asks for its configuration.
        start_config_query();
        usb.answer_queries();
        usb.report_position();
        // The wizard learns the exchange, then the reversal, and sends the command.
        Set_param("Enc_swap", "Yes", "-param");
        Set_param("ra_enc_ccw", "Yes", "-param");
        if (kind != BoxKind::configured_before) {
            double first = 0, second = 0;
            ReadPos(first, second); // learned, not sent yet: done in software
            EXPECT_DOUBLE_EQ(first, EXPECTED_FIRST);
            EXPECT_DOUBLE_EQ(second, EXPECTED_SECOND);
        }
        init_encoders(true, true, false);
        usb.report_position(); // an obeying box exchanges at once
        double first = 0, second = 0;
        if (kind != BoxKind::ignores) {
            // Before the box has answered again.
            ReadPos(first, second);
            EXPECT_DOUBLE_EQ(first, EXPECTED_FIRST);
            EXPECT_DOUBLE_EQ(second, EXPECTED_SECOND);
        }
        EXPECT_EQ(usb.queries, 2); // the command is followed by a query
        usb.answer_queries();
        ReadPos(first, second);
        EXPECT_DOUBLE_EQ(first, EXPECTED_FIRST);
        EXPECT_DOUBLE_EQ(second, EXPECTED_SECOND);
        EXPECT_EQ(usb.box.direction_commands(), kind == BoxKind::ignores ? 0 : 1);

        // A restart: a fresh module with the saved settings, the box as it is now.
        TBoxFlags box_flags = usb.box.flags();
        reset_hal();
        UsbBox again(kind);
        again.box.set_flags(box_flags);
        start_config_query();
        again.answer_queries();
        again.report_position();
        ReadPos(first, second);
        EXPECT_DOUBLE_EQ(first, EXPECTED_FIRST);
        EXPECT_DOUBLE_EQ(second, EXPECTED_SECOND);
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(HalTest, ExchangeAndReversalHappenOnceOverBluetooth) {
    Set_param("RA_CAL", "0", "-param");
    Set_param("DEC_CAL", "0", "-param");
    Set_param("Enc_swap", "Yes", "-param");
    Set_param("ra_enc_ccw", "Yes", "-param");
    struct Case {
        TBoxFlags box; // what the box does (configured before, by other means)
    };
    const Case cases[] = {{{false, false, false, false}}, {{true, true, true, false}}, {{true, true, false, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.box.enc_swap << c.box.ra_enc_ccw);
        reset_hal();
        hardware::TBoxSimulator box;
        box.set_axis(0, 1024);
        box.set_axis(1, 4096);
        box.set_flags(c.box);
        set_FreeGo2(TBtLink::from_fd(box.connect_stream()));
        set_query_timer_starter([] {});
        start_config_query();
        ASSERT_TRUE(wait_for([&] { return !config_query_tick(); }, 30s));
        // The wizard's end: the settings go nowhere but into ReadPos, without a word.
        init_encoders(true, true, false);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(box.direction_commands(), 0);
        double first = 0, second = 0;
        ASSERT_TRUE(wait_for([&] { return near(second, EXPECTED_SECOND); }, 30s, [&] { ReadPos(first, second); }));
        EXPECT_DOUBLE_EQ(first, EXPECTED_FIRST);
    }
}

TEST_F(HalTest, WhatTheBoxAlreadyDoesIsLeftToIt) {
    // A box configured before the settings were lost: its exchange and reversal stay.
    USB_dev = 1;
    hw_init_received = true;
    hw_enc_swap = true;
    hw_de_enc_ccw = true;
    Set_param("RA_CAL", "0", "-param");
    Set_param("DEC_CAL", "0", "-param");
    Tel_RA = 4096;
    Tel_Dec = 1024;
    double first = 0, second = 0;
    ReadPos(first, second);
    EXPECT_DOUBLE_EQ(first, 324000);
    EXPECT_DOUBLE_EQ(second, 81000);
    // The box reverses its second count; exchanged in software, that count becomes
    // the first axis, whose wanted reversal is then done already.
    hw_enc_swap = false;
    Set_param("Enc_swap", "Yes", "-param");
    Set_param("ra_enc_ccw", "Yes", "-param");
    TSoftwareDirections software = software_directions();
    EXPECT_TRUE(software.enc_swap);
    EXPECT_FALSE(software.ra_enc_ccw);
    EXPECT_FALSE(software.de_enc_ccw);
    ReadPos(first, second);
    EXPECT_DOUBLE_EQ(first, 81000);
    EXPECT_DOUBLE_EQ(second, 324000);
}

// ---- The Bluetooth link against the simulator ----------------------------------------------

TEST_F(HalTest, ReadPosFollowsTheBoxOverTheLinkWithoutWaiting) {
    hardware::TBoxSimulator box;
    box.set_axis(0, 4096);
    box.set_axis(1, 12288);
    set_FreeGo2(TBtLink::from_fd(box.connect_stream()));
    Tel_RA = 7;
    Tel_Dec = 7;
    double ra = 0, de = 0;
    // No answer to a configuration query yet: the stored counts, nothing sent.
    read(ra, de);
    EXPECT_DOUBLE_EQ(ra, normpos(7, 14) - 648000 + 1296000);
    EXPECT_EQ(box.position_requests(), 0);
    hw_init_received = true;
    // Each call sends a request and takes what has arrived: the reply to an
    // earlier request, as a rule.
    ASSERT_TRUE(wait_for([&] { return near(ra, 972000); }, 30s, [&] { read(ra, de); }));
    EXPECT_DOUBLE_EQ(de, normpos(12288, 14) - 648000);
    box.turn_axis(0, 100);
    ASSERT_TRUE(wait_for([&] { return near(ra, normpos(4196, 14) + 648000); }, 30s, [&] { read(ra, de); }));
    EXPECT_GE(box.position_requests(), 2);
    EXPECT_TRUE(main_view.demo().empty()); // the link is connected: no no-box message
}

// The box end of a socket pair, read and written by the test itself, so that what
// ReadPos sent and what it has been given is known exactly.
struct TestBoxEnd {
    TestBoxEnd() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) throw std::runtime_error("socketpair");
        link = TBtLink::from_fd(fds[0]);
        box = fds[1];
        link->set_receive_observer([this](int timeout_ms) { timeouts.push_back(timeout_ms); });
        set_FreeGo2(link);
    }
    ~TestBoxEnd() { ::close(box); }
    // What the program has sent so far (not waiting).
    std::string received() {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::recv(box, buffer, sizeof buffer, 0)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }
    void send(const std::string& text) {
        ASSERT_EQ(::send(box, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }
    std::shared_ptr<TBtLink> link;
    int box = -1;
    std::vector<int> timeouts;
};

TEST_F(HalTest, NoPositionRequestBeforeTheBoxHasAnswered) {
    TestBoxEnd end;
    Tel_RA = 4096;
    Tel_Dec = 8192;
    double ra = 0, de = 0;
    for (int i = 0; i < 3; ++i)
        read(ra, de);
    EXPECT_EQ(end.received(), "");
    EXPECT_TRUE(end.timeouts.empty());
    EXPECT_DOUBLE_EQ(ra, 324000 + 648000);
    hw_init_received = true;
    read(ra, de);
    EXPECT_EQ(end.received(), "DRQ");
}

TEST_F(HalTest, PositionsKeepComingWhileALaterConfigurationQueryWaits) {
    TestBoxEnd end;
    set_query_timer_starter([] {});
    // The first query of the link: no position request until the box has answered.
    start_config_query();
    double ra = 0, de = 0;
    read(ra, de);
    EXPECT_EQ(end.received(), "");
    EXPECT_TRUE(config_query_tick());
    EXPECT_EQ(end.received(), ":Iga#");
    end.send("Ia1x000#");
    ASSERT_TRUE(wait_for([&] { return !config_query_tick(); }, 30s));
    // A later query (the setup wizard's) leaves the positions flowing.
    start_config_query();
    EXPECT_FALSE(hw_init_received);
    end.received();
    end.send("RA0000004096 DE0000008192");
    read(ra, de);
    EXPECT_EQ(end.received(), "DRQ");
    EXPECT_DOUBLE_EQ(ra, 324000 + 648000);
    // A new link starts over: its box has to answer first.
    TestBoxEnd other;
    start_config_query();
    read(ra, de);
    EXPECT_EQ(other.received(), "");
}

TEST_F(HalTest, ReadsTakeEveryWholeReplyWhateverCameFirst) {
    TestBoxEnd end;
    set_query_timer_starter([] {});
    hw_init_received = true;
    Tel_RA = 7;
    Tel_Dec = 7;
    double ra = 0, de = 0;
    // The query's read finds a late position reply before the answer: both are taken.
    start_config_query();
    end.send("RA0000004096 DE0000008192Ia1x101#");
    EXPECT_TRUE(config_query_tick());
    EXPECT_TRUE(hw_init_received);
    EXPECT_TRUE(hw_configured && hw_enc_swap && hw_ra_enc_ccw && !hw_de_enc_ccw);
    EXPECT_EQ(Tel_RA, 4096);
    EXPECT_EQ(Tel_Dec, 8192);
    // A position read finds the answer before piled-up position replies: the newest counts.
    start_config_query();
    end.send("Ia0x000#RA0000001000 DE0000002000RA0000003000 DE0000004000");
    read(ra, de);
    EXPECT_TRUE(hw_init_received);
    EXPECT_FALSE(hw_configured);
    EXPECT_EQ(Tel_RA, 3000);
    EXPECT_EQ(Tel_Dec, 4000);
    EXPECT_FALSE(bt_reply_outstanding());
    // Bytes of neither kind before a reply are passed over.
    end.send("xx#RA0000000500 DE0000000600");
    read(ra, de);
    EXPECT_EQ(Tel_RA, 500);
    EXPECT_EQ(Tel_Dec, 600);
}

TEST_F(HalTest, ReadPosNeverWaitsForTheBox) {
    TestBoxEnd end;
    hw_init_received = true;
    double ra = 0, de = 0;
    for (int i = 0; i < 3; ++i)
        read(ra, de);
    EXPECT_EQ(end.timeouts, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(end.received(), "DRQDRQDRQ");
}

TEST_F(HalTest, AGoodReplyIsKeptForTheCallsThatFindNone) {
    TestBoxEnd end;
    hw_init_received = true;
    Tel_RA = 7;
    Tel_Dec = 7;
    end.send("RA0000004096 DE0000008192");
    double ra = 0, de = 0;
    read(ra, de);
    EXPECT_DOUBLE_EQ(ra, 324000 + 648000);
    EXPECT_DOUBLE_EQ(de, 0);
    // No reply has come for the next calls: the counts of the good one stay.
    for (int i = 0; i < 3; ++i) {
        read(ra, de);
        EXPECT_DOUBLE_EQ(ra, 324000 + 648000);
        EXPECT_DOUBLE_EQ(de, 0);
    }
    EXPECT_EQ(Tel_RA, 4096);
    EXPECT_EQ(Tel_Dec, 8192);
    // A reply whose second field is damaged renews the first count only.
    end.send("RA0000002048 DE00000x8192");
    read(ra, de);
    read(ra, de);
    EXPECT_DOUBLE_EQ(ra, 162000 + 648000);
    EXPECT_DOUBLE_EQ(de, 0);
}

TEST_F(HalTest, AnUnansweredRequestIsOutstandingUntilAWholeReplyComes) {
    EXPECT_FALSE(bt_reply_outstanding()); // no link
    TestBoxEnd end;
    hw_init_received = true;
    double ra = 0, de = 0;
    read(ra, de); // nothing has come yet
    EXPECT_TRUE(bt_reply_outstanding());
    end.send("RA0000004096 DE0000008192");
    read(ra, de);
    EXPECT_FALSE(bt_reply_outstanding());
    end.send("RA0000002048 DE00000x8192"); // the second field damaged: not whole
    read(ra, de);
    EXPECT_TRUE(bt_reply_outstanding());
}

TEST_F(HalTest, ThePositionListenerHearsOfPositionReportsOnly) {
    std::atomic<int> heard{0};
    set_position_listener([&] { ++heard; });
    struct Case {
        THidReport report;
        int heard_after;
    };
    const Case cases[] = {
        {{5, 0, 0, 0, 1, 0, 0, 2}, 1},            // a position
        {{5, 0, 0, 0, 1, 0, 0, 2}, 2},            // the same counts again: heard again
        {{0xF0, 0x10, 0, 0, 0, 0, 0, 0xC1}, 2},   // a configuration answer
        {{7, 1, 2, 3, 4, 5, 6, 7}, 2},            // anything else
    };
    for (const Case& c : cases) {
        HidData_decode(c.report);
        EXPECT_EQ(heard.load(), c.heard_after);
    }
    set_position_listener(nullptr);
    HidData_decode(cases[0].report);
    EXPECT_EQ(heard.load(), 2);
}

TEST_F(HalTest, ReadPosTakesASettingChangedOnAnotherThread) {
    USB_dev = 1;
    Tel_RA = 4096;
    Tel_Dec = 8192;
    double ra = 0, de = 0;
    read(ra, de);
    EXPECT_DOUBLE_EQ(ra, 972000);
    std::thread([] {
        Set_param("RA_CAL", "0", "-param");
        Set_param("de_enc_ccw", "Yes", "-param");
    }).join();
    read(ra, de);
    EXPECT_DOUBLE_EQ(ra, 324000);
    EXPECT_DOUBLE_EQ(de, 0); // half a turn reversed is half a turn, less the offset
    Set_param("Dec_resolution", "13", "-param"); // 8192 counts are a whole turn now
    read(ra, de);
    EXPECT_DOUBLE_EQ(de, -648000);
}

TEST_F(HalTest, ABrokenOrDamagedReplyLeavesTheLastGoodCounts) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    set_FreeGo2(TBtLink::from_fd(fds[0]));
    hw_init_received = true;
    Tel_RA = 4096;
    Tel_Dec = 8192;
    double ra, de;
    const std::string damaged = "RA000000x096 DE0000000001";
    ASSERT_EQ(::write(fds[1], damaged.data(), damaged.size()), static_cast<ssize_t>(damaged.size()));
    read(ra, de);
    EXPECT_DOUBLE_EQ(ra, 324000 + 648000);
    EXPECT_DOUBLE_EQ(de, 0);
    // The box goes away in the middle of a reply.
    const std::string half = "RA0000000100 DE00";
    ASSERT_EQ(::write(fds[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
    read(ra, de);
    EXPECT_DOUBLE_EQ(ra, 324000 + 648000);
    EXPECT_DOUBLE_EQ(de, 0);
    const std::string rest = "00000100";
    ASSERT_EQ(::write(fds[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(fds[1]);
    for (int i = 0; i < 3; ++i) {
        read(ra, de);
        EXPECT_DOUBLE_EQ(ra, 324000 + 648000);
        EXPECT_DOUBLE_EQ(de, 0);
    }
    EXPECT_FALSE(get_FreeGo2()->Connected());
    read(ra, de); // now the no-box path
    EXPECT_EQ(main_view.demo(), std::vector<uint32_t>{1});
}

TEST(BtLink, SendReceiveAndHangUp) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto link = TBtLink::from_fd(fds[0]);
    EXPECT_TRUE(link->Connected());
    EXPECT_TRUE(link->ReceiveData(0).empty());
    link->SendData(bytes("DRQ"));
    char got[8] = {};
    ASSERT_EQ(::read(fds[1], got, sizeof got), 3);
    EXPECT_EQ(std::string(got, 3), "DRQ");
    std::thread late([&] {
        std::this_thread::sleep_for(20ms);
        (void)!::write(fds[1], "Ia", 2);
    });
    EXPECT_EQ(link->ReceiveData(2000), bytes("Ia")); // waits for the first byte
    late.join();
    ::close(fds[1]);
    EXPECT_FALSE(link->Connected());
    EXPECT_THROW(link->ReceiveData(0), EBtLinkError);
    EXPECT_THROW(link->SendData(bytes("DRQ")), EBtLinkError);
    EXPECT_THROW(link->Connect(), EBtLinkError); // a descriptor link cannot be made again
}

TEST(BtLink, AnRfcommLinkToABadAddressFailsToConnect) {
    auto link = TBtLink::rfcomm("not an address");
    EXPECT_FALSE(link->Connected());
    EXPECT_THROW(link->Connect(), EBtLinkError);
}

TEST_F(HalTest, ConfigurationQueryOverTheLinkSetsTheFlags) {
    hardware::TBoxSimulator box;
    box.set_flags({true, true, false, true});
    set_FreeGo2(TBtLink::from_fd(box.connect_stream()));
    int timer_starts = 0;
    set_query_timer_starter([&] { ++timer_starts; });
    EXPECT_EQ(get_enc_state(), 0);
    EXPECT_EQ(timer_starts, 1);
    // The timer asks once a second; each tick waits at most 10 ms for the reply,
    // which may come only at a later tick.
    ASSERT_TRUE(wait_for([&] { return !config_query_tick(); }, 30s));
    EXPECT_TRUE(hw_init_received);
    EXPECT_TRUE(hw_configured);
    EXPECT_TRUE(hw_enc_swap);
    EXPECT_FALSE(hw_ra_enc_ccw);
    EXPECT_TRUE(hw_de_enc_ccw);
    EXPECT_EQ(get_enc_state(), 0); // a new query starts and clears the flag
    EXPECT_EQ(timer_starts, 2);
}

TEST_F(HalTest, WithoutABoxNoQueryStarts) {
    int timer_starts = 0;
    set_query_timer_starter([&] { ++timer_starts; });
    hw_init_received = true;
    EXPECT_EQ(get_enc_state(), 1);
    set_FreeGo2(std::make_shared<TBtLink>([]() -> int { throw EBtLinkError("off"); })); // never connected
    EXPECT_EQ(get_enc_state(), 1);
    EXPECT_EQ(timer_starts, 0);
    USB_dev = 2;
    EXPECT_EQ(get_enc_state(), 0);
    EXPECT_EQ(timer_starts, 1);
}

// ---- The link watcher ----------------------------------------------------------------------

TEST_F(HalTest, WatcherConnectsReportsAndKeepsPositionsComing) {
    hardware::TBoxSimulator box;
    box.set_axis(0, 4096);
    std::shared_ptr<TBtLink> link = box.bluetooth_link();
    set_FreeGo2(link);
    std::atomic<int> timer_starts{0};
    set_query_timer_starter([&] { ++timer_starts; });
    init_BTcheck();
    init_BTcheck(); // a second start leaves the running watcher
    ASSERT_TRUE(wait_for([&] { return main_view.demo() == std::vector<uint32_t>{0}; }, 30s));
    EXPECT_TRUE(link->Connected());
    // Seeing the link come up, the watcher started a configuration query.
    ASSERT_TRUE(wait_for([&] { return timer_starts >= 1; }, 30s));
    ASSERT_TRUE(wait_for([&] { return !config_query_tick(); }, 30s));
    double ra = 0, de = 0;
    ASSERT_TRUE(wait_for([&] { return near(ra, 972000); }, 30s, [&] { ReadPos(ra, de); }));
    // The setup wizard clears the answer at its end: the watcher asks again, so
    // positions keep coming.
    hw_init_received = false;
    ASSERT_TRUE(wait_for([&] { return timer_starts >= 2; }, 30s));
    ASSERT_TRUE(wait_for([&] { return !config_query_tick(); }, 30s));
    box.turn_axis(0, 4096);
    ASSERT_TRUE(wait_for([&] { return near(ra, 0); }, 30s, [&] { ReadPos(ra, de); }));
    // The box goes away: the watcher reports it and connects again.
    box.stop();
    ASSERT_TRUE(wait_for([&] { return main_view.demo().size() >= 2; }, 30s));
    EXPECT_EQ(main_view.demo()[1], 1u);
    stop_BTcheck();
    EXPECT_FALSE(BTchk_running);
}

TEST_F(HalTest, WatcherLeavesTheLinkAloneWhileAUsbBoxIsInUse) {
    hardware::TBoxSimulator box;
    std::shared_ptr<TBtLink> link = box.bluetooth_link();
    set_FreeGo2(link);
    USB_dev = 1;
    const uint64_t passes = hal_module.BTchk_passes;
    init_BTcheck();
    // Two passes: the watcher has looked at the link at least once after its start.
    ASSERT_TRUE(wait_for([&] { return hal_module.BTchk_passes >= passes + 2; }, 30s));
    EXPECT_FALSE(link->Connected());
    EXPECT_TRUE(main_view.demo().empty());
    stop_BTcheck(); // wakes the watcher in its pause and waits for it to end
    EXPECT_FALSE(BTchk_running);
    const uint64_t at_stop = hal_module.BTchk_passes;
    init_BTcheck(); // a watcher that ended can be started again
    ASSERT_TRUE(wait_for([&] { return hal_module.BTchk_passes > at_stop; }, 30s));
    stop_BTcheck();
    EXPECT_FALSE(link->Connected());
}

TEST_F(HalTest, ReadPosFromTwoThreadsKeepsRequestAndReplyTogether) {
    hardware::TBoxSimulator box;
    box.set_axis(0, 4096);
    box.set_axis(1, 8192);
    set_FreeGo2(TBtLink::from_fd(box.connect_stream()));
    hw_init_received = true;
    Tel_RA = 4096;
    Tel_Dec = 8192;
    std::atomic<int> wrong{0};
    auto reader = [&] {
        for (int i = 0; i < 2000; ++i) {
            double ra, de;
            ReadPos(ra, de);
            if (ra != 324000 + 648000 || de != 0) ++wrong;
        }
    };
    std::thread control_loop(reader);
    reader();
    control_loop.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(box.position_requests(), 0);
}

} // namespace
