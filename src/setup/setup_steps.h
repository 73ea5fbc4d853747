#pragma once
// The setup wizard's state machine without a window (Setup_view.h tells the steps):
// shared by the wizard window and the console's wizard (setup_wizard.h).
//
// Angles are doubles in arcseconds (1296000 = full circle).

#include <cstdint>

// ---- Plain logic (needs no window) ------------------------------------------------------------

// Module state of the wizard (one instance).
struct TSetupViewState {
    int32_t state = 1;     // 1 to 4; set by the main window before showing, and by the timer
    double inithor = 0.0;  // reference reading of the first axis, arcseconds; kept between runs
    double initvert = 0.0; // reference reading of the second axis, arcseconds; kept between runs
    bool first = true;     // true until the wizard has been shown once
};
TSetupViewState& setup_view_state();
// Starts from a fresh module state (tests).
void reset_setup_view();

// Folds an angle difference (arcseconds) into [-648000, 648000]: a magnitude above
// 648000 is brought back by one full turn; 648000 and -648000 themselves stay.
void checkdif(double& dif);

// What one tick of the wizard asks of its window.
struct TSetupTick {
    bool hide_ticks = false;    // state 1: both tick marks hidden
    bool show_hor_tick = false; // the first axis is learned (its tick and the second instruction)
    bool show_ver_tick = false; // the second axis is learned
    bool show_allign = false;   // the alignment text
    bool stop_timer = false;
};
// One tick of the state machine for a visible wizard: reads both axes
// (control::read_pos), moves between the states, stores what it learns, sends the
// direction command (control::Set_Enc) at the end of state 3 and clears
// hw_init_received when it stops. A "Setup_range" that is not an integer reads as 0.
TSetupTick setup_tick(TSetupViewState& s);

// The step the wizard opens in: 4 (the alignment) when "Setup_done" is Yes, else 1 with
// "setup_allign" set to Yes.
void setup_open_step(TSetupViewState& s);

// OK pressed: after the last step (the alignment, state 4) the wizard counts as finished
// ("Setup_done" := Yes), so that it no longer opens by itself at each start.
void setup_finished(const TSetupViewState& s);
// True when a box on USB has answered the configuration query as configured with other
// directions than those the wizard stored ("Enc_swap", "ra_enc_ccw", "de_enc_ccw"): its
// wiring looks changed since the wizard learned it. False while the answer is outstanding.
bool setup_wiring_changed();
