#pragma once
// The setup wizard "Setup": learns from the user's movements of the telescope
// whether the two encoders are exchanged and in which direction each one counts,
// stores that in "Enc_swap", "ra_enc_ccw" and "de_enc_ccw" (only ever "Yes"), sends
// it to the encoder box, and then calibrates the axes at a known position (level,
// pointing south). A small modal window driven by a 100 ms timer and four states:
//   1  waiting for a first movement (more than 1 degree on either axis)
//   2  learning the first axis (more than "Setup_range" degrees)
//   3  learning the second axis
//   4  alignment: the user places the telescope and presses OK
// What is learned is stored the moment it is learned, whichever button ends the
// wizard; OK also calibrates, Cancel leaves the calibration as it was.
//
// Direction rules, and what the instruction texts must say. The wizard decides from
// the sign of each movement, so each instruction names one fixed turning direction:
//   - "L_mv_hor" (first axis, azimuth): turn the telescope to the LEFT, that is
//     counter-clockwise seen from above (standing behind it, facing south: towards
//     the east). A correctly counting first encoder reads a falling azimuth then; a
//     rising one marks the encoder as reversed ("ra_enc_ccw" = "Yes").
//   - "L_mv_ver" (second axis, altitude): tilt the telescope UP. A correctly counting
//     second encoder reads a rising altitude then; a falling one marks it as reversed
//     ("de_enc_ccw" = "Yes").
//   Turning the second axis while the first one is asked for means the encoders are
//   exchanged ("Enc_swap" = "Yes"); the wizard then starts over at state 1.
// The language file (window key "Setup") gives "L_mv_hor", "L_mv_ver", "B_OK",
// "B_Cancel" and the memo "M_allign". The memo takes its lines from the file only
// (pieces separated by ";"), so the file must hold an "M_allign" entry, or the
// alignment step shows an empty text.
//
// How the program entry and the main window use it (all on the user-interface thread):
//   - The entry creates the wizard hidden, after the control window:
//       auto* Setup = new TSetup(main_window);   // lives until the process ends
//     (parent = the main window, so it stays above it; nullptr works as well).
//   - The main window's Setup action places it (Setup->move(...), its width is
//     Setup->width()), sets the starting state and, when it is not visible yet,
//     switches the timer on and shows it modally:
//       setup_view_state().state = Get_bparam("Setup_done") ? 4 : 1;
//       if (!Setup->isVisible()) { Setup->SetupTimer->start(); Setup->exec(); }
//     exec() returns QDialog::Accepted after OK (calibrated), QDialog::Rejected after
//     Cancel or when the window is closed otherwise. The wizard is modal to its parent
//     window: the main window (and windows it owns) take no input while it is open;
//     a top-level window without a parent (the box simulator's, say) stays usable.
//   - On its first showing the wizard translates its captions, switches its timer on
//     and asks the box for its configuration (control::Request_setup).
//
// Driven without its buttons (the headless console's "setup", "ok" and "cancel"):
//   wizard->on_step = [](int step, const std::string& text) { ... };
//   wizard->start_wizard();   // as the main window's Setup action, but not blocking
//   wizard->press_ok();       // or press_cancel(), once the user has done the step
// on_step is called on the user-interface thread each time the wizard enters a
// step (1 to 4; also the step it starts in), whoever started it, with the
// instruction it shows for that step: "L_mv_hor" in steps 1 and 2, "L_mv_ver" in
// step 3, the alignment text "M_allign" (lines joined by "\n") in step 4. When
// the wizard closes it is called once more with step 0 and "Calibrated" (OK) or
// "Cancelled" (Cancel, or the window closed).
//
// Angles are doubles in arcseconds (1296000 = full circle).

#include <QDialog>

#include "engine/calibration.h"
#include "setup/setup_steps.h"

#include <cstdint>
#include <functional>
#include <string>

class QPixmap;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QTimer;
class TImage;
class TStaticText;

// ---- The window (Qt) --------------------------------------------------------------------

class TSetup : public QDialog {
    Q_OBJECT
  public:
    explicit TSetup(QWidget* parent = nullptr);

    // Handlers, named after their control and event.
    void FormCreate();
    void FormActivate();
    void SetupTimerTimer();
    void B_OKClick();
    void B_CancelClick();

    // ---- Driving the wizard from outside its window (the headless console) --------
    // Called at each step the wizard enters, and with step 0 when it closes (see
    // the header comment).
    std::function<void(int step, const std::string& text)> on_step;
    // Starts the wizard as the main window's Setup action does: step 4 when
    // "Setup_done" is Yes, else step 1 with "Setup_allign" set to Yes; switches the
    // timer on and shows the wizard without waiting for it to close (show, not
    // exec). False, and nothing changes, when the wizard is open already.
    bool start_wizard();
    // Press OK (calibrates, closes) or Cancel (closes). False, and nothing
    // happens, when the wizard is not open.
    bool press_ok();
    bool press_cancel();
    // The instruction shown in a step (1 to 4).
    std::string step_text(int step) const;

    TImage* chk_mvhor = nullptr;
    TImage* chk_mvver = nullptr;
    TStaticText* L_mv_hor = nullptr;
    TStaticText* L_mv_ver = nullptr;
    QPlainTextEdit* M_allign = nullptr;
    QPushButton* B_OK = nullptr;
    QPushButton* B_Cancel = nullptr;
    QTimer* SetupTimer = nullptr; // 100 ms, off until the wizard is shown
    // While OK waits for counts read after it was pressed (a box asked for its counts).
    QTimer* CalibrationTimer = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // A static text grows to its caption's width (up to the window's edge), as its
    // caption comes from the language file.
    void fit_caption(TStaticText* text);
    // Calls on_step when the wizard's step is not the one reported last.
    void report_step();
    // OK's calibration once fresh counts came (or the message that none came).
    void finish_ok();
    int reported_step_ = 0; // 0: none since the wizard was last shown
    bool stepped_ = false;  // the user walked a step the wizard learned from (2 or 3)
    calibration::TFreshCalibration calibration_;
};

// The green tick mark, 256 x 256 pixels on a transparent background, drawn at run time.
QPixmap tick_picture();
