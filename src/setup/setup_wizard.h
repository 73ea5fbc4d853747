#pragma once
// The setup wizard without its window (Qt Core only): the same steps, timer and
// state machine (setup_tick, Setup_view.h) as the wizard window, driven by calls, so
// that the headless console runs the wizard with no widget.
//
//   TSetupWizard wizard;
//   wizard.on_step = [](int step, const std::string& text) { ... };
//   wizard.start_wizard();   // step 4 when "Setup_done" is Yes, else step 1
//   wizard.press_ok();       // or press_cancel(), once the user has done the step
//
// on_step is called on the user-interface thread each time the wizard enters a step
// (1 to 4; also the step it starts in) with the instruction of that step from the
// language file (window key "Setup"): "L_mv_hor" in steps 1 and 2, "L_mv_ver" in
// step 3, the alignment text "M_allign" (its lines joined by "\n") in step 4. When
// the wizard closes it is called once more with step 0 and "Calibrated" (OK) or
// "Cancelled". The module state (setup_view_state) is the window's: one wizard runs
// at a time.

#include <QObject>

#include "engine/calibration.h"

#include <functional>
#include <string>

class QTimer;

// The wizard's two timers, as the window and the console's wizard make them, owned by
// `parent`: SetupTimer (100 ms, one step of the state machine each) and CalibrationTimer
// (20 ms, OK's looks for fresh counts).
struct TWizardTimers {
    QTimer* setup = nullptr;
    QTimer* calibration = nullptr;
};
TWizardTimers make_wizard_timers(QObject* parent, std::function<void()> on_step_tick,
                                 std::function<void()> on_calibration_tick);

// One look at OK's calibration: at once when OK was pressed, then on `timer`, which runs
// while the calibration waits for fresh counts and stops otherwise. Once calibrated the
// wizard counts as finished, an alignment of the old calibration goes and `close` ends
// the wizard; when no reading came within the deadline the user is told and the wizard
// stays open.
void finish_calibration(calibration::TFreshCalibration& calibration, QTimer& timer,
                        const std::function<void()>& close);

class TSetupWizard : public QObject {
    Q_OBJECT
  public:
    explicit TSetupWizard(QObject* parent = nullptr);

    std::function<void(int step, const std::string& text)> on_step;
    // Opens the wizard and switches its 100 ms timer on. False, and nothing changes,
    // when it is open already. The first opening asks the box for its configuration.
    bool start_wizard();
    // OK: calibrates (level, pointing south) on counts read after it was pressed, discards
    // an alignment of the old calibration, closes. Over a box that is asked for its counts
    // the wizard closes once they came (a message when none came within the deadline; the
    // wizard stays open). Cancel: closes. False, and nothing happens, when the wizard is
    // not open.
    bool press_ok();
    bool press_cancel();
    bool is_open() const { return open_; }
    // Whether the user walked a step the wizard learned from (its steps 2 and 3).
    bool step_completed() const { return open_ && stepped_; }
    // The instruction of a step (1 to 4).
    static std::string step_text(int step);
    // One tick of the timer (public for tests).
    void tick();

    QTimer* SetupTimer = nullptr; // 100 ms while the wizard is open and learning

    // While OK waits for fresh counts.
    QTimer* CalibrationTimer = nullptr;

  private:
    void report_step();
    void close(const char* outcome);
    void finish_ok();
    calibration::TFreshCalibration calibration_;
    bool open_ = false;
    bool stepped_ = false;
    int reported_step_ = 0;
};
