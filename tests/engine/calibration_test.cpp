// The calibration and the alignment it carries: a replugged box, the question before OK
// throws an alignment away, and OK's calibration on counts read after it was pressed
// (against a box end on a socket pair, read and written by the test itself).

#include "engine/calibration.h"

#include "config/params.h"
#include "hardware/bt_link.h"
#include "hardware/hal.h"
#include "platform/platform.h"
#include "support/clocks.h"
#include "support/modules.h"
#include "ui/language.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Fills in only what the replug cases vary: validity, the cycle's sequence number and the two raw
// counts. Every other field keeps the default of TPointingSnapshot.
TPointingSnapshot at(uint64_t sequence, int64_t count1, int64_t count2, bool valid = true) {
    TPointingSnapshot p;
    p.valid = valid;
    p.sequence = sequence;
    p.count1 = count1;
    p.count2 = count2;
    return p;
}

// ---- A replugged box ------------------------------------------------------------------

TEST(ReplugWatch, AJumpAfterAReconnectionAsksForASyncOnceAndOnlyUnderAnAlignment) {
    // One call of look(): its three arguments, then whether that call has to return the message.
    struct Look {
        bool box;
        TPointingSnapshot now;
        bool alignment;
        bool told;
    };
    // The looks of a case go in order to one watch, so each builds on what the earlier ones left
    // behind. In the jump case the box is gone at sequence 2 and back at 3 with counts 4000 lower.
    // The looks at 3 and 4 stay silent, the one at 5 (3 + 2) tells, and the one at 9 is silent
    // again because a return is told once.
    const struct Case {
        const char* what;
        std::vector<Look> looks;
    } cases[] = {
        {"the first box of the run is never a return",
         {{true, at(1, 5000, 7000), true, false}, {true, at(5, 5000, 7000), true, false}}},
        {"back with the counts it had, within 2 counts",
         {{true, at(1, 5000, 7000), true, false},
          {false, at(2, 5000, 7000, false), true, false},
          {true, at(3, 5002, 6998), true, false},
          {true, at(5, 5002, 6998), true, false}}},
        {"back with counts that jumped: told once, two cycles after it came back",
         {{true, at(1, 5000, 7000), true, false},
          {false, at(2, 5000, 7000, false), true, false},
          {true, at(3, 1000, 3000), true, false},
          {true, at(4, 1000, 3000), true, false},
          {true, at(5, 1000, 3000), true, true},
          {true, at(9, 1000, 3000), true, false}}},
        {"a jump of 3 counts on one axis is a jump",
         {{true, at(1, 5000, 7000), true, false},
          {false, at(1, 5000, 7000, false), true, false},
          {true, at(1, 5000, 7003), true, false},
          {true, at(3, 5000, 7003), true, true}}},
        {"a jump without an alignment keeps silent",
         {{true, at(1, 5000, 7000), false, false},
          {false, at(2, 5000, 7000, false), false, false},
          {true, at(3, 1000, 3000), false, false},
          {true, at(6, 1000, 3000), false, false}}},
        {"no position yet from the box that came back: nothing compared",
         {{true, at(1, 5000, 7000), true, false},
          {false, at(2, 0, 0, false), true, false},
          {true, at(3, 0, 0, false), true, false},
          {true, at(8, 0, 0, false), true, false},
          {true, at(9, 1000, 3000), true, true}}},
    };
    for (const Case& c : cases) {
        // A new watch for each case, so that counts remembered from one case cannot pass for a
        // return in the next.
        calibration::TReplugWatch watch;
        for (std::size_t i = 0; i < c.looks.size(); ++i) {
            const Look& l = c.looks[i];
            const std::optional<std::string> told = watch.look(l.box, l.now, l.alignment);
            EXPECT_EQ(told.has_value(), l.told) << c.what << ", look " << i;
            if (told) {
                EXPECT_EQ(*told, "Box reconnected: centre a bright star and sync");
            }
        }
    }
}

// ---- OK before a step --------------------------------------------------------------------

TEST(DiscardQuestion, AskedWithAnAlignmentInForceAndNoStepWalked) {
    // Neither points nor a model: the one view here that is not in force, so it gives no question
    // whether or not a step was walked.
    aligning::TAlignmentView none;
    aligning::TAlignmentView three;
    three.points = {{"Vega", 0.5}, {"Deneb", 0.7}, {"Altair", 0.2}};
    three.has_model = true;
    aligning::TAlignmentView one;
    one.points = {{"Vega", 0}};
    // A model without any points. It is in force all the same, and the question has to name the
    // kept model because there is no number of points to give.
    aligning::TAlignmentView kept;
    kept.has_model = true;
    kept.kept = true;
    const struct {
        // A reference to one of the views above, so those have to outlive the table.
        const aligning::TAlignmentView& alignment;
        bool walked;
        std::string question;
    } cases[] = {
        {none, false, ""},
        {none, true, ""},
        {three, true, ""},
        {three, false, "OK recalibrates and discards the alignment (3 points)"},
        {one, false, "OK recalibrates and discards the alignment (1 point)"},
        {kept, false, "OK recalibrates and discards the alignment (the model kept from an earlier night)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calibration::discard_question(c.alignment, c.walked), c.question)
            << c.alignment.points.size() << " points, walked " << c.walked;
        // in_force() looks at the alignment alone. With three points and a step walked the
        // question is empty, yet the alignment still counts as in force.
        EXPECT_EQ(calibration::in_force(c.alignment), c.alignment.has_model || !c.alignment.points.empty());
    }
}

// A translation carries the calibration's texts; without one they are the English ones.
TEST(DiscardQuestion, TheTextsComeFromTheLanguageFile) {
    // Starts without a translation, so that the next two checks see the built-in English texts.
    test_support::reset_modules();
    EXPECT_EQ(calibration::discard_confirmation("Q"), "Q. Recalibrate and discard it?");
    EXPECT_EQ(calibration::replug_message(), "Box reconnected: centre a bright star and sync");
    // The texts nest: for three points "%1 Punkte" becomes "3 Punkte", and that in turn replaces
    // the %1 of Discard_question.
    language::set_object_list(parse_language("[Setup]\n"
                                             "Discard_question=OK verwirft die Ausrichtung (%1)\n"
                                             "Discard_points=%1 Punkte\n"
                                             "Discard_confirm=%1. Neu kalibrieren?\n"
                                             "No_reading=Keine Messung vom Encoder.\n"
                                             "[Main_view]\n"
                                             "Box_reconnected=Box wieder da: einen Stern einstellen\n"));
    aligning::TAlignmentView three;
    three.points = {{"Vega", 0.5}, {"Deneb", 0.7}, {"Altair", 0.2}};
    EXPECT_EQ(calibration::discard_question(three, false), "OK verwirft die Ausrichtung (3 Punkte)");
    aligning::TAlignmentView one;
    one.points = {{"Vega", 0}};
    // A key the translation leaves out keeps its English text.
    EXPECT_EQ(calibration::discard_question(one, false), "OK verwirft die Ausrichtung (1 point)");
    EXPECT_EQ(calibration::discard_confirmation("Q"), "Q. Neu kalibrieren?");
    EXPECT_EQ(calibration::no_reading_message(), "Keine Messung vom Encoder.");
    EXPECT_EQ(calibration::replug_message(), "Box wieder da: einen Stern einstellen");
    // Drops the translation again; tests that expect the English texts would fail if it stayed
    // loaded.
    test_support::reset_modules();
}

// ---- OK on fresh counts ------------------------------------------------------------------

class FreshCalibrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_hal();
        test_support::reset_modules();
        Param_Add("RA_resolution", "14", "-param", "", "bits");
        Param_Add("Dec_resolution", "14", "-param", "", "bits");
        // Both calibration values start at "0", which the tests below read as the sign that
        // nothing has been calibrated.
        Param_Add("RA_CAL", "0", "-param", "", "arc sec");
        Param_Add("DEC_CAL", "0", "-param", "", "arc sec");
        Param_Add("Enc_swap", "No", "-param", "Yes;No", "");
        Param_Add("ra_enc_ccw", "No", "-param", "Yes;No", "");
        Param_Add("de_enc_ccw", "No", "-param", "Yes;No", "");
        // This clock moves only when a test adds to clock.now, so the deadline can be passed
        // without real waiting.
        platform::set_clock(&clock);
        int fds[2];
        // Both ends are non-blocking: a read with no reply waiting returns at once instead of
        // hanging the test. A stream keeps no borders between messages, so replies can pile up
        // back to back.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        // The link works on one end; the test keeps the other to play the box, and closes only
        // that one itself.
        set_FreeGo2(TBtLink::from_fd(fds[0]));
        box = fds[1];
        hw_init_received = true; // the box has answered: positions are asked for
        // Start counts that differ from those in the replies, so a changed Tel_RA shows that a
        // reply was taken in.
        Tel_RA = 4096;
        Tel_Dec = 0;
    }
    void TearDown() override {
        reset_hal();
        ::close(box);
        // The clock is a member of this fixture, so the platform must let go of the pointer before
        // the fixture is destroyed.
        platform::set_clock(nullptr);
        test_support::reset_modules();
    }
    // Sends one reply as the box words it, without the closing zero: 2 + 10 + 1 + 2 + 10 = 25
    // characters. reply(1000, 2000) sends "RA0000001000 DE0000002000".
    void reply(int count1, int count2) {
        char text[32];
        std::snprintf(text, sizeof text, "RA%010d DE%010d", count1, count2);
        ASSERT_EQ(::send(box, text, 25, 0), 25);
    }
    // A read of the position, as the control loop does in every cycle.
    void cycle() {
        // The angles are thrown away. What counts is what ReadPos does besides: it takes waiting
        // replies into Tel_RA and Tel_Dec and sends the next request over Bluetooth.
        double ra = 0, de = 0;
        ReadPos(ra, de);
    }
    // The angle with the calibration applied, unlike Tel_RA, which holds the raw count.
    double ra_now() {
        double ra = 0, de = 0;
        ReadPos(ra, de);
        return ra;
    }

    test_support::TStandingMonotonicClock clock;
    int box = -1;
};

TEST_F(FreshCalibrationTest, OverBluetoothOkWaitsForTheReplyToARequestSentAfterIt) {
    using Step = calibration::TFreshCalibration::Step;
    cycle(); // a request before OK
    calibration::TFreshCalibration ok;
    // The direction the axes are to read, in arcseconds: 648000 is 180 degrees, due south, and 0
    // is level.
    ok.start(648000, 0);
    EXPECT_EQ(ok.step(), Step::waiting); // nothing read since
    reply(1000, 2000);                   // the answer to the request before OK: old counts
    cycle();
    EXPECT_EQ(Tel_RA, 1000);
    // New counts alone are not enough: Tel_RA has just become 1000, but that reply belongs to the
    // request sent before start(). The same cycle sent the request that the next reply answers.
    EXPECT_EQ(ok.step(), Step::waiting);
    EXPECT_EQ(Get_param("RA_CAL"), "0");
    reply(5000, 3000); // the answer to a request sent after OK
    cycle();
    // step() itself carries out the calibration and reports done a single time; the call after it
    // already gives idle, so a caller has to act on the first done.
    EXPECT_EQ(ok.step(), Step::done);
    EXPECT_FALSE(ok.waiting());
    EXPECT_EQ(ok.step(), Step::idle);
    // The counts of the fresh reply read as south and level.
    EXPECT_EQ(Tel_RA, 5000);
    EXPECT_EQ(Tel_Dec, 3000);
    double ra = 0, de = 0;
    ReadPos(ra, de);
    EXPECT_NEAR(ra, 648000, 1e-6);
    EXPECT_NEAR(de, 0, 1e-6);
}

// Two requests are open, one from before OK and one from after it, and both replies arrive before
// the next read. That one read has to go through all 50 characters and keep the last pair, 5000
// and 3000, not the older 1000 and 2000.
TEST_F(FreshCalibrationTest, PiledUpRepliesGiveTheNewestCounts) {
    cycle();
    calibration::TFreshCalibration ok;
    ok.start(648000, 0);
    cycle(); // a request after OK
    reply(1000, 2000);
    reply(5000, 3000);
    cycle();
    EXPECT_EQ(Tel_RA, 5000);
    EXPECT_EQ(Tel_Dec, 3000);
    EXPECT_EQ(ok.step(), calibration::TFreshCalibration::Step::done);
}

TEST_F(FreshCalibrationTest, NoFreshReadingBeforeTheDeadlineCalibratesNothing) {
    calibration::TFreshCalibration ok;
    ok.start(648000, 0);
    cycle();
    // The two advances bracket the deadline: still waiting 4.9 s after start(), given up at 5.1 s.
    clock.now += 4900ms;
    EXPECT_EQ(ok.step(), calibration::TFreshCalibration::Step::waiting);
    clock.now += 200ms;
    EXPECT_EQ(ok.step(), calibration::TFreshCalibration::Step::no_reading);
    EXPECT_EQ(Get_param("RA_CAL"), "0");
    EXPECT_EQ(Get_param("DEC_CAL"), "0");
    // A damaged reply is no fresh reading either.
    ok.start(648000, 0);
    cycle();
    // Still 25 characters long, with an x where a digit belongs, so the length alone does not give
    // the damage away.
    ASSERT_EQ(::send(box, "RA0000005000 DE00000x3000", 25, 0), 25);
    cycle();
    EXPECT_EQ(ok.step(), calibration::TFreshCalibration::Step::waiting);
    // Cancelling ends the wait, so the next step is idle, neither waiting nor no_reading.
    ok.cancel();
    EXPECT_EQ(ok.step(), calibration::TFreshCalibration::Step::idle);
}

TEST_F(FreshCalibrationTest, ABoxThatReportsItsCountsByItselfIsCalibratedAtOnce) {
    // No cycle and no reply are needed here: the first step() calibrates on the stored counts, the
    // 4096 and 0 from SetUp, and 4096 then reads as 648000.
    USB_dev = 1; // the box on USB: its stored counts are its latest report
    calibration::TFreshCalibration ok;
    ok.start(648000, 0);
    EXPECT_EQ(ok.step(), calibration::TFreshCalibration::Step::done);
    EXPECT_NEAR(ra_now(), 648000, 1e-6);
}

} // namespace
