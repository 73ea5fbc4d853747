// The setup wizard without its window, on Qt Core alone (as the headless console
// drives it): its steps and their instructions, OK with the calibration, Cancel,
// the timer, and what the box is asked.
#include "setup/setup_wizard.h"
#include "wizard_fixture.h"

#include "config/params.h"
#include "config/system_init.h"
#include "engine/control.h"
#include "hardware/bt_link.h"
#include "hardware/hal.h"
#include "platform/platform.h"
#include "setup/Setup_view.h"
#include "ui/language.h"
#include "support/qt_application.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

[[maybe_unused]] const bool qt = test_support::use_qt_application<QCoreApplication>();

using wizard_test::counts;

using Steps = std::vector<std::pair<int, std::string>>;

class WindowlessWizardTest : public wizard_test::WizardFixture {
  protected:
    void SetUp() override {
        WizardFixture::SetUp();
        wizard = std::make_unique<TSetupWizard>();
        wizard->on_step = [this](int step, const std::string& text) { steps.emplace_back(step, text); };
    }
    void TearDown() override {
        wizard.reset();
        WizardFixture::TearDown();
    }

    std::unique_ptr<TSetupWizard> wizard;
    Steps steps;
};

std::string alignment_text() {
    std::string text;
    for (const std::string& line : memo_lines(GetCaption("Setup", "M_allign", ""), 1))
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

TEST_F(WindowlessWizardTest, WalksTheStepsLearnsAndOkCalibrates) {
    EXPECT_FALSE(wizard->press_ok()); // not open: nothing happens
    EXPECT_FALSE(wizard->press_cancel());
    EXPECT_TRUE(steps.empty());
    Set_param("Setup_allign", "No", "param");
    Tel_RA = 5000;
    Tel_Dec = 3000;
    ASSERT_TRUE(wizard->start_wizard());
    EXPECT_TRUE(wizard->is_open());
    EXPECT_TRUE(wizard->SetupTimer->isActive());
    EXPECT_EQ(wizard->SetupTimer->interval(), 100);
    EXPECT_EQ(Get_param("Setup_allign"), "Yes");
    EXPECT_EQ(queries_started, 1); // the first opening asks the box
    EXPECT_FALSE(wizard->start_wizard());

    wizard->tick(); // far from the reference (0, 0): step 2
    Tel_RA -= counts(5.5);  // turned left beyond the range (5 degrees)
    wizard->tick();
    wizard->tick(); // no new step: nothing reported
    Tel_Dec += counts(6.0); // tilted up
    wizard->tick();
    EXPECT_EQ(steps, (Steps{{1, "Turn left"}, {2, "Turn left"}, {3, "Tilt up"}, {4, alignment_text()}}));
    EXPECT_FALSE(alignment_text().empty());
    EXPECT_EQ(Get_param("Enc_swap"), "No");
    EXPECT_EQ(Get_param("ra_enc_ccw"), "No");
    EXPECT_EQ(Get_param("de_enc_ccw"), "No");
    EXPECT_FALSE(sent.empty()); // the direction command and queries went to the box

    ASSERT_TRUE(wizard->press_ok());
    EXPECT_FALSE(wizard->is_open());
    EXPECT_FALSE(wizard->SetupTimer->isActive());
    EXPECT_EQ(steps.back(), (std::pair<int, std::string>{0, "Calibrated"}));
    double first = 0, second = 0;
    ReadPos(first, second);
    EXPECT_NEAR(first, 648000.0, 1e-6); // level, pointing south
    EXPECT_NEAR(second, 0.0, 1e-6);
    EXPECT_FALSE(wizard->press_ok());
}

TEST_F(WindowlessWizardTest, OnceSetUpItStartsAtTheAlignmentAndCancelKeepsTheCalibration) {
    Set_param("Setup_done", "Yes", "param");
    const std::string ra_cal = Get_param("RA_CAL"), dec_cal = Get_param("DEC_CAL");
    ASSERT_TRUE(wizard->start_wizard());
    ASSERT_TRUE(wizard->start_wizard() == false);
    wizard->tick(); // a still telescope in the alignment step: no new step
    ASSERT_TRUE(wizard->press_cancel());
    EXPECT_EQ(steps, (Steps{{4, alignment_text()}, {0, "Cancelled"}}));
    EXPECT_EQ(Get_param("RA_CAL"), ra_cal);
    EXPECT_EQ(Get_param("DEC_CAL"), dec_cal);
    // Opened again: reported afresh; the box is asked only at the first opening.
    steps.clear();
    ASSERT_TRUE(wizard->start_wizard());
    EXPECT_EQ(steps, (Steps{{4, alignment_text()}}));
    EXPECT_EQ(queries_started, 1);
}

TEST_F(WindowlessWizardTest, InstructionsComeFromTheLanguageFile) {
    language::set_object_list(
        parse_language("[Setup]\nL_mv_hor=Nach links drehen\nL_mv_ver=Nach oben kippen\nM_allign=Waagerecht;nach Sueden\n"));
    EXPECT_EQ(TSetupWizard::step_text(1), "Nach links drehen");
    EXPECT_EQ(TSetupWizard::step_text(2), "Nach links drehen");
    EXPECT_EQ(TSetupWizard::step_text(3), "Nach oben kippen");
    EXPECT_EQ(TSetupWizard::step_text(4), "Waagerecht\nnach Sueden");
}

TEST_F(WindowlessWizardTest, TheTimerDrivesTheStepsWhenTheEventLoopRuns) {
    Tel_RA = 5000; // away from the reference: the first tick moves to step 2
    ASSERT_TRUE(wizard->start_wizard());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (steps.size() < 2 && std::chrono::steady_clock::now() < give_up)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[1].first, 2);
    wizard->press_cancel();
}

} // namespace

namespace {

// Over Bluetooth OK closes the wizard on the first counts asked for after it; a box that
// does not answer leaves it open, calibrates nothing and says so.
TEST_F(WindowlessWizardTest, OverBluetoothOkWaitsForFreshCountsOrSaysThatNoneCame) {
    ASSERT_NO_FATAL_FAILURE(use_bluetooth_box());
    hw_init_received = true;
    Set_param("Setup_done", "Yes", "param");
    const auto events = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); };
    const std::string calibration_before = Get_param("RA_CAL");

    ASSERT_TRUE(wizard->start_wizard());
    hw_init_received = true; // the box has answered the wizard's configuration query
    ASSERT_TRUE(wizard->press_ok());
    EXPECT_TRUE(wizard->CalibrationTimer->isActive()); // waits for fresh counts
    EXPECT_TRUE(wizard->is_open());
    // No answer within the deadline.
    ASSERT_NO_FATAL_FAILURE(expect_no_reading_told(events));
    EXPECT_TRUE(wizard->is_open());
    EXPECT_FALSE(wizard->CalibrationTimer->isActive());
    EXPECT_EQ(Get_param("RA_CAL"), calibration_before);

    // Pressed again, and the box answers a request sent after it (the control loop's reads).
    ASSERT_TRUE(wizard->press_ok());
    ASSERT_NO_FATAL_FAILURE(answer_request_after_ok());
    ASSERT_TRUE(
        test_support::wait_until([&] { return !wizard->is_open(); }, std::chrono::seconds(30), events));
    EXPECT_EQ(steps.back(), (std::pair<int, std::string>{0, "Calibrated"}));
    expect_calibrated_south_and_level();
    close_bluetooth_box();
}

} // namespace
