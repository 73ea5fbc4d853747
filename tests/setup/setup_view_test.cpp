// The setup wizard, offscreen: its states and direction rules driven by fake encoder
// counts of a USB box, OK with the calibration, Cancel, and its first showing.
#include "setup/Setup_view.h"
#include "wizard_fixture.h"

#include "config/params.h"
#include "config/system_init.h"
#include "engine/calibration.h"
#include "engine/control.h"
#include "hardware/bt_link.h"
#include "hardware/encoder_box.h"
#include "hardware/hal.h"
#include "hardware/simulator.h"
#include "platform/platform.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "support/qt_application.h"
#include "support/wait.h"

#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

[[maybe_unused]] const bool qt = test_support::use_qt_application<QApplication>();

using wizard_test::counts;

class SetupWizardTest : public wizard_test::WizardFixture {
  protected:
    void SetUp() override {
        WizardFixture::SetUp();
        wizard = std::make_unique<TSetup>();
    }
    void TearDown() override {
        wizard.reset();
        WizardFixture::TearDown();
    }

    // Shows the wizard the way the main window does (state first, then the timer and the window).
    void open(int32_t state) {
        setup_view_state().state = state;
        wizard->SetupTimer->start();
        wizard->show();
    }
    // Starts in `state` with the reference taken at the present counts.
    void open_here(int32_t state) {
        double hor = 0, vert = 0;
        control::read_pos(hor, vert);
        setup_view_state() = TSetupViewState{state, hor, vert, false};
        open(state);
    }
    void turn_first(double degrees) { Tel_RA += counts(degrees); }
    void turn_second(double degrees) { Tel_Dec += counts(degrees); }
    void tick() { wizard->SetupTimerTimer(); }
    int32_t state() const { return setup_view_state().state; }
    void close_and_hide_marks() {
        wizard->B_CancelClick();
        for (QWidget* w : {static_cast<QWidget*>(wizard->chk_mvhor), static_cast<QWidget*>(wizard->chk_mvver),
                           static_cast<QWidget*>(wizard->M_allign)})
            w->hide();
    }

    std::unique_ptr<TSetup> wizard;
};

TEST(SetupCheckdif, FoldsIntoHalfCircleKeepingBothEnds) {
    struct Case {
        double in, out;
    } cases[] = {{700000, -596000},  {-700000, 596000}, {648000, 648000},
                 {-648000, -648000}, {648001, -647999}, {0, 0},
                 {1296000, 0}};
    for (const Case& c : cases) {
        double dif = c.in;
        checkdif(dif);
        EXPECT_DOUBLE_EQ(dif, c.out) << "in " << c.in;
    }
}

TEST_F(SetupWizardTest, FirstShowingTranslatesStartsTimerAndQueriesTheBoxOnce) {
    language::set_object_list(
        parse_language("[Setup]\nB_OK=Fine\nL_mv_hor=Turn the telescope left\n"
                       "M_allign=Point it level;and south\n[dev_int]\nB_Cancel=Wrong\n"));
    hw_init_received = true;
    wizard->show();
    EXPECT_EQ(wizard->B_OK->text(), "Fine");
    EXPECT_EQ(wizard->B_Cancel->text(), "Cancel"); // another window's entry does not apply
    EXPECT_EQ(wizard->M_allign->toPlainText(), "Point it level\nand south");
    // The longer instruction widens its text instead of being cut.
    EXPECT_GE(wizard->L_mv_hor->width(), wizard->L_mv_hor->sizeHint().width());
    EXPECT_TRUE(wizard->SetupTimer->isActive());
    EXPECT_EQ(queries_started, 1);
    EXPECT_FALSE(hw_init_received); // the configuration query starts afresh
    EXPECT_FALSE(wizard->chk_mvhor->isVisible());
    EXPECT_FALSE(wizard->M_allign->isVisible());

    // Later showings leave the timer to the main window and ask the box no more.
    wizard->B_CancelClick();
    EXPECT_FALSE(wizard->SetupTimer->isActive());
    wizard->show();
    EXPECT_FALSE(wizard->SetupTimer->isActive());
    EXPECT_EQ(queries_started, 1);
}

TEST_F(SetupWizardTest, WalkThroughLearnsSendsDirectionsAndOkCalibratesSouthAndLevel) {
    Tel_RA = 5000;
    Tel_Dec = 3000;
    open(1);
    tick(); // far from the first run's reference of 0 and 0: a fresh reference at once
    ASSERT_EQ(state(), 2);
    turn_first(-5.5); // turned left, the encoder counts down: not reversed
    tick();
    EXPECT_EQ(state(), 3);
    EXPECT_TRUE(wizard->chk_mvhor->isVisible());
    EXPECT_FALSE(wizard->chk_mvver->isVisible());
    turn_second(6.0); // tilted up, the encoder counts up: not reversed
    tick();
    EXPECT_EQ(state(), 4);
    EXPECT_TRUE(wizard->chk_mvver->isVisible());
    EXPECT_TRUE(wizard->M_allign->isVisible());
    EXPECT_FALSE(wizard->SetupTimer->isActive());
    EXPECT_FALSE(hw_init_received);
    EXPECT_EQ(Get_param("Enc_swap"), "No");
    EXPECT_EQ(Get_param("ra_enc_ccw"), "No");
    EXPECT_EQ(Get_param("de_enc_ccw"), "No");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0);
    EXPECT_EQ(sent[0].data, usb_direction_command(false, false, false, TBoxFlags{}));

    wizard->B_OKClick();
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_FALSE(wizard->isVisible());
    double first = 0, second = 0;
    ReadPos(first, second);
    EXPECT_NEAR(first, 648000.0, 1e-6);
    EXPECT_NEAR(second, 0.0, 1e-6);
}

TEST_F(SetupWizardTest, NothingIsLearnedBeforeTheBoxHasReportedItsCounts) {
    // The box is connected but its first report has not come: the stored counts are
    // the start values, and the jump to the real ones is no movement of the telescope.
    hal_module.position_received = false;
    open_here(2);
    turn_second(30); // what the first report would look like against the start counts
    tick();
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(Get_param("Enc_swap"), "No");
    // Once it has reported, movements count again.
    hal_module.position_received = true;
    open_here(2);
    turn_first(-10);
    tick();
    EXPECT_EQ(state(), 3);
    EXPECT_EQ(Get_param("Enc_swap"), "No");
}

TEST_F(SetupWizardTest, AFirstMovementIsStrictlyMoreThanOneDegree) {
    struct Case {
        double hor, vert; // arcseconds between the reading and the reference
        int32_t next_state;
    } cases[] = {
        {3600, 0, 1}, {0, -3600, 1}, {-3600, 3600, 1}, {3600.5, 0, 2}, {0, -3600.5, 2}, {-3601, 0, 2},
    };
    Tel_RA = 5000;
    Tel_Dec = 3000;
    for (const Case& c : cases) {
        double hor = 0, vert = 0;
        control::read_pos(hor, vert);
        setup_view_state() = TSetupViewState{1, hor - c.hor, vert - c.vert, false};
        open(1);
        tick();
        EXPECT_EQ(state(), c.next_state) << c.hor << " / " << c.vert;
        close_and_hide_marks();
    }
}

TEST_F(SetupWizardTest, StartingOverHidesTheMarksOfTheLastRun) {
    Tel_RA = 0;
    Tel_Dec = 0;
    open_here(2);
    turn_first(-5.5);
    tick();
    ASSERT_EQ(state(), 3);
    ASSERT_TRUE(wizard->chk_mvhor->isVisible());
    wizard->B_CancelClick();
    // The main window opens it again from the start; the first tick clears the
    // mark the last run left.
    wizard->chk_mvver->show();
    open_here(1);
    EXPECT_TRUE(wizard->chk_mvhor->isVisible());
    tick();
    EXPECT_EQ(state(), 1);
    EXPECT_FALSE(wizard->chk_mvhor->isVisible());
    EXPECT_FALSE(wizard->chk_mvver->isVisible());
}

TEST_F(SetupWizardTest, FirstAxisSignDecidesItsDirectionStrictlyBeyondTheRange) {
    struct Case {
        const char* range; // degrees
        int32_t move;      // counts on the first axis
        int32_t next_state;
        const char* ra_enc_ccw;
    } cases[] = {
        {"5", counts(5.5), 3, "Yes"}, // a rising reading: the encoder is reversed
        {"5", counts(-5.5), 3, "No"}, // the expected direction: nothing written
        {"45", 2048, 2, "No"},        // exactly 45 degrees does not count
        {"45", 2049, 3, "Yes"},
    };
    for (const Case& c : cases) {
        Set_param("Setup_range", c.range, "param");
        Set_param("ra_enc_ccw", "No", "-param");
        Tel_RA = 0;
        Tel_Dec = 0;
        open_here(2);
        Tel_RA = c.move;
        tick();
        EXPECT_EQ(state(), c.next_state) << c.range << " / " << c.move;
        EXPECT_EQ(Get_param("ra_enc_ccw"), c.ra_enc_ccw) << c.range << " / " << c.move;
        EXPECT_EQ(Get_param("Enc_swap"), "No");
        close_and_hide_marks();
    }
}

TEST_F(SetupWizardTest, SecondAxisFallingReadingMarksItReversed) {
    struct Case {
        double degrees;
        int32_t next_state;
        const char* de_enc_ccw;
    } cases[] = {{-6.0, 4, "Yes"}, {6.0, 4, "No"}, {-4.9, 3, "No"}};
    for (const Case& c : cases) {
        Set_param("de_enc_ccw", "No", "-param");
        Tel_RA = 100;
        Tel_Dec = 200;
        sent.clear();
        open_here(3);
        turn_second(c.degrees);
        tick();
        EXPECT_EQ(state(), c.next_state) << c.degrees;
        EXPECT_EQ(Get_param("de_enc_ccw"), c.de_enc_ccw) << c.degrees;
        const bool finished = c.next_state == 4;
        EXPECT_EQ(wizard->chk_mvver->isVisible(), finished) << c.degrees;
        EXPECT_EQ(wizard->M_allign->isVisible(), finished) << c.degrees;
        EXPECT_EQ(wizard->SetupTimer->isActive(), !finished) << c.degrees;
        EXPECT_EQ(sent.size(), finished ? 1u : 0u) << c.degrees;
        close_and_hide_marks();
    }
}

TEST_F(SetupWizardTest, SecondEncoderAnsweringFirstMeansExchangedAndLearningGoesOn) {
    // The box's second count follows the azimuth axis and its first count the altitude axis.
    Tel_RA = 1000;
    Tel_Dec = 2000;
    open(1);
    tick();
    ASSERT_EQ(state(), 2);
    const double ref_hor = setup_view_state().inithor;
    const double ref_vert = setup_view_state().initvert;
    Tel_Dec += counts(-6.0); // the user turns left: the second count moves
    tick();
    EXPECT_EQ(Get_param("Enc_swap"), "Yes");
    EXPECT_EQ(state(), 1);
    EXPECT_DOUBLE_EQ(setup_view_state().inithor, ref_vert);
    EXPECT_DOUBLE_EQ(setup_view_state().initvert, ref_hor);
    EXPECT_FALSE(wizard->chk_mvhor->isVisible());

    // Readings now come exchanged: the turn so far is a first-axis movement of -6 degrees.
    tick();
    ASSERT_EQ(state(), 2);
    Tel_Dec += counts(-5.5);
    tick();
    EXPECT_EQ(state(), 3);
    EXPECT_EQ(Get_param("ra_enc_ccw"), "No");
    Tel_RA += counts(6.0); // tilted up: the first count moves
    tick();
    EXPECT_EQ(state(), 4);
    EXPECT_EQ(Get_param("de_enc_ccw"), "No");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, usb_direction_command(true, false, false, TBoxFlags{}));
}

TEST_F(SetupWizardTest, FirstAxisThroughTheWrapPointIsASmallPositiveTurn) {
    Set_param("RA_CAL", "0", "-param");
    Set_param("Setup_range", "1", "param");
    Tel_RA = 16384 - 13; // 1294971.7 arcseconds
    open_here(2);
    ASSERT_GT(setup_view_state().inithor, 1290000.0);
    Tel_RA = 16384 + 63; // 4983.4 arcseconds: +6011.7 across the wrap
    tick();
    EXPECT_EQ(state(), 3);
    EXPECT_EQ(Get_param("ra_enc_ccw"), "Yes");
}

TEST_F(SetupWizardTest, ConfiguredBoxJumpsToAlignmentAtTheNextTick) {
    for (const char* allign : {"Yes", "No"}) {
        Set_param("Setup_allign", allign, "param");
        for (int32_t start : {1, 2, 3}) {
            open(start);
            hw_init_received = true;
            hw_configured = true;
            tick();
            const bool shown = std::string(allign) == "Yes";
            EXPECT_EQ(state(), 4) << allign << " from " << start;
            EXPECT_EQ(wizard->chk_mvhor->isVisible(), shown) << allign << " from " << start;
            EXPECT_EQ(wizard->chk_mvver->isVisible(), shown) << allign << " from " << start;
            EXPECT_EQ(wizard->M_allign->isVisible(), shown) << allign << " from " << start;
            EXPECT_EQ(wizard->SetupTimer->isActive(), !shown) << allign << " from " << start;
            EXPECT_EQ(hw_init_received.load(), !shown) << allign << " from " << start;
            EXPECT_TRUE(sent.empty());
            close_and_hide_marks();
        }
    }
    // Only an answer of the box counts: a flag left from before, or an answer that
    // says "not configured", leaves the wizard where it is.
    Set_param("Setup_allign", "Yes", "param");
    for (auto [received, configured] : {std::pair{false, true}, std::pair{true, false}}) {
        for (int32_t start : {1, 2, 3}) {
            hw_init_received = received;
            hw_configured = configured;
            open_here(start);
            tick();
            EXPECT_EQ(state(), start) << received << configured << " from " << start;
            EXPECT_FALSE(wizard->M_allign->isVisible());
            close_and_hide_marks();
        }
    }
}

TEST_F(SetupWizardTest, TheBoxInUseSaysWhetherItIsConfigured) {
    // A box without a configuration of its own (a Basic Encoder box) is never taken for a
    // configured one, whatever flags the program's own box left behind.
    struct PlainBox final : TEncoderBox {
        BoxKind kind() const override { return BoxKind::basic_serial; }
        bool connected() const override { return true; }
    };
    Set_param("Setup_allign", "Yes", "param");
    set_encoder_box(std::make_shared<PlainBox>());
    hw_init_received = true;
    hw_configured = true;
    open_here(2);
    tick();
    EXPECT_EQ(state(), 2);
    close_and_hide_marks();
    set_encoder_box(nullptr);
}

TEST_F(SetupWizardTest, CancelKeepsCalibrationButWhatWasLearned) {
    const std::string ra_cal = Get_param("RA_CAL");
    const std::string dec_cal = Get_param("DEC_CAL");
    Tel_RA = 0;
    Tel_Dec = 0;
    open_here(2);
    turn_first(5.5);
    tick();
    ASSERT_EQ(state(), 3);
    wizard->B_CancelClick();
    EXPECT_EQ(wizard->result(), QDialog::Rejected);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_FALSE(wizard->SetupTimer->isActive());
    EXPECT_EQ(Get_param("ra_enc_ccw"), "Yes");
    EXPECT_EQ(Get_param("RA_CAL"), ra_cal);
    EXPECT_EQ(Get_param("DEC_CAL"), dec_cal);
}

TEST_F(SetupWizardTest, HiddenWizardIgnoresTicks) {
    setup_view_state().state = 2;
    Tel_RA = counts(30.0);
    tick();
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(Get_param("ra_enc_ccw"), "No");
}

TEST_F(SetupWizardTest, UnusableRangeFallsBackWithoutHarm) {
    // Not an integer: reads as 0, so any movement counts.
    Set_param("Setup_range", "five", "param");
    open_here(2);
    Tel_RA += 1;
    tick();
    EXPECT_EQ(state(), 3);
    // Far beyond a 32-bit product of degrees and arcseconds: no movement can reach it.
    Set_param("Setup_range", "2000000000", "param");
    Tel_Dec += counts(-170.0);
    tick();
    EXPECT_EQ(state(), 3);
    EXPECT_EQ(Get_param("de_enc_ccw"), "No");
}

TEST_F(SetupWizardTest, DrivenFromOutsideItReportsEachStepWithItsInstruction) {
    std::vector<std::pair<int, std::string>> steps;
    wizard->on_step = [&](int step, const std::string& text) { steps.emplace_back(step, text); };
    EXPECT_FALSE(wizard->press_ok()); // not open: nothing happens
    EXPECT_FALSE(wizard->press_cancel());
    Set_param("Setup_allign", "No", "param");
    Tel_RA = 5000;
    Tel_Dec = 3000;
    ASSERT_TRUE(wizard->start_wizard());
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_TRUE(wizard->SetupTimer->isActive());
    EXPECT_EQ(Get_param("Setup_allign"), "Yes"); // as the main window's Setup action
    EXPECT_FALSE(wizard->start_wizard());        // open already
    tick(); // far from the reference: step 2
    turn_first(-5.5);
    tick();
    tick(); // no new step: nothing reported
    turn_second(6.0);
    tick();
    const std::string allign = wizard->M_allign->toPlainText().toStdString();
    EXPECT_EQ(steps, (std::vector<std::pair<int, std::string>>{
                         {1, "Turn left"}, {2, "Turn left"}, {3, "Tilt up"}, {4, allign}}));
    EXPECT_FALSE(allign.empty());
    ASSERT_TRUE(wizard->press_ok());
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_EQ(steps.back(), (std::pair<int, std::string>{0, "Calibrated"}));
    double first = 0, second = 0;
    ReadPos(first, second);
    EXPECT_NEAR(first, 648000.0, 1e-6);
    EXPECT_NEAR(second, 0.0, 1e-6);

    // Once set up, it starts at the alignment; Cancel closes it.
    Set_param("Setup_done", "Yes", "param");
    steps.clear();
    close_and_hide_marks();
    ASSERT_TRUE(wizard->start_wizard());
    EXPECT_EQ(steps, (std::vector<std::pair<int, std::string>>{{4, allign}}));
    ASSERT_TRUE(wizard->press_cancel());
    EXPECT_EQ(wizard->result(), QDialog::Rejected);
    EXPECT_EQ(steps.back(), (std::pair<int, std::string>{0, "Cancelled"}));
    EXPECT_FALSE(wizard->isVisible());
}

// The whole learning against the simulated box over USB, encoders wired
// exchanged: afterwards the azimuth axis moves the first angle only, whether the
// box took the direction command or not.
TEST_F(SetupWizardTest, ExchangedEncodersLearnedByTheWizardAreExchangedOnce) {
    for (bool box_obeys : {true, false}) {
        SCOPED_TRACE(box_obeys);
        reset_params();
        init_param();
        reset_hal();
        reset_setup_view();
        wizard = std::make_unique<TSetup>();
        hardware::TBoxSimulator box;
        hardware::TSimMount mount = box.mount();
        mount.swap = true; // the azimuth encoder on the second channel
        ASSERT_EQ(box.set_mount(mount), "");
        ASSERT_EQ(box.point({200, 20}), "");
        USB_dev = 1;
        auto deliver = [&] { HidData_decode(box.usb_position_report()); };
        set_usb_sender([&](uint8_t id, const THidReport& data) {
            if (data[7] == USB_DIRECTION_END && !box_obeys) return;
            std::vector<uint8_t> transfer{id};
            transfer.insert(transfer.end(), data.begin(), data.end());
            if (auto answer = box.handle_usb_output(transfer.data(), transfer.size())) HidData_decode(*answer);
        });
        // The device window's query timer: asks until the box has answered.
        auto answer_queries = [] {
            while (config_query_tick()) {
            }
        };
        deliver();
        ASSERT_TRUE(wizard->start_wizard());
        tick(); // far from the first run's reference: step 2
        ASSERT_EQ(state(), 2);
        auto turn = [&](double az, double alt) {
            ASSERT_EQ(box.move(az, alt), "");
            deliver();
            tick();
        };
        turn(-6, 0); // left: the second count moves, so the encoders are exchanged
        EXPECT_EQ(Get_param("Enc_swap"), "Yes");
        tick();
        turn(-6, 0);
        ASSERT_EQ(state(), 3);
        turn(0, 6);
        ASSERT_EQ(state(), 4);
        answer_queries();
        deliver(); // an obeying box now exchanges the counts itself
        EXPECT_EQ(box.flags().enc_swap, box_obeys);
        ASSERT_EQ(box.point({180, 0}), "");
        deliver();
        ASSERT_TRUE(wizard->press_ok());
        double first = 0, second = 0;
        ReadPos(first, second);
        EXPECT_NEAR(first, 648000, 1e-6);
        EXPECT_NEAR(second, 0, 1e-6);
        // Turned 10 degrees to the right (east to west through south): the first
        // angle follows, the second stays.
        ASSERT_EQ(box.move(10, 0), "");
        deliver();
        ReadPos(first, second);
        EXPECT_NEAR(first, 648000 + 36000, 80); // within a count
        EXPECT_NEAR(second, 0, 1e-6);
        ASSERT_EQ(box.move(0, 15), "");
        deliver();
        ReadPos(first, second);
        EXPECT_NEAR(first, 648000 + 36000, 80);
        EXPECT_NEAR(second, 54000, 80);
        box.stop();
    }
}

// Notes whether its window was told that a modal window blocks it.
class BlockWatch : public QObject {
  public:
    bool blocked = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowBlocked) blocked = true;
        if (event->type() == QEvent::WindowUnblocked) blocked = false;
        return QObject::eventFilter(watched, event);
    }
};

TEST(SetupModality, BlocksTheWindowItStandsOverButNotAWindowOfItsOwn) {
    test_support::reset_modules();
    init_param();
    reset_hal();
    reset_setup_view();
    QWidget main_window;
    QWidget other_window; // a top-level window of its own (the box simulator's, say)
    main_window.show();
    other_window.show();
    BlockWatch main_watch, other_watch;
    main_window.installEventFilter(&main_watch);
    other_window.installEventFilter(&other_watch);

    // Shown as the main window shows it: modally, with exec().
    TSetup wizard(&main_window);
    bool main_blocked = false, other_blocked = true;
    QTimer::singleShot(0, &wizard, [&] {
        main_blocked = main_watch.blocked;
        other_blocked = other_watch.blocked;
        wizard.B_CancelClick();
    });
    QTimer::singleShot(5000, &wizard, [&] { wizard.reject(); }); // never hangs
    EXPECT_EQ(wizard.exec(), QDialog::Rejected);
    EXPECT_TRUE(main_blocked);
    EXPECT_FALSE(other_blocked);
    EXPECT_FALSE(main_watch.blocked);
    test_support::reset_modules();
    reset_hal();
}

TEST(SetupTickPicture, IsAGreenMarkOnTransparentGround) {
    const QImage picture = tick_picture().toImage();
    ASSERT_EQ(picture.size(), QSize(256, 256));
    EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
    const QColor middle = picture.pixelColor(100, 204);
    EXPECT_EQ(middle.alpha(), 255);
    EXPECT_GT(middle.green(), 2 * middle.red());
}

} // namespace

namespace {

TEST_F(SetupWizardTest, OkAfterTheLastStepMarksTheWizardFinishedAndOkBeforeDoesNot) {
    open_here(1);
    wizard->B_OKClick(); // the encoders are not learned yet
    EXPECT_EQ(Get_param("Setup_done"), "No");
    open_here(4);
    tick();
    wizard->B_OKClick();
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_EQ(Get_param("Setup_done"), "Yes");
    // Cancel at the last step leaves it as it is.
    Set_param("Setup_done", "No", "param");
    open_here(4);
    wizard->B_CancelClick();
    EXPECT_EQ(Get_param("Setup_done"), "No");
}

TEST_F(SetupWizardTest, TheWiringLooksChangedWhenAConfiguredBoxCountsOtherwiseThanLearned) {
    EXPECT_FALSE(setup_wiring_changed()); // no answer yet
    hw_init_received = true;
    hw_configured = false;
    hw_ra_enc_ccw = true;
    EXPECT_FALSE(setup_wiring_changed()); // a box that keeps no directions of its own
    hw_configured = true;
    EXPECT_TRUE(setup_wiring_changed()); // reversed in the box, not in what was learned
    Set_param("ra_enc_ccw", "Yes", "-param");
    EXPECT_FALSE(setup_wiring_changed());
    Set_param("Enc_swap", "Yes", "-param");
    EXPECT_TRUE(setup_wiring_changed());
    hw_enc_swap = true;
    EXPECT_FALSE(setup_wiring_changed());
    hw_de_enc_ccw = true;
    EXPECT_TRUE(setup_wiring_changed());
    USB_dev = 0; // no box on USB (a Bluetooth box gets no directions sent)
    EXPECT_FALSE(setup_wiring_changed());
}

} // namespace

namespace {

// An alignment kept from an earlier night is in force.
void keep_an_alignment() {
    aligning::reset_aligning();
    Set_param("Align_Model", "IA=10 IE=-20.5 AN=3e2 AW=0 NPAE=-1 CA=7", "-param");
    aligning::load();
}

TEST_F(SetupWizardTest, OkWithoutAStepAsksBeforeItDiscardsAnAlignment) {
    keep_an_alignment();
    ASSERT_TRUE(calibration::in_force());
    std::vector<std::string> asked;
    bool answer = false;
    platform::set_question_handler([&](const std::string& text, const std::string&) {
        asked.push_back(text);
        return answer;
    });
    Tel_RA = 5000;
    Tel_Dec = 3000;
    const std::string calibration_before = Get_param("RA_CAL");
    open_here(4);
    tick();
    // No: nothing changes, the wizard stays open.
    wizard->B_OK->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "OK recalibrates and discards the alignment (the model kept from an earlier night). "
                        "Recalibrate and discard it?");
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(Get_param("RA_CAL"), calibration_before);
    EXPECT_TRUE(calibration::in_force());
    // Yes: calibrated, and the alignment of the old calibration is gone.
    answer = true;
    wizard->B_OK->click();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_FALSE(calibration::in_force());
    double first = 0, second = 0;
    ReadPos(first, second);
    EXPECT_NEAR(first, 648000.0, 1e-6);
    EXPECT_NEAR(second, 0.0, 1e-6);
    platform::set_question_handler(nullptr);
    aligning::reset_aligning();
}

TEST_F(SetupWizardTest, OkAfterWalkedStepsRecalibratesWithoutAskingAndDropsTheOldAlignment) {
    keep_an_alignment();
    int asked = 0;
    platform::set_question_handler([&](const std::string&, const std::string&) {
        ++asked;
        return false;
    });
    // A configured box sends the wizard to the alignment by itself: no step walked.
    hw_init_received = true;
    hw_configured = true;
    open_here(1);
    tick();
    ASSERT_EQ(state(), 4);
    wizard->B_OK->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(wizard->isVisible());
    wizard->B_CancelClick();
    // Walked through the steps: OK goes ahead.
    hw_configured = false;
    Tel_RA = 5000;
    Tel_Dec = 3000;
    open_here(1);
    turn_first(2);
    tick();
    ASSERT_EQ(state(), 2);
    turn_first(-5.5);
    tick();
    turn_second(6.0);
    tick();
    ASSERT_EQ(state(), 4);
    wizard->B_OK->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_FALSE(calibration::in_force());
    platform::set_question_handler(nullptr);
    aligning::reset_aligning();
}

// The wiring check asks the box in use, not the program's stored flags: a box that takes
// direction commands and answered its configuration says what it does; a box without
// either is never taken for a rewired one, whatever flags another box left behind.
TEST_F(SetupWizardTest, TheWiringCheckAsksTheBoxInUse) {
    struct AnsweringBox final : TEncoderBox {
        std::optional<TBoxFlags> answer;
        bool takes = true;
        BoxKind kind() const override { return BoxKind::usb; }
        bool connected() const override { return true; }
        bool takes_directions() const override { return takes; }
        std::optional<TBoxFlags> configuration() const override { return answer; }
    };
    struct PlainBox final : TEncoderBox {
        BoxKind kind() const override { return BoxKind::basic_tcp; }
        bool connected() const override { return true; }
    };
    auto box = std::make_shared<AnsweringBox>();
    set_encoder_box(box);
    hw_init_received = false; // the globals say nothing
    EXPECT_FALSE(setup_wiring_changed()); // no answer from it yet
    TBoxFlags flags;
    flags.configured = true;
    flags.enc_swap = true;
    box->answer = flags;
    EXPECT_TRUE(setup_wiring_changed()); // exchanges, and "Enc_swap" says no
    Set_param("Enc_swap", "Yes", "-param");
    EXPECT_FALSE(setup_wiring_changed());
    box->takes = false; // no direction command for it: nothing to rewire in it
    Set_param("Enc_swap", "No", "-param");
    EXPECT_FALSE(setup_wiring_changed());

    set_encoder_box(std::make_shared<PlainBox>());
    hw_init_received = true;
    hw_configured = true;
    hw_enc_swap = true;
    EXPECT_FALSE(setup_wiring_changed());
    set_encoder_box(nullptr);
}

} // namespace

namespace {

// The window's OK over Bluetooth: it stays open until the box answered a request sent
// after it, and without an answer it says so and calibrates nothing.
TEST_F(SetupWizardTest, OverBluetoothOkWaitsForFreshCountsOrSaysThatNoneCame) {
    ASSERT_NO_FATAL_FAILURE(use_bluetooth_box());
    const auto events = [] { QApplication::processEvents(QEventLoop::AllEvents, 20); };
    const std::string calibration_before = Get_param("RA_CAL");
    open(4);
    tick();
    hw_init_received = true; // the box has answered the wizard's configuration query

    wizard->B_OK->click();
    EXPECT_TRUE(wizard->CalibrationTimer->isActive()); // waits for fresh counts
    EXPECT_TRUE(wizard->isVisible());
    ASSERT_NO_FATAL_FAILURE(expect_no_reading_told(events));
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(Get_param("RA_CAL"), calibration_before);

    wizard->B_OK->click();
    ASSERT_NO_FATAL_FAILURE(answer_request_after_ok());
    ASSERT_TRUE(
        test_support::wait_until([&] { return !wizard->isVisible(); }, std::chrono::seconds(30), events));
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    expect_calibrated_south_and_level();
    close_bluetooth_box();
}

} // namespace
