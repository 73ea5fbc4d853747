#include "astro/convert.h"

#include "nebrulo_version.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <cstdio>

namespace {

constexpr long double two_pi_l = 6.283185307179586476925286766559L;

// Sidereal time: angle at 2000-01-01 12:00 UTC and rate, in turns and turns per day.
constexpr double sidereal_at_epoch = 0.77905727325;
constexpr double sidereal_per_day = 1.0027379093508055;

// An hour-angle cosine of magnitude 1 or more is pulled toward zero by this factor
// rather than clamped: it keeps the right ascension off the exact meridian, where the
// east/west choice below would be arbitrary.
constexpr long double hour_angle_cosine_scale = 0.99999999L;

long double rad_l(double pos) {
    return static_cast<long double>(pos) / ARCSECONDS_PER_CIRCLE * two_pi_l;
}
double pos_l(long double rad) {
    return static_cast<double>(rad / two_pi_l * ARCSECONDS_PER_CIRCLE);
}

long double clamp_unit(long double x) {
    return x > 1.0L ? 1.0L : (x < -1.0L ? -1.0L : x);
}

} // namespace

namespace convert_detail {
double PosToDeg(double pos) {
    return pos / ARCSECONDS_PER_CIRCLE;
}
double DegToPos(double deg) {
    return deg * ARCSECONDS_PER_CIRCLE;
}
double PosToRad(double pos) {
    return PosToDeg(pos) * 2.0 * std::numbers::pi;
}
double RadToPos(double rad) {
    return DegToPos(rad / (2.0 * std::numbers::pi));
}
} // namespace convert_detail

// ---- Sidereal time and transforms --------------------------------------------------

double Get_LMST_at(double Long, std::chrono::system_clock::time_point utc) {
    // The day count runs on UTC, so the computer's time zone and daylight saving do not
    // enter. No process number format is touched: every reader and writer here is
    // locale-independent.
    using namespace std::chrono;
    const auto epoch = sys_days{year{2000} / January / 1} + hours{12};
    const double jd = duration<double, days::period>(utc - epoch).count();
    const double MST = sidereal_per_day * jd + sidereal_at_epoch;
    double LMST = Long / ARCSECONDS_PER_CIRCLE + MST;
    LMST = LMST - std::trunc(LMST);
    // Before 2000 (or far west) the fraction is negative: fold it into [0, 1) turn.
    if (LMST < 0) LMST += 1.0;
    double result = LMST * 360.0 * 60.0 * 60.0;
    if (result >= ARCSECONDS_PER_CIRCLE) result -= ARCSECONDS_PER_CIRCLE;
    return result;
}

double Get_LMST(double Long) {
    return Get_LMST_at(Long, platform::utc_now());
}

double checkbound(double check_val, double min_bound, double max_bound) {
    const double span = max_bound - min_bound;
    if (!std::isfinite(check_val) || !std::isfinite(span) || !(span > 0)) return min_bound;
    // Far outside the range the stepping below would take long or, once the span falls
    // under the value's resolution, forever: reduce by whole spans first.
    if (std::fabs(check_val - min_bound) > 64.0 * span) {
        check_val = min_bound + std::fmod(check_val - min_bound, span);
    }
    while (check_val >= max_bound)
        check_val -= span;
    while (check_val < min_bound)
        check_val += span;
    // Rounding of the last addition can land exactly on max_bound.
    if (check_val >= max_bound) check_val = min_bound;
    return check_val;
}

// The trigonometry runs in long double: near the meridian and the poles the arccos and
// arcsin amplify rounding of their arguments, and the extra bits keep the results
// within a milliarcsecond of a rigorous transform.
void AzToRA(double Az, double alt, double lat, double LST, double& RA, double& De) {
    const long double h = rad_l(alt), A = rad_l(Az), phi = rad_l(lat);
    const long double delta =
        std::asin(clamp_unit(std::sin(phi) * std::sin(h) + std::cos(phi) * std::cos(h) * std::cos(A)));
    De = pos_l(delta);
    const long double denominator = std::cos(phi) * std::cos(delta);
    long double m = (std::sin(h) - std::sin(phi) * std::sin(delta)) / denominator;
    // At a celestial pole (or for an observer at a terrestrial pole) the hour angle is
    // undefined: take m = 1, which gives the meridian (less the offset below).
    if (denominator == 0.0L || std::isnan(m)) m = 1.0L;
    long double hour_angle = 0; // radians, [0, pi]
    if (std::fabs(m) >= 1.0L) {
        // A cosine of 1 or more in magnitude, rounding included: scaled, not clamped.
        hour_angle = std::acos(clamp_unit(m) * hour_angle_cosine_scale);
    } else {
        // The same angle as arccos m, taken from its sine and cosine (both multiplied by
        // cos delta) so that it stays exact near the meridian, where arccos magnifies the
        // rounding of m: cos delta sin H = -sin A cos h, cos delta cos H = m cos delta.
        const long double sine = std::fabs(std::sin(A) * std::cos(h));
        const long double cosine = std::cos(phi) * std::sin(h) - std::sin(phi) * std::cos(h) * std::cos(A);
        hour_angle = std::atan2(sine, cosine);
    }
    const double H = pos_l(hour_angle); // [0, 648000]
    if (A > two_pi_l / 2) {
        RA = LST - H; // western half: the object has passed the meridian
    } else {
        RA = LST + H;
    }
    RA = checkbound(RA, MIN_POS, MAX_POS);
    De = checkbound(De, MIN_POS, MAX_POS);
}

void RAToAz(double RA, double De, double lat, double LST, double& Az, double& alt) {
    const double HA = checkbound(LST - RA, MIN_POS, MAX_POS);
    const long double t = rad_l(HA), delta = rad_l(De), phi = rad_l(lat);
    const long double h = std::asin(
        clamp_unit(std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(t)));
    const long double denominator = std::cos(h) * std::cos(phi);
    long double c = (std::sin(delta) - std::sin(h) * std::sin(phi)) / denominator;
    // At the zenith (or at a terrestrial pole) the azimuth is undefined: north.
    if (denominator == 0.0L || std::isnan(c)) c = 1.0L;
    c = clamp_unit(c);
    long double a = std::acos(c);
    if (std::sin(t) <= 0.0L) a = two_pi_l - a; // eastern half, or on the meridian
    alt = pos_l(h);
    Az = ARCSECONDS_PER_CIRCLE - pos_l(a);
    Az = checkbound(Az, MIN_POS, MAX_POS);
    alt = checkbound(alt, MIN_ALT, MAX_ALT);
}

// ---- Angle texts -----------------------------------------------------------------------

std::string justify(const std::string& str, const std::string& jst_chr, int width) {
    // The count grows by one per step whatever the length of jst_chr: a two-blank
    // padding puts two blanks per missing digit.
    long n = static_cast<long>(str.size());
    std::string prefix;
    while (width > n) {
        prefix += jst_chr;
        ++n;
    }
    return prefix + str;
}

namespace {

// Splits |value| (already in the text's unit: arcseconds or seconds of time) into the
// four truncated parts of an angle text. The split works on whole tenths; a value
// within a millionth of a tenth below a tenth counts as that tenth, so that a value
// read from a text ("57.7" is 57.69999... in binary) writes back the same text.
struct Parts {
    long long first, second, third, tenths;
};

Parts split(double a) {
    if (!std::isfinite(a) || a < 0) a = 0;
    if (a > 1e15) a = 1e15; // far beyond any angle; keeps the integer conversion defined
    const long long n = static_cast<long long>(std::trunc(a * 10.0 + 1e-6));
    Parts p{};
    p.first = n / 36000;
    p.second = (n % 36000) / 600;
    p.third = (n % 600) / 10;
    p.tenths = n % 10;
    return p;
}

std::string write_angle(double value, const char* positive_sign, bool hours) {
    const std::string sign = value < 0 ? "-" : positive_sign; // -0.0 is not negative
    double a = std::fabs(value);
    if (hours) a = a / 360.0 * 24.0;
    const Parts p = split(a);
    return sign + justify(std::to_string(p.first), "  ", hours ? 2 : 3) + (hours ? "h" : "d") +
           justify(std::to_string(p.second), "0", 2) + (hours ? "m" : "'") +
           justify(std::to_string(p.third), "0", 2) + "." + std::to_string(p.tenths) + (hours ? "s" : "\"");
}

bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b]))
        ++b;
    while (e > b && is_blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The text for an error message: control and non-ASCII bytes escaped, long texts cut.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    const size_t limit = 64;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > limit) out += "...";
    return out + "\"";
}

// A number field of an angle text; blanks around it are ignored.
bool read_number(const std::string& field, double& value) {
    return read_number_field(trim(field), value);
}

// Characters first..last (1-based, inclusive) of t; empty when last < first.
std::string chars(const std::string& t, size_t first, size_t last) {
    if (last < first || first == 0 || first > t.size()) return {};
    return t.substr(first - 1, last - first + 1);
}

size_t position_of(const std::string& t, char c) {
    const size_t p = t.find(c);
    return p == std::string::npos ? 0 : p + 1;
}

// Reads a degree or hour text: whole units, minutes and seconds with the three marks.
double read_angle(const std::string& text, char unit_mark, char minute_mark, char second_mark,
                  const char* kind, size_t keep_after_sign) {
    auto fail = [&](const std::string& why) -> double {
        throw EConvertError(quoted(text) + " is not a valid " + kind + ": " + why);
    };
    std::string t = trim(text);
    double sign = 1.0;
    if (!t.empty() && t[0] == '-') {
        sign = -1.0;
        t = trim(t.substr(1, keep_after_sign));
    }
    const size_t unit_sep = position_of(t, unit_mark);
    const size_t minute_sep = position_of(t, minute_mark);
    const size_t second_sep = position_of(t, second_mark);
    const size_t dot = position_of(t, '.');
    if (unit_sep == 0) fail(std::string("no '") + unit_mark + "' mark");
    if (minute_sep == 0) fail(std::string("no '") + minute_mark + "' mark");
    double units = 0, minutes = 0, seconds = 0;
    if (!read_number(chars(t, 1, unit_sep - 1), units))
        fail(std::string("bad number before '") + unit_mark + "'");
    if (!read_number(chars(t, unit_sep + 1, minute_sep - 1), minutes))
        fail(std::string("bad number before '") + minute_mark + "'");
    double v = units * 3600.0 + minutes * 60.0;
    if (second_sep > 0) {
        if (!read_number(chars(t, minute_sep + 1, second_sep - 1), seconds))
            fail(std::string("bad number before '") + second_mark + "'");
        v += seconds;
        if (dot > 0 && second_sep < dot) {
            // Decimals written after the seconds mark: 54".3
            const std::string f = t.substr(dot, 80);
            bool all_digits = !f.empty();
            for (char c : f)
                all_digits = all_digits && std::isdigit(static_cast<unsigned char>(c));
            double fraction = 0;
            if (!all_digits || !read_number(f, fraction)) fail("bad decimals after the seconds");
            v += fraction / std::pow(10.0, static_cast<double>(f.size()));
        }
    }
    // Each field is finite, but a huge one times 3600 is not: no angle.
    if (!std::isfinite(v)) fail("out of range");
    return sign * v;
}

} // namespace

bool read_number_field(const std::string& field, double& value) {
    if (field.empty()) return false;
    const char* begin = field.data();
    const char* end = field.data() + field.size();
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-' || *begin == '+') return false;
    }
    // from_chars would also take "inf" and "nan"; a number starts with a digit or ".".
    const char* digits = begin;
    if (digits != end && *digits == '-') ++digits;
    if (digits == end || !(std::isdigit(static_cast<unsigned char>(*digits)) || *digits == '.')) return false;
    double v = 0;
    const auto result = std::from_chars(begin, end, v, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string RealToDeg(double de) {
    return write_angle(de, " ", false);
}
std::string RealToHour(double RA) {
    return write_angle(RA, "", true);
}

double DegToReal(const std::string& de) {
    // Past a leading "-" only 15 characters are kept.
    return read_angle(de, 'd', '\'', '"', "degree text", 15);
}

double HourToReal(const std::string& RA) {
    // A leading "-" (never written for a right ascension) negates the whole value, as
    // RealToHour writes negative values.
    return read_angle(RA, 'h', 'm', 's', "hour text", std::string::npos) / 24.0 * 360.0;
}

// ---- Wait timer -------------------------------------------------------------------------

TWaitTimer::TWaitTimer() : TWaitTimer(1) {}
TWaitTimer::TWaitTimer(int interval_ms) : Last_time(platform::monotonic_now()), Last_Interval(interval_ms) {}

void TWaitTimer::Restart() {
    Last_time = platform::monotonic_now();
}

void TWaitTimer::Restart(int interval_ms) {
    Last_time = platform::monotonic_now();
    Last_Interval = interval_ms;
}

bool TWaitTimer::Timeout() const {
    // Whole milliseconds passed, strictly more than the interval: interval 10 is true
    // from the 11th millisecond on. The monotonic clock never runs back, so this is
    // never late or early.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::monotonic_now() - Last_time);
    return std::llabs(elapsed.count()) > static_cast<long long>(Last_Interval);
}

std::chrono::steady_clock::duration TWaitTimer::remaining() const {
    const long long interval = Last_Interval < 0 ? 0 : Last_Interval;
    const auto deadline = Last_time + std::chrono::milliseconds(interval + 1);
    const auto now = platform::monotonic_now();
    if (Timeout() || now >= deadline) return std::chrono::steady_clock::duration::zero();
    return deadline - now;
}

// ---- Small utilities ----------------------------------------------------------------------

TByteArr StrToByte(const std::string& s) {
    TByteArr out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A two-byte UTF-8 sequence encodes U+0080..U+07FF; lead bytes C2/C3 give <= U+00FF.
        if (c >= 0xc2 && c <= 0xdf && i + 1 < s.size() &&
            (static_cast<unsigned char>(s[i + 1]) & 0xc0) == 0x80) {
            const unsigned code = ((c & 0x1fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3fu);
            if (code > 0xff)
                throw std::range_error("StrToByte: character U+" + std::to_string(code) + " is above 255");
            out.push_back(static_cast<uint8_t>(code));
            i += 2;
            continue;
        }
        if (c >= 0xe0 && c <= 0xf4) {
            // Three- and four-byte sequences are all above U+00FF.
            const size_t length = c >= 0xf0 ? 4 : 3;
            bool valid = i + length <= s.size();
            for (size_t k = 1; valid && k < length; ++k)
                valid = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
            if (valid) throw std::range_error("StrToByte: character above 255 in " + quoted(s));
        }
        out.push_back(c); // ASCII, or a byte outside a valid sequence: itself
        ++i;
    }
    return out;
}

std::string ByteToStr(const TByteArr& Value) {
    std::string out;
    out.reserve(Value.size());
    for (uint8_t b : Value) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xc0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3f));
        }
    }
    return out;
}

std::string FileVersion(const std::string& path) {
    // Linux executables carry no version resource: the running program's version is
    // fixed when it is built; any other file has none.
    if (!platform::same_file(path, platform::executable_path())) return {};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d", NEBRULO_VERSION_MAJOR, NEBRULO_VERSION_MINOR,
                  NEBRULO_VERSION_PATCH);
    return buffer;
}

std::string Get_info(const std::string& /*unused*/) {
    return FileVersion(platform::executable_path());
}

int32_t BoolToInt(bool b) {
    return b ? 1 : 0;
}
