#pragma once
// Angles are doubles in arcseconds: 1296000 is a full circle; right ascension and
// sidereal time use the same unit (one second of time = 15 arcseconds).
// Sidereal time, horizontal <-> equatorial transforms, angle texts, the
// elapsed-time timer and small utilities. Plain C++: no Qt.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// ---- Sidereal time and transforms ------------------------------------------
// Local mean sidereal time now (UTC clock of platform/), arcseconds in [0, 1296000).
// Long: observer's longitude, arcseconds, east positive.
double Get_LMST(double Long);
// The same for a given UTC instant (tests, benchmarks).
double Get_LMST_at(double Long, std::chrono::system_clock::time_point utc);
// check_val wrapped into [min_bound, max_bound), never clamped.
double checkbound(double check_val, double min_bound, double max_bound);
// Alt-azimuth to equatorial. Az in [0, 1296000) from north through east, alt, lat, LST
// in arcseconds; RA out in [0, 1296000), De out in [0, 1296000) (negative declinations
// come out as 1296000 + De).
void AzToRA(double Az, double alt, double lat, double LST, double& RA, double& De);
// Equatorial to alt-azimuth: Az out in [0, 1296000), alt out in [-648000, 648000).
void RAToAz(double RA, double De, double lat, double LST, double& Az, double& alt);

// ---- Angle texts --------------------------------------------------------------
// A text that is not an angle.
class EConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
std::string justify(std::string str, const std::string& jst_chr, int width);
std::string RealToDeg(double de);   // "-  23d26'24.0\"" / "   23d26'24.0\""
std::string RealToHour(double RA);  // " 1h02m03.4s"
double DegToReal(const std::string& de);  // arcseconds, signed; throws EConvertError
double HourToReal(const std::string& RA); // arcseconds; throws EConvertError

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
TByteArr StrToByte(const std::string& s); // throws std::range_error for non-byte characters
std::string ByteToStr(const TByteArr& Value);
std::string FileVersion(const std::string& path); // version text "%d.%d.%d" of this program, or ""
std::string Get_info(const std::string& unused);
int32_t BoolToInt(bool b);
