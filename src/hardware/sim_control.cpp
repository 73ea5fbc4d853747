// The simulator's control language.

#include "hardware/sim_control.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

namespace hardware {

namespace {

// Turns lines of text into calls on a TBoxSimulator and words the results as one answer line each.
// TSimCommandStream::feed() gathers bytes up to a line end and hands the line to
// run_sim_command(), which splits it into words, matches the first one and checks the arguments
// before it changes the box. Steps that can fail give back an empty string for success and a
// reason otherwise, which error() turns into the answer. Between calls the stream keeps the
// unfinished line and whether an overlong one is being skipped.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> result;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) result.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) result.push_back(std::move(word));
    return result;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A word as it may be repeated in an answer: printable ASCII, at most 40 bytes.
std::string shown(const std::string& word) {
    std::string text;
    for (char c : word.substr(0, 40))
        text += c >= 0x20 && c < 0x7F ? c : '?';
    if (word.size() > 40) text += "...";
    return text;
}

// The whole word must be a number: "12x" stops before the end and fails, as does a leading "+",
// which from_chars does not take. "inf" and "nan" do parse, so isfinite turns them away. value may
// already be overwritten when this returns false.
bool read_number(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool read_integer(const std::string& text, int64_t& value) {
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

std::string error(const std::string& reason) {
    return "error " + reason;
}

// Fixed with 4 decimals, "." whatever the locale.
std::string degrees_text(double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    std::string written(text, result.ptr);
    // A tiny negative such as -0.00001 rounds to "-0.0000"; the sign is dropped so that zero has
    // one spelling.
    return written == "-0.0000" ? "0.0000" : written;
}

// The shortest text that reads back as the same number, "." whatever the locale.
std::string number_text(double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string state_answer(TBoxSimulator& box) {
    auto [first, second] = box.reported_counts();
    TTrueDirection direction = box.direction();
    const TTrueDirection sky = sky_for_observed(box.mount(), direction);
    return "ok counts " + std::to_string(first) + " " + std::to_string(second) + " az " +
           degrees_text(direction.az) + " alt " + degrees_text(direction.alt) + " sky_az " + degrees_text(sky.az) +
           " sky_alt " + degrees_text(sky.alt);
}

std::string mount_answer(const TSimMount& m) {
    return "ok tilt=" + number_text(m.tilt) + " toward=" + number_text(m.toward) +
           " az_zero=" + number_text(m.az_zero) + " alt_zero=" + number_text(m.alt_zero) +
           " nonperp=" + number_text(m.nonperp) + " collimation=" + number_text(m.collimation) +
           " swap=" + (m.swap ? "1" : "0") + " reverse1=" + (m.reverse1 ? "1" : "0") +
           " reverse2=" + (m.reverse2 ? "1" : "0") + " steps1=" + std::to_string(m.steps1) +
           " steps2=" + std::to_string(m.steps2) + " refraction=" + (m.refraction ? "1" : "0");
}

// Applies one KEY=VALUE to the mount; empty when taken, else the reason.
std::string set_key(TSimMount& m, const std::string& item) {
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0) return "mount takes KEY=VALUE, not \"" + shown(item) + "\"";
    const std::string key = lower(item.substr(0, equals));
    const std::string value = item.substr(equals + 1);
    // The key picks the field to write: angles first, then switches, then steps. A null pointer
    // passes the item on to the next group, and a key found in none of them is unknown.
    double* angle = key == "tilt"          ? &m.tilt
                    : key == "toward"      ? &m.toward
                    : key == "az_zero"     ? &m.az_zero
                    : key == "alt_zero"    ? &m.alt_zero
                    : key == "nonperp"     ? &m.nonperp
                    : key == "collimation" ? &m.collimation
                                           : nullptr;
    if (angle) {
        // A failed parse can already have changed the field ("12x" leaves 12), so m must be a
        // working copy that the caller drops on failure.
        if (!read_number(value, *angle)) return key + " must be a number of degrees, not \"" + shown(value) + "\"";
        return {};
    }
    bool* wiring = key == "swap"         ? &m.swap
                   : key == "reverse1"   ? &m.reverse1
                   : key == "reverse2"   ? &m.reverse2
                   : key == "refraction" ? &m.refraction
                                         : nullptr;
    if (wiring) {
        if (value != "0" && value != "1") return key + " must be 0 or 1, not \"" + shown(value) + "\"";
        *wiring = value == "1";
        return {};
    }
    int32_t* steps = key == "steps1" ? &m.steps1 : key == "steps2" ? &m.steps2 : nullptr;
    if (steps) {
        int64_t count = 0;
        // The range is tested in 64 bits before narrowing to int32_t: 4294967298 would otherwise
        // turn into 2 and pass. Both ends, 2 and 16777216, are taken.
        if (!read_integer(value, count) || count < 2 || count > (1 << 24))
            return key + " must be a whole number of counts from 2 to 16777216, not \"" + shown(value) + "\"";
        *steps = static_cast<int32_t>(count);
        return {};
    }
    return "unknown mount key \"" + shown(key) + "\"";
}

} // namespace

std::string run_sim_command(TBoxSimulator& box, const std::string& line) {
    std::string text = line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const std::vector<std::string> w = words(text);
    if (w.empty()) return error("empty command");
    const std::string command = lower(w[0]);
    const size_t arguments = w.size() - 1;
    // Gives the usage text when the number of arguments is wrong and an empty string when it is
    // right, so that the result serves directly as the reason.
    auto wants = [&](size_t count, const char* form) -> std::string {
        if (arguments == count) return {};
        return std::string(form);
    };

    if (command == "point" || command == "move" || command == "sky") {
        if (std::string form = wants(2, command == "point" ? "point takes AZ ALT (degrees)"
                                        : command == "sky" ? "sky takes AZ ALT (degrees)"
                                                           : "move takes DAZ DALT (degrees)");
            !form.empty())
            return error(form);
        double first = 0, second = 0;
        // The first word is parsed again in the message to find which one to blame: "point 10 b"
        // names b, "point a b" names a.
        if (!read_number(w[1], first) || !read_number(w[2], second))
            return error("not a number of degrees: \"" + shown(read_number(w[1], first) ? w[2] : w[1]) + "\"");
        std::string reason;
        if (command == "sky") {
            // A star's refraction-free direction: the tube goes where the air shows it.
            if (!(second >= -90 && second <= 90)) return error("the altitude must be from -90 to 90 degrees");
            reason = box.point(observed_for_sky(box.mount(), {first, second}));
        } else {
            reason = command == "point" ? box.point({first, second}) : box.move(first, second);
        }
        return reason.empty() ? "ok" : error(reason);
    }
    if (command == "counts") {
        if (std::string form = wants(2, "counts takes C1 C2"); !form.empty()) return error(form);
        int64_t first = 0, second = 0;
        const int64_t turn = box.counts_per_turn();
        // A box with 4096 counts per turn takes 0 to 4095. The test is made on the 64-bit values,
        // before the casts to int32_t below.
        if (!read_integer(w[1], first) || !read_integer(w[2], second) || first < 0 || second < 0 ||
            first >= turn || second >= turn)
            return error("counts must be whole numbers from 0 to " + std::to_string(turn - 1));
        box.set_reported_counts(static_cast<int32_t>(first), static_cast<int32_t>(second));
        return "ok";
    }
    if (command == "face") {
        if (arguments != 0) return error("face takes nothing");
        const std::string face = box.open_face();
        return face.empty() ? error("this box has no other face (a Basic Encoder box's has)") : "ok " + face;
    }
    if (command == "state") {
        if (arguments != 0) return error("state takes nothing");
        return state_answer(box);
    }
    if (command == "mount") {
        // The keys go into a copy, which reaches set_mount() once all of them have been taken:
        // "mount tilt=1 swap=2" is refused whole and the tilt stays as it was. A key given twice
        // ends with its last value.
        TSimMount mount = box.mount();
        if (arguments == 0) return mount_answer(mount);
        for (size_t i = 1; i < w.size(); ++i)
            if (std::string reason = set_key(mount, w[i]); !reason.empty()) return error(reason);
        std::string reason = box.set_mount(mount);
        return reason.empty() ? "ok" : error(reason);
    }
    if (command == "unplug" || command == "plug") {
        if (arguments != 0) return error(command + " takes nothing");
        if (command == "unplug")
            box.unplug();
        else
            box.plug();
        return "ok";
    }
    if (command == "drift") {
        // A missing or surplus argument leaves this empty, so it gets the same error as a wrong
        // word.
        const std::string how = arguments == 1 ? lower(w[1]) : "";
        if (how != "on" && how != "off") return error("drift takes on or off");
        box.set_drift(how == "on");
        return "ok";
    }
    return error("unknown command \"" + shown(w[0]) + "\"");
}

// A command may arrive in pieces: "sta" gives no answer, and a following "te\n" completes it and
// gives the state. Each client needs a stream of its own, or halves of different clients' lines
// would be joined.
std::string TSimCommandStream::feed(TBoxSimulator& box, const std::string& bytes) {
    std::string answers;
    for (char c : bytes) {
        if (c == '\n') {
            // A skipped line has had its error already, so its line end adds no second answer and
            // just ends the skipping.
            if (!skipping_) answers += run_sim_command(box, pending_) + "\n";
            pending_.clear();
            skipping_ = false;
            continue;
        }
        if (skipping_) continue;
        pending_ += c;
        // The 1025th byte of a line trips this. The error goes out at once, without waiting for
        // the line end, and skipping_ drops the rest so that the tail is not run as a command. The
        // limit also bounds how much an endless line can make pending_ hold.
        if (pending_.size() > SIM_CONTROL_LINE_LIMIT) {
            answers += error("line too long (at most " + std::to_string(SIM_CONTROL_LINE_LIMIT) + " bytes)") + "\n";
            pending_.clear();
            skipping_ = true;
        }
    }
    return answers;
}

} // namespace hardware
