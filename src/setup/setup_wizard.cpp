// The setup wizard without its window.

#include "setup/setup_wizard.h"

#include "astro/circle.h"
#include "config/params.h"
#include "engine/control.h"
#include "platform/platform.h"
#include "setup/setup_steps.h"
#include "ui/language.h"

#include <QTimer>

namespace {

constexpr int TIMER_PERIOD = 100; // milliseconds, as the window's
constexpr const char* WINDOW_KEY = "Setup";
// Milliseconds between OK's looks for fresh counts.
constexpr int CALIBRATION_PERIOD = 20;

} // namespace

TSetupWizard::TSetupWizard(QObject* parent) : QObject(parent) {
    setObjectName("SetupWizard");
    SetupTimer = new QTimer(this);
    SetupTimer->setObjectName("SetupTimer");
    SetupTimer->setInterval(TIMER_PERIOD);
    connect(SetupTimer, &QTimer::timeout, this, [this] { tick(); });
    CalibrationTimer = new QTimer(this);
    CalibrationTimer->setObjectName("CalibrationTimer");
    CalibrationTimer->setInterval(CALIBRATION_PERIOD);
    connect(CalibrationTimer, &QTimer::timeout, this, [this] { finish_ok(); });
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
    if (Get_bparam("Setup_done")) {
        s.state = 4;
    } else {
        s.state = 1;
        Set_param("setup_allign", "Yes", "param");
    }
    open_ = true;
    stepped_ = false;
    reported_step_ = 0;
    SetupTimer->start();
    if (s.first) {
        // As the window's first showing: the box is asked for its configuration.
        control::Request_setup();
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
    report_step();
}

void TSetupWizard::report_step() {
    const int step = setup_view_state().state;
    if (step == reported_step_ || step < 1 || step > 4) return;
    if (step == 2 || step == 3) stepped_ = true;
    reported_step_ = step;
    if (on_step) on_step(step, step_text(step));
}

bool TSetupWizard::press_ok() {
    if (!open_) return false;
    if (calibration_.waiting()) return true; // pressed again while it waits
    SetupTimer->stop();
    // The telescope stands level and points south: azimuth 180 degrees, altitude 0.
    calibration_.start(ARCSECONDS_PER_HALF_CIRCLE, 0.0);
    finish_ok();
    return true;
}

void TSetupWizard::finish_ok() {
    switch (calibration_.step()) {
    case calibration::TFreshCalibration::Step::waiting:
        if (!CalibrationTimer->isActive()) CalibrationTimer->start();
        return;
    case calibration::TFreshCalibration::Step::done:
        CalibrationTimer->stop();
        setup_finished(setup_view_state());
        calibration::recalibrated();
        close("Calibrated");
        return;
    case calibration::TFreshCalibration::Step::no_reading:
        CalibrationTimer->stop();
        platform::message_box(calibration::TFreshCalibration::NO_READING, "Setup");
        return;
    case calibration::TFreshCalibration::Step::idle:
        CalibrationTimer->stop();
        return;
    }
}

bool TSetupWizard::press_cancel() {
    if (!open_) return false;
    calibration_.cancel();
    CalibrationTimer->stop();
    SetupTimer->stop();
    close("Cancelled");
    return true;
}

void TSetupWizard::close(const char* outcome) {
    open_ = false;
    if (reported_step_ == 0) return;
    reported_step_ = 0;
    if (on_step) on_step(0, outcome);
}
