// The calibration and the alignment it carries.

#include "engine/calibration.h"

#include "hardware/hal.h"
#include "platform/platform.h"
#include "ui/language.h"

#include <cstdlib>

namespace calibration {

namespace {

constexpr int64_t SAME_COUNTS = 2;   // counts: a box back within this much kept its place
constexpr uint64_t FRESH_CYCLES = 2; // control cycles after a reconnection: counts of the box that came back

// A text of the wizard's window in the language file, "%1" replaced by `value`.
std::string setup_text(const char* key, const std::string& value = "") {
    std::string text = GetCaption("Setup", key, "");
    // Only the first "%1" is replaced, and a "%1" inside the value stays as it is; a text without
    // one comes back unchanged.
    if (const std::size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

} // namespace

std::string replug_message() {
    return GetCaption("Main_view", "Box_reconnected", "");
}

bool in_force(const aligning::TAlignmentView& alignment) {
    return alignment.has_model || !alignment.points.empty();
}

bool in_force() {
    return in_force(aligning::view());
}

std::optional<std::string> TReplugWatch::look(bool box, const TPointingSnapshot& now, bool alignment) {
    const bool was = counted_box_;
    counted_box_ = box;
    // With the box gone the last counts stay untouched: they are what the returning box is
    // compared with.
    if (!box) return std::nullopt;
    // The first box of a run has no earlier counts, so nothing becomes pending for it.
    if (!was && have_counts_) {
        pending_ = true;
        sequence_ = now.sequence;
    }
    if (!now.valid) return std::nullopt;
    // The sequence grows only with valid positions. A box back at sequence 50 is compared from 52
    // on; until then the old counts must not be overwritten, hence the return before they are
    // stored below.
    if (pending_ && now.sequence < sequence_ + FRESH_CYCLES) return std::nullopt;
    std::optional<std::string> told;
    if (pending_) {
        pending_ = false;
        // The axis that moved more decides: 1000 to 1002 is still the same place, 1000 to 1003 is
        // a jump.
        const int64_t jump = std::max(std::llabs(now.count1 - count1_), std::llabs(now.count2 - count2_));
        if (jump > SAME_COUNTS && alignment) told = replug_message();
    }
    // Stored after the comparison, so a jump is told once and the new counts become the reference
    // for the next reconnection.
    have_counts_ = true;
    count1_ = now.count1;
    count2_ = now.count2;
    return told;
}

std::optional<std::string> TReplugWatch::look(bool box) {
    // The alignment is asked for only when a comparison is due (it copies the points).
    const TPointingSnapshot now = control::pointing();
    // Worked out before the other look() runs, since that one overwrites counted_box_.
    const bool due = box && (pending_ || (!counted_box_ && have_counts_));
    return look(box, now, due && in_force());
}

std::string discard_question(const aligning::TAlignmentView& alignment, bool step_walked) {
    if (step_walked || !in_force(alignment)) return "";
    const std::size_t n = alignment.points.size();
    // In force with no points can only mean a kept model.
    const std::string what = n == 0   ? setup_text("Discard_kept")
                             : n == 1 ? setup_text("Discard_one_point")
                                      : setup_text("Discard_points", std::to_string(n));
    return setup_text("Discard_question", what);
}

std::string discard_confirmation(const std::string& question) {
    return setup_text("Discard_confirm", question);
}

std::string no_reading_message() {
    return setup_text("No_reading");
}

std::string discard_question(bool step_walked) {
    return discard_question(aligning::view(), step_walked);
}

void recalibrated() {
    if (in_force()) aligning::clear();
}

void TFreshCalibration::start(double first, double second, std::chrono::milliseconds deadline) {
    active_ = true;
    mark_ = position_mark();
    first_ = first;
    second_ = second;
    deadline_ = platform::monotonic_now() + deadline;
}

TFreshCalibration::Step TFreshCalibration::step() {
    if (!active_) return Step::idle;
    // Freshness is tested before the deadline, so a reading that came between two timer looks
    // still calibrates even if the deadline has passed meanwhile.
    if (position_fresh_since(mark_)) {
        active_ = false;
        control::Set_Cal(first_, second_);
        return Step::done;
    }
    if (platform::monotonic_now() < deadline_) return Step::waiting;
    active_ = false;
    return Step::no_reading;
}

} // namespace calibration
