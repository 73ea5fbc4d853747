// The setup wizard's state machine (plain C++; Setup_view.h tells its steps).

#include "setup/setup_steps.h"

#include "astro/circle.h"
#include "config/params.h"
#include "engine/control.h"
#include "hardware/encoder_box.h"
#include "hardware/hal.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace {

constexpr double FIRST_MOVE = 3600.0;     // arcseconds: a first movement is more than one degree

TSetupViewState& module_state() {
    static TSetupViewState state;
    return state;
}

} // namespace

// ---- Plain logic ----------------------------------------------------------------------

TSetupViewState& setup_view_state() {
    return module_state();
}

void reset_setup_view() {
    module_state() = TSetupViewState{};
}

void checkdif(double& dif) {
    if (std::fabs(dif) > ARCSECONDS_PER_HALF_CIRCLE)
        dif += dif > 0 ? -ARCSECONDS_PER_CIRCLE : ARCSECONDS_PER_CIRCLE;
}

void setup_open_step(TSetupViewState& s) {
    if (Get_bparam("Setup_done")) {
        s.state = 4;
    } else {
        s.state = 1;
        Set_param("setup_allign", "Yes", "param");
    }
}

TSetupTick setup_tick(TSetupViewState& s) {
    TSetupTick shown;
    // Nothing is learned from the start counts: a jump from them to the box's first
    // report would look like a movement and teach a wrong exchange or direction.
    if (!control::position_known()) return shown;
    // Degrees to arcseconds in 64 bits: any integer the user typed gives its true range.
    const auto range = static_cast<double>(static_cast<int64_t>(Get_iparam("Setup_range")) * 3600);

    double hor = 0.0, vert = 0.0;
    control::read_pos(hor, vert);
    double difhor = hor - s.inithor;
    double difvert = vert - s.initvert;
    checkdif(difhor);
    checkdif(difvert);

    // The box has answered that it is configured already: go straight to the alignment.
    if (const auto box = encoder_box(); box && box->reports_configured()) s.state = 4;

    switch (s.state) {
    case 1:
        shown.hide_ticks = true;
        if (std::fabs(difhor) > FIRST_MOVE || std::fabs(difvert) > FIRST_MOVE) {
            s.state = 2;
            control::read_pos(s.inithor, s.initvert);
        }
        break;
    case 2:
        if (std::fabs(difhor) > range) {
            // The user turns the first axis to the left: a rising reading is a reversed encoder.
            if (difhor > 0) Set_param("ra_enc_ccw", "Yes", "-param");
            s.state = 3;
            shown.show_hor_tick = true;
        } else if (std::fabs(difvert) > range) {
            // The other encoder answered: the two are exchanged. From now on the readings
            // come exchanged, so the references are exchanged with them.
            Set_param("Enc_swap", "Yes", "-param");
            std::swap(s.inithor, s.initvert);
            s.state = 1;
        }
        break;
    case 3:
        if (std::fabs(difvert) > range) {
            // The user tilts the second axis up: a falling reading is a reversed encoder.
            if (difvert < 0) Set_param("de_enc_ccw", "Yes", "-param");
            s.state = 4;
            shown.show_ver_tick = true;
            shown.show_allign = true;
            shown.stop_timer = true;
            control::Set_Enc();
            // The box is asked for its configuration again once it has the new directions.
            hw_init_received = false;
        }
        break;
    case 4:
        if (Get_bparam("Setup_allign")) {
            shown.show_hor_tick = true;
            shown.show_ver_tick = true;
            shown.show_allign = true;
            shown.stop_timer = true;
            hw_init_received = false;
        }
        break;
    default:
        break;
    }
    return shown;
}

void setup_finished(const TSetupViewState& s) {
    if (s.state == 4) Set_param("Setup_done", "Yes", "param");
}

bool setup_wiring_changed() {
    // Only a box that is told its directions keeps them itself (a Bluetooth box or a
    // Basic Encoder box leaves them to the program, which follows what was learned).
    const std::shared_ptr<TEncoderBox> box = encoder_box();
    if (!box || !box->connected() || !box->takes_directions()) return false;
    const std::optional<TBoxFlags> answer = box->configuration();
    if (!answer || !answer->configured) return false;
    return answer->enc_swap != Get_bparam("Enc_swap") || answer->ra_enc_ccw != Get_bparam("ra_enc_ccw") ||
           answer->de_enc_ccw != Get_bparam("de_enc_ccw");
}
