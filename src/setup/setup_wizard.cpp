// The setup wizard without its window.

#include "setup/setup_wizard.h"

#include "astro/circle.h"
#include "config/params.h"
#include "engine/control.h"
#include "platform/platform.h"
#include "setup/setup_steps.h"
#include "ui/language.h"

#include <QTimer>

#include <utility>

namespace {

constexpr int TIMER_PERIOD = 100; // milliseconds, as the window's
constexpr const char* WINDOW_KEY = "Setup";
// Milliseconds between OK's looks for fresh counts.
constexpr int CALIBRATION_PERIOD = 20;

} // namespace

// Neither timer runs yet; the wizard starts them. `parent` owns both and is the context of their
// connections, so the callbacks are no longer called once it is destroyed.
TWizardTimers make_wizard_timers(QObject* parent, std::function<void()> on_step_tick,
                                 std::function<void()> on_calibration_tick) {
    auto timer = [parent](const char* name, int period, std::function<void()> on_timeout) {
        auto* t = new QTimer(parent);
        t->setObjectName(name);
        t->setInterval(period);
        QObject::connect(t, &QTimer::timeout, parent, std::move(on_timeout));
        return t;
    };
    return {timer("SetupTimer", TIMER_PERIOD, std::move(on_step_tick)),
            timer("CalibrationTimer", CALIBRATION_PERIOD, std::move(on_calibration_tick))};
}

void finish_calibration(calibration::TFreshCalibration& calibration, QTimer& timer,
                        const std::function<void()>& close) {
    switch (calibration.step()) {
    case calibration::TFreshCalibration::Step::waiting:
        // The first look comes straight from OK, the later ones from this timer, so it is started
        // only when it is not running.
        if (!timer.isActive()) timer.start();
        return;
    case calibration::TFreshCalibration::Step::done:
        timer.stop();
        // Stores "Setup_done" only in state 4: OK pressed in step 2 calibrates and closes too, but
        // leaves "Setup_done" as it was.
        setup_finished(setup_view_state());
        calibration::recalibrated();
        close();
        return;
    case calibration::TFreshCalibration::Step::no_reading:
        // Stopped before the message, so that no further look is taken while it is up.
        timer.stop();
        platform::message_box(calibration::no_reading_message(), "Setup");
        return;
    case calibration::TFreshCalibration::Step::idle:
        timer.stop();
        return;
    }
}

TSetupWizard::TSetupWizard(QObject* parent) : QObject(parent) {
    setObjectName("SetupWizard");
    const TWizardTimers timers = make_wizard_timers(
        this, [this] { tick(); }, [this] { finish_ok(); });
    SetupTimer = timers.setup;
    CalibrationTimer = timers.calibration;
}

std::string TSetupWizard::step_text(int step) {
    if (step == 4) {
        // The window's memo holds one line before the language file fills it.
        std::string text;
        for (const std::string& line : memo_lines(GetCaption(WINDOW_KEY, "M_allign", ""), 1)) {
            if (!text.empty()) text += "\n";
            text += line;
        }
        return text;
    }
    if (step == 3) return GetCaption(WINDOW_KEY, "L_mv_ver", "Tilt up");
    return GetCaption(WINDOW_KEY, "L_mv_hor", "Turn left");
}

bool TSetupWizard::start_wizard() {
    if (open_) return false;
    TSetupViewState& s = setup_view_state();
    setup_open_step(s);
    open_ = true;
    stepped_ = false;
    // 0 is no step, so report_step() below reports the opening step, from within this call.
    reported_step_ = 0;
    SetupTimer->start();
    if (s.first) {
        // As the window's first showing: the box is asked for its configuration.
        control::Request_setup();
        // The flag lives in the module state, so a second wizard object does not ask again.
        s.first = false;
    }
    report_step();
    return true;
}

void TSetupWizard::tick() {
    if (!open_) return;
    // Reported before the tick too: a step set by whoever opened the wizard.
    report_step();
    const TSetupTick shown = setup_tick(setup_view_state());
    if (shown.stop_timer) SetupTimer->stop();
    // A step entered in this tick is reported at once: the tick that ends step 3 also stops the
    // timer, so no later tick would report step 4.
    report_step();
}

void TSetupWizard::report_step() {
    const int step = setup_view_state().state;
    if (step == reported_step_ || step < 1 || step > 4) return;
    // Stays set when exchanged encoders send the wizard from step 2 back to step 1.
    if (step == 2 || step == 3) stepped_ = true;
    // Noted before the call, so that a listener calling back into the wizard does not get the same
    // step twice.
    reported_step_ = step;
    if (on_step) on_step(step, step_text(step));
}

bool TSetupWizard::press_ok() {
    if (!open_) return false;
    if (calibration_.waiting()) return true; // pressed again while it waits
    // Learning ends here: moving the telescope while OK waits changes neither the step nor the
    // stored directions.
    SetupTimer->stop();
    // The telescope stands level and points south: azimuth 180 degrees, altitude 0.
    calibration_.start(ARCSECONDS_PER_HALF_CIRCLE, 0.0);
    finish_ok();
    return true;
}

void TSetupWizard::finish_ok() {
    finish_calibration(calibration_, *CalibrationTimer, [this] { close("Calibrated"); });
}

bool TSetupWizard::press_cancel() {
    if (!open_) return false;
    // Only the calibration is dropped; directions learned so far were stored by setup_tick and
    // stay.
    calibration_.cancel();
    CalibrationTimer->stop();
    SetupTimer->stop();
    close("Cancelled");
    return true;
}

void TSetupWizard::close(const char* outcome) {
    // Closed and reset before on_step is called, so that a listener may start the wizard again
    // from its call with step 0.
    open_ = false;
    if (reported_step_ == 0) return;
    reported_step_ = 0;
    if (on_step) on_step(0, outcome);
}
