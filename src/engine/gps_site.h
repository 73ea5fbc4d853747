#pragma once
// The site and the clock checked against a GPS receiver (through gpsd): what the user
// is told, and the site stored when the user agrees or "GPS_Set_Site" says so. Plain
// C++: no Qt; the windows and the console call tick() once a second.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/gps.h"

namespace gps_site {

// Differences that matter: the site by more than 0.01 degree or its height by more than 50 m
// (3 % of the refraction at most), the clock by more than 2 s.
inline constexpr double SITE_TOLERANCE_DEG = 0.01;
inline constexpr double HEIGHT_TOLERANCE_M = 50.0;
inline constexpr double CLOCK_TOLERANCE_S = 2.0;

class TGpsWatch {
  public:
    using Reader = std::function<TGpsReading()>;
    using StateChanges = std::function<std::optional<TGpsState>()>;
    TGpsWatch(Reader read, StateChanges take_state_change);

    // One look at the receiver: the texts to tell the user (each state change once;
    // a fix whose site differs from the stored one, once per new site; a clock that is
    // off, once until it is right again, and again when gpsd comes back after it went
    // away, with "agrees again" when it is right by then). With "GPS_Set_Site" Yes a differing site is
    // stored at once (and said).
    std::vector<std::string> tick();
    // A fix whose site differs from the stored one and was not stored yet.
    bool site_pending() const { return pending_; }
    // Stores the pending site in "Lat" and "Long", and its height (when the fix has one) in
    // "Site_Height"; the text to tell the user.
    std::string use_site();
    // The latest reading.
    const TGpsReading& last() const { return last_; }

  private:
    Reader read_;
    StateChanges take_state_change_;
    TGpsReading last_;
    bool pending_ = false;
    double told_lat_ = 1000, told_lon_ = 1000; // the differing site last told, degrees
    double told_height_ = 1e9;                 // and its height, metres
    bool clock_told_ = false;
    // The gpsd connection of the last reading; a new one tells the clock again.
    uint64_t gpsd_connection_ = 0;
    bool clock_retell_ = false;
};

// A height in whole metres: "452".
std::string height_text(double metres);
// "52d24'54.0\"" style text of an angle in degrees, without padding.
std::string degrees_text(double degrees);

} // namespace gps_site
