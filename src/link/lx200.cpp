// The LX200 command set: one client's session (see lx200.h).

#include "link/lx200.h"

#include "astro/circle.h"
#include "nebrulo_version.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

constexpr char ACK = 0x06;

// `value` wrapped into [0, period); a value that is not finite gives 0.
double wrap(double value, double period) {
    if (!std::isfinite(value)) return 0.0;
    double wrapped = std::fmod(value, period);
    if (wrapped < 0) wrapped += period;
    return wrapped >= period ? 0.0 : wrapped;
}

// A whole number of `unit`s nearest to `value` (>= 0, finite), wrapped at `units_per_turn`.
long long round_units(double value, double unit, long long units_per_turn) {
    long long units = std::llround(value / unit);
    return units_per_turn > 0 ? units % units_per_turn : units;
}

std::string printf_text(const char* format, auto... values) {
    char text[64];
    int length = std::snprintf(text, sizeof text, format, values...);
    return std::string(text, length < 0 ? 0 : std::min<std::size_t>(length, sizeof text - 1));
}

// A small reader over the text of a command's argument.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}
    void skip_blanks() {
        while (pos_ < text_.size() && text_[pos_] == ' ')
            ++pos_;
    }
    bool at_end() const { return pos_ == text_.size(); }
    // Takes the next character when it is one of `set`.
    bool take(std::string_view set) {
        if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Takes a sign when one comes ("+" or "-"): true after a "-".
    bool take_sign() {
        if (take("-")) return true;
        take("+");
        return false;
    }
    // Reads 1 to `max_digits` decimal digits.
    std::optional<int> digits(std::size_t max_digits) {
        std::size_t start = pos_;
        int value = 0;
        while (pos_ < text_.size() && pos_ - start < max_digits && text_[pos_] >= '0' && text_[pos_] <= '9')
            value = value * 10 + (text_[pos_++] - '0');
        if (pos_ == start) return std::nullopt;
        return value;
    }
    // Reads a decimal fraction after a '.' already taken: ".5" gives 0.5. Up to 6 digits.
    std::optional<double> fraction() {
        std::size_t start = pos_;
        double value = 0.0, scale = 0.1;
        while (pos_ < text_.size() && pos_ - start < 6 && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value += scale * (text_[pos_++] - '0');
            scale /= 10;
        }
        if (pos_ == start) return std::nullopt;
        return value;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Reads "HH:MM:SS[.s]", "HH:MM.T" or "HH:MM" into seconds of a day, [0, 86400).
std::optional<double> parse_clock(std::string_view text) {
    Cursor cursor(text);
    cursor.skip_blanks();
    auto hours = cursor.digits(2);
    if (!hours || !cursor.take(":")) return std::nullopt;
    auto minutes = cursor.digits(2);
    if (!minutes) return std::nullopt;
    double seconds = 0.0;
    if (cursor.take(".")) {
        auto tenths = cursor.fraction();
        if (!tenths) return std::nullopt;
        seconds = *tenths * 60.0;
    } else if (cursor.take(":")) {
        auto whole = cursor.digits(2);
        if (!whole) return std::nullopt;
        seconds = *whole;
        if (cursor.take(".")) {
            auto part = cursor.fraction();
            if (!part) return std::nullopt;
            seconds += *part;
        }
        if (*whole >= 60) return std::nullopt;
    }
    cursor.skip_blanks();
    if (!cursor.at_end() || *hours >= 24 || *minutes >= 60) return std::nullopt;
    return *hours * 3600.0 + *minutes * 60.0 + seconds;
}

// Reads a signed number of hours "sHH", "sHH.H" (sign optional) into seconds.
std::optional<int32_t> parse_offset_hours(std::string_view text) {
    Cursor cursor(text);
    cursor.skip_blanks();
    const bool negative = cursor.take_sign();
    auto hours = cursor.digits(2);
    if (!hours) return std::nullopt;
    double value = *hours;
    if (cursor.take(".")) {
        auto part = cursor.fraction();
        if (!part) return std::nullopt;
        value += *part;
    }
    cursor.skip_blanks();
    if (!cursor.at_end() || value > 14.0) return std::nullopt;
    return static_cast<int32_t>(std::lround((negative ? -value : value) * 3600.0));
}

// Reads "MM/DD/YY" into a calendar date of 2000-2099.
std::optional<std::chrono::year_month_day> parse_date(std::string_view text) {
    Cursor cursor(text);
    cursor.skip_blanks();
    auto month = cursor.digits(2);
    if (!month || !cursor.take("/")) return std::nullopt;
    auto day = cursor.digits(2);
    if (!day || !cursor.take("/")) return std::nullopt;
    auto year = cursor.digits(2);
    cursor.skip_blanks();
    if (!year || !cursor.at_end()) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(2000 + *year),
                                     std::chrono::month(static_cast<unsigned>(*month)),
                                     std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) return std::nullopt;
    return date;
}

// Fills the identity's empty fields: the program's version and the build's date and time.
TLX200Identity complete(TLX200Identity identity) {
    if (identity.firmware_number.empty()) identity.firmware_number = NEBRULO_VERSION;
    if (identity.firmware_date.empty()) {
        identity.firmware_date = __DATE__; // "Mmm dd yyyy", the day padded with a blank
        if (identity.firmware_date.size() > 4 && identity.firmware_date[4] == ' ')
            identity.firmware_date[4] = '0';
    }
    if (identity.firmware_time.empty()) identity.firmware_time = __TIME__;
    return identity;
}

// A text for a client's answer: one line without '#' (which would end the answer early)
// and without control bytes, at most 64 bytes.
std::string answer_text(const std::string& text) {
    std::string clean;
    for (char c : text) {
        if (clean.size() >= 64) break;
        if (c == '#') continue;
        clean += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return clean;
}

// A declination as given by the provider, signed: (648000, 1296000) wraps to negative.
double signed_angle(double angle) {
    double wrapped = wrap(angle, ARCSECONDS_PER_CIRCLE);
    return wrapped > ARCSECONDS_PER_CIRCLE / 2 ? wrapped - ARCSECONDS_PER_CIRCLE : wrapped;
}

} // namespace

// ---- Text forms --------------------------------------------------------------------------

std::string lx200_format_ra(double RA, bool high_precision) {
    double seconds_of_day = wrap(RA, ARCSECONDS_PER_CIRCLE) / 15.0;
    if (high_precision) {
        long long s = round_units(seconds_of_day, 1.0, 86400);
        return printf_text("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    }
    long long tenths = round_units(seconds_of_day, 6.0, 14400); // tenths of a minute
    return printf_text("%02lld:%02lld.%01lld", tenths / 600, tenths / 10 % 60, tenths % 10);
}

std::string lx200_format_signed(double angle, bool high_precision) {
    if (!std::isfinite(angle)) angle = 0.0;
    angle = std::clamp(angle, -ARCSECONDS_PER_QUARTER_CIRCLE, ARCSECONDS_PER_QUARTER_CIRCLE);
    double magnitude = std::fabs(angle);
    if (high_precision) {
        long long s = std::llround(magnitude);
        char sign = angle < 0 && s != 0 ? '-' : '+';
        return printf_text("%c%02lld*%02lld:%02lld", sign, s / 3600, s / 60 % 60, s % 60);
    }
    long long m = std::llround(magnitude / 60.0);
    char sign = angle < 0 && m != 0 ? '-' : '+';
    return printf_text("%c%02lld*%02lld", sign, m / 60, m % 60);
}

std::string lx200_format_turn(double angle, bool high_precision) {
    double wrapped = wrap(angle, ARCSECONDS_PER_CIRCLE);
    if (high_precision) {
        long long s = round_units(wrapped, 1.0, static_cast<long long>(ARCSECONDS_PER_CIRCLE));
        return printf_text("%03lld*%02lld'%02lld", s / 3600, s / 60 % 60, s % 60);
    }
    long long m = round_units(wrapped, 60.0, 21600);
    return printf_text("%03lld*%02lld", m / 60, m % 60);
}

std::optional<double> lx200_parse_ra(const std::string& text) {
    auto seconds = parse_clock(text);
    if (!seconds) return std::nullopt;
    return wrap(*seconds * 15.0, ARCSECONDS_PER_CIRCLE);
}

std::optional<double> lx200_parse_angle(const std::string& text, int32_t limit_degrees) {
    Cursor cursor(text);
    cursor.skip_blanks();
    const bool negative = cursor.take_sign();
    auto degrees = cursor.digits(3);
    if (!degrees || !cursor.take("*:\xDF")) return std::nullopt;
    auto minutes = cursor.digits(2);
    if (!minutes || *minutes >= 60) return std::nullopt;
    double seconds = 0.0;
    if (cursor.take(":'")) {
        auto whole = cursor.digits(2);
        if (!whole || *whole >= 60) return std::nullopt;
        seconds = *whole;
        if (cursor.take(".")) {
            auto part = cursor.fraction();
            if (!part) return std::nullopt;
            seconds += *part;
        }
    }
    cursor.skip_blanks();
    if (!cursor.at_end()) return std::nullopt;
    double magnitude = *degrees * 3600.0 + *minutes * 60.0 + seconds;
    if (magnitude > limit_degrees * 3600.0) return std::nullopt;
    return negative ? -magnitude : magnitude;
}

// ---- Session -------------------------------------------------------------------------------

TLX200Session::TLX200Session(TLX200Provider provider, TLX200Sink sink, TLX200Identity identity)
    : provider_(std::move(provider)), sink_(std::move(sink)), identity_(complete(std::move(identity))) {}

std::string TLX200Session::feed(const char* data, size_t n) {
    std::string reply;
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c == ACK) {
            // A client asks for the mount type on its own; a command it left half-sent is
            // given up.
            in_command_ = discarding_ = false;
            command_.clear();
            ++commands_;
            reply += execute(std::string(1, ACK));
        } else if (in_command_) {
            if (c == '#') {
                ++commands_;
                reply += execute(command_);
                in_command_ = false;
                command_.clear();
            } else if (command_.size() + 2 >= MAX_COMMAND_BYTES) {
                in_command_ = false;
                discarding_ = true;
                command_.clear();
            } else {
                command_ += c;
            }
        } else if (discarding_) {
            if (c == '#')
                discarding_ = false;
            else if (c == ':')
                discarding_ = false, in_command_ = true;
        } else if (c == ':') {
            in_command_ = true;
        }
        // Anything else between commands ('#' alone, line ends, noise) is skipped.
    }
    return reply;
}

TLX200Snapshot TLX200Session::snapshot() const {
    return provider_ ? provider_() : TLX200Snapshot{};
}

std::string TLX200Session::execute(const std::string& command) {
    if (command.size() == 1 && command[0] == ACK) return snapshot().equatorial ? "P" : "A";
    if (std::optional<std::string> a = query_answer(command)) return *a;
    if (std::optional<std::string> a = setter_answer(command)) return *a;
    if (std::optional<std::string> a = goto_answer(command)) return *a;
    // Halt, move and rate commands (":Q#", ":Qe#", ":Me#", ":RS#", ...): the mount is
    // pushed by hand, so they are accepted and do nothing; they have no answer, like every
    // command this session does not know.
    return {};
}

// The position, the site, the clock, the mount's identity and state.
std::optional<std::string> TLX200Session::query_answer(const std::string& command) {
    if (command == "GR" || command == "GD" || command == "GA" || command == "GZ") {
        TLX200Snapshot now = snapshot();
        if (!now.has_position) return std::string();
        if (command == "GR") return lx200_format_ra(now.RA, high_precision_) + "#";
        if (command == "GD") return lx200_format_signed(signed_angle(now.Dec), high_precision_) + "#";
        if (command == "GA") return lx200_format_signed(signed_angle(now.Alt), high_precision_) + "#";
        return lx200_format_turn(now.Az, high_precision_) + "#";
    }
    if (command == "U") {
        high_precision_ = !high_precision_;
        return std::string();
    }
    if (command == "Gt") return lx200_format_signed(signed_angle(snapshot().Lat), false) + "#";
    if (command == "Gg") return lx200_format_turn(-snapshot().Long, false) + "#"; // west positive
    if (command == "GG") {
        long long offset = snapshot().utc_offset_seconds; // local minus UTC
        double hours = static_cast<double>(-offset) / 3600.0; // to add to local time to get UTC
        if (offset % 3600 == 0) return printf_text("%+03lld#", -offset / 3600);
        return printf_text("%+05.1f#", hours);
    }
    if (command == "GC" || command == "GL" || command == "Ga") {
        TLX200Snapshot now = snapshot();
        auto local =
            std::chrono::floor<std::chrono::seconds>(now.utc) + std::chrono::seconds(now.utc_offset_seconds);
        auto day = std::chrono::floor<std::chrono::days>(local);
        if (command == "GC") {
            std::chrono::year_month_day date(day);
            return printf_text("%02u/%02u/%02d#", static_cast<unsigned>(date.month()),
                               static_cast<unsigned>(date.day()),
                               ((static_cast<int>(date.year()) % 100) + 100) % 100);
        }
        long long s = (local - day).count();
        if (command == "Ga") { // 12 hours
            long long hours = s / 3600 % 12;
            return printf_text("%02lld:%02lld:%02lld#", hours == 0 ? 12 : hours, s / 60 % 60, s % 60);
        }
        return printf_text("%02lld:%02lld:%02lld#", s / 3600, s / 60 % 60, s % 60);
    }
    if (command == "GVP") return identity_.product + "#";
    if (command == "GVN") return identity_.firmware_number + "#";
    if (command == "GVD") return identity_.firmware_date + "#";
    if (command == "GVT") return identity_.firmware_time + "#";
    if (command == "GVF") return identity_.product + " " + identity_.firmware_number + "#";
    // Asked by INDI's drivers while they connect: each one unanswered costs them a time-out.
    if (command == "Gc") return "24#"; // the clock's format, 24 hours
    if (command == "GM" || command == "GN" || command == "GO" || command == "GP")
        return identity_.site_name + "#";
    if (command == "GT") return "60.1#"; // tracking rate, the sidereal rate in Meade's units
    // Distance bars of a slew: the mount is pushed by hand, so no slew is ever under way.
    if (command == "D") return "#";
    if (command == "GS") {
        long long s = round_units(wrap(snapshot().LST, ARCSECONDS_PER_CIRCLE) / 15.0, 1.0, 86400);
        return printf_text("%02lld:%02lld:%02lld#", s / 3600, s / 60 % 60, s % 60);
    }
    if (command == "GW") {
        // Mount, tracking (the position follows the sky), stars aligned (up to 3).
        TLX200Snapshot now = snapshot();
        return std::string(1, now.equatorial ? 'P' : 'A') + "T" +
               std::to_string(std::clamp<int32_t>(now.alignment_points, 0, 3)) + "#";
    }
    return std::nullopt;
}

// The site, the clock and the target's coordinates.
std::optional<std::string> TLX200Session::setter_answer(const std::string& command) {
    std::string_view name(command.data(), std::min<std::size_t>(command.size(), 2));
    std::string argument = command.size() > 2 ? command.substr(2) : std::string();
    auto answer = [](bool valid) { return std::string(valid ? "1" : "0"); };
    // Setters a client sends on connecting (slew rate, lowest and highest altitude): taken,
    // and of no use to a mount that is pushed by hand.
    if (name == "Sw" || name == "So" || name == "Sh") return "1";

    if (name == "St") {
        auto latitude = lx200_parse_angle(argument, 90);
        if (latitude && sink_.set_latitude) sink_.set_latitude(*latitude);
        return answer(latitude.has_value());
    }
    if (name == "Sg") {
        auto west = lx200_parse_angle(argument, 360);
        if (west) {
            double east = signed_angle(-*west);
            if (east == -ARCSECONDS_PER_CIRCLE / 2) east = ARCSECONDS_PER_CIRCLE / 2;
            if (sink_.set_longitude) sink_.set_longitude(east);
        }
        return answer(west.has_value());
    }
    if (name == "SG") {
        auto to_utc = parse_offset_hours(argument); // seconds to add to local time
        if (to_utc && sink_.set_utc_offset) sink_.set_utc_offset(-*to_utc);
        return answer(to_utc.has_value());
    }
    if (name == "SL") {
        auto seconds = parse_clock(argument);
        if (seconds && sink_.set_local_time) sink_.set_local_time(static_cast<int32_t>(*seconds));
        return answer(seconds.has_value());
    }
    if (name == "SC") {
        auto date = parse_date(argument);
        if (!date) return "0";
        if (sink_.set_local_date)
            sink_.set_local_date(static_cast<int>(date->year()),
                                 static_cast<int>(static_cast<unsigned>(date->month())),
                                 static_cast<int>(static_cast<unsigned>(date->day())));
        // Clients wait for both texts of a hand box that recomputes its planets.
        return "1Updating Planetary Data#" + std::string(32, ' ') + "#";
    }
    if (name == "Sr") {
        auto RA = lx200_parse_ra(argument);
        if (RA) target_RA_ = RA;
        return answer(RA.has_value());
    }
    if (name == "Sd") {
        auto Dec = lx200_parse_angle(argument, 90);
        if (Dec) target_Dec_ = Dec;
        return answer(Dec.has_value());
    }
    return std::nullopt;
}

// A goto or a sync on the target's coordinates.
std::optional<std::string> TLX200Session::goto_answer(const std::string& command) {
    if (command == "MS") {
        // A refusal is its code alone, without the text and '#' that a hand box sends after it:
        // INDI's drivers read one byte of this answer (on a serial line they throw the rest
        // away), so over TCP the text would be read as the answer of their next command and
        // every answer after it shifted by one. A client that waits for the text waits in vain
        // once and keeps its framing. Why the goto was refused is told by the sink.
        if (!target_RA_ || !target_Dec_) return "1";
        TLX200GotoAnswer result = sink_.go_to ? sink_.go_to(*target_RA_, *target_Dec_) : TLX200GotoAnswer{};
        if (result.kind == TLX200Goto::BelowLimit) return "2";
        if (result.kind == TLX200Goto::BelowHorizon || result.kind == TLX200Goto::Refused) return "1";
        return "0";
    }
    if (command == "CM") {
        if (!target_RA_ || !target_Dec_) return "No coordinates set#";
        const std::string refusal = sink_.sync ? sink_.sync(*target_RA_, *target_Dec_) : std::string();
        if (!refusal.empty()) return "Coordinates not matched: " + answer_text(refusal) + "#";
        return "Coordinates     matched.        #";
    }
    return std::nullopt;
}
