#pragma once
// The calibration and the alignment it carries, as the desktop and the console share them:
// a replugged box never changes the pointing silently, the setup wizard's OK asks before
// it throws an alignment away, and OK calibrates on counts read after it was pressed.
// Plain C++: no Qt.
//
// Angles in arcseconds.

#include "engine/aligning.h"
#include "engine/control.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace calibration {

// The texts below come from the language file ("Setup" and "Main_view" keys), English
// by default.
// Told when a box came back with other counts while an alignment is in force
// ("Box reconnected: centre a bright star and sync").
std::string replug_message();

// Whether an alignment is in force: points taken, or a model kept from an earlier night.
// A new calibration would make it point wrong.
bool in_force(const aligning::TAlignmentView& alignment);
bool in_force();

// Watches the box's counts across a reconnection. A box that comes back with the counts
// it had (within 2 counts on each axis) keeps everything; one whose counts jumped keeps
// the alignment (it may still be right but for its zero points) and asks for a one-star
// sync. Fed with every look at the box (the console's tick, the main window's timer).
class TReplugWatch {
  public:
    // `box`: a box is connected now; `now`: the control loop's latest position;
    // `alignment`: an alignment is in force. The message to tell, once, when a box came
    // back with counts that jumped; nothing otherwise.
    std::optional<std::string> look(bool box, const TPointingSnapshot& now, bool alignment);
    // The same with the box, the position and the alignment of the running program.
    std::optional<std::string> look(bool box);

  private:
    bool counted_box_ = false; // a box was connected at the last look
    bool have_counts_ = false; // the counts below are those of a box seen before
    bool pending_ = false;     // a box came back; its fresh counts are not compared yet
    int64_t count1_ = 0, count2_ = 0;
    uint64_t sequence_ = 0; // the control loop's cycle when the box came back
};

// The setup wizard's OK recalibrates. With an alignment in force and no step walked since
// the wizard opened, it would only throw the alignment away: the user is asked first.
// The question's first part ("OK recalibrates and discards the alignment (3 points)"),
// empty when OK may go ahead at once. A step walked is a movement the wizard learned from
// (its steps 2 and 3), not a box that reports itself configured.
std::string discard_question(const aligning::TAlignmentView& alignment, bool step_walked);
std::string discard_question(bool step_walked);
// The wizard window's Yes/No question for it: "<question>. Recalibrate and discard it?".
std::string discard_confirmation(const std::string& question);
// Told when OK found no fresh reading ("No reading from the encoder box since OK was
// pressed: nothing was calibrated. Check the box's link and press OK again.").
std::string no_reading_message();
// After OK calibrated: an alignment of the old calibration would point wrong, so it goes.
void recalibrated();

// The calibration of OK on counts read after OK was pressed. A box that sends its counts
// only when asked (Bluetooth) may still hold counts of a request sent before: the wizard
// waits for the next fresh reading, up to a deadline.
class TFreshCalibration {
  public:
    enum class Step { idle, waiting, done, no_reading };
    // OK was pressed now: the present counts are to read as `first`, `second` (the
    // wizard's 648000 and 0: pointing south, level).
    void start(double first, double second,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(DEADLINE_MS));
    // Looks again (at once after start, then on the wizard's timer): done once the
    // calibration is made on fresh counts, no_reading when the deadline passed first
    // (nothing is calibrated; no_reading_message() tells the user), waiting in between.
    Step step();
    bool waiting() const { return active_; }
    void cancel() { active_ = false; }

    static constexpr int DEADLINE_MS = 5000;

  private:
    bool active_ = false;
    uint64_t mark_ = 0;
    double first_ = 0, second_ = 0;
    std::chrono::steady_clock::time_point deadline_{};
};

} // namespace calibration
