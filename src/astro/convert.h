#pragma once
// Angles are doubles in arcseconds: 1296000 is a full circle; right ascension and
// sidereal time use the same unit (one second of time = 15 arcseconds).
// Sidereal time, horizontal <-> equatorial transforms, angle texts, the
// elapsed-time timer and small utilities. Plain C++: no Qt.

#include "astro/circle.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// ---- Sidereal time and transforms ------------------------------------------
// Named ends of the ranges of angles, arcseconds.
inline constexpr double MIN_POS = 0.0;       // right ascension, azimuth, sidereal time
inline constexpr double MAX_POS = ARCSECONDS_PER_CIRCLE;       // (exclusive)
inline constexpr double MIN_ALT = -ARCSECONDS_PER_HALF_CIRCLE; // altitudes and signed angles
inline constexpr double MAX_ALT = ARCSECONDS_PER_HALF_CIRCLE;  // (exclusive)

// Local mean sidereal time now (UTC clock of platform/), arcseconds in [0, 1296000).
// Long: observer's longitude, arcseconds, east positive.
double Get_LMST(double Long);
// The same for a given UTC instant (tests, benchmarks).
double Get_LMST_at(double Long, std::chrono::system_clock::time_point utc);
// check_val wrapped into [min_bound, max_bound), never clamped (max_bound itself wraps
// to min_bound). A value that is not finite, or a range with max_bound <= min_bound,
// gives min_bound.
double checkbound(double check_val, double min_bound, double max_bound);
// Alt-azimuth to equatorial. Az in [0, 1296000) from north through east, alt, lat, LST
// in arcseconds; RA out in [0, 1296000), De out in [0, 1296000) (negative declinations
// come out as 1296000 + De; fold with checkbound(De, -324000, 324000)). Results are
// always finite: at a celestial pole any right ascension comes back with the pole's
// declination.
void AzToRA(double Az, double alt, double lat, double LST, double& RA, double& De);
// Equatorial to alt-azimuth: Az out in [0, 1296000), alt out in [-648000, 648000).
void RAToAz(double RA, double De, double lat, double LST, double& Az, double& alt);

// ---- Angle texts --------------------------------------------------------------
// Degree texts: " 52d24'54.7\"" (convert's writer has a sign column: "-" or " ");
// hour texts: "  8h43m57.7s". The readers take "." as the decimal separator whatever the
// locale; the writers truncate to the tenth.
// A text that is not an angle.
class EConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// str with jst_chr put in front once for each position by which str falls short of width.
std::string justify(const std::string& str, const std::string& jst_chr, int width);
std::string RealToDeg(double de);         // "-  23d26'24.0\"" / "   23d26'24.0\""
std::string RealToHour(double RA);        // " 1h02m03.4s"
double DegToReal(const std::string& de);  // arcseconds, signed; throws EConvertError
double HourToReal(const std::string& RA); // arcseconds; throws EConvertError
// A decimal number with "." as separator that fills the whole field: an optional sign
// (one), digits with decimals, an optional exponent; no blanks, no "inf" or "nan". False,
// value untouched, for anything else (the angle texts' parts, the planet element fields).
bool read_number_field(const std::string& field, double& value);

// Unit conversions used inside the transforms (open to tests).
namespace convert_detail {
double PosToDeg(double pos); // arcseconds -> fraction of a full circle (turns)
double DegToPos(double deg); // turns -> arcseconds
double PosToRad(double pos); // arcseconds -> radians
double RadToPos(double rad); // radians -> arcseconds
} // namespace convert_detail

// ---- Wait timer -----------------------------------------------------------------
// Polled elapsed-time timer on the monotonic clock. Timeout() is true once strictly
// more than the interval (milliseconds) has passed since the last (re)start.
class TWaitTimer {
  public:
    TWaitTimer();
    explicit TWaitTimer(int interval_ms);
    void Restart();
    void Restart(int interval_ms);
    bool Timeout() const;
    // Milliseconds left until Timeout() becomes true (0 when it already is); lets
    // a loop sleep to the deadline instead of polling.
    std::chrono::steady_clock::duration remaining() const;

  private:
    std::chrono::steady_clock::time_point Last_time;
    int Last_Interval;
};

// ---- Small utilities ---------------------------------------------------------------
using TByteArr = std::vector<uint8_t>;
// Strings are UTF-8. StrToByte gives one byte per character for characters U+0000 to
// U+00FF and throws std::range_error for any character above; a byte that is not part
// of a valid UTF-8 sequence stands for itself. ByteToStr gives one character per byte
// (byte b becomes U+00bb), so ByteToStr(StrToByte(s)) == s for valid input.
TByteArr StrToByte(const std::string& s);
std::string ByteToStr(const TByteArr& Value);
// Version text "%d.%d.%d" of the program when `path` is the running executable (fixed at
// build time: Linux executables carry no version resource), else "".
std::string FileVersion(const std::string& path);
// FileVersion of the running executable; the argument is not used.
std::string Get_info(const std::string& unused);
int32_t BoolToInt(bool b);
