/*
 * Compares each GPS reading with the stored site and the computer's clock, and returns the texts
 * to show. tick() reports a state change first and goes on to the site and then the clock only
 * with a fix. A site that differs is either stored at once through use_site() or told and left
 * pending for a later call of it. The flags and the values last told carry over between ticks, so
 * that a lasting difference is not repeated at each look.
 */
#include "engine/gps_site.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "astro/convert.h"
#include "config/params.h"
#include "engine/control.h"

namespace gps_site {

std::string height_text(double metres) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", metres);
    // Rounding turns -0.4 into "-0".
    return std::string(text) == "-0" ? "0" : text;
}

std::string degrees_text(double degrees) {
    std::string text;
    for (char c : RealToDeg(degrees * 3600.0))
        if (c != ' ') text += c;
    return text;
}

TGpsWatch::TGpsWatch(Reader read, StateChanges take_state_change)
    : read_(std::move(read)), take_state_change_(std::move(take_state_change)) {}

std::vector<std::string> TGpsWatch::tick() {
    std::vector<std::string> told;
    last_ = read_();
    // gpsd came back (perhaps between two looks): what it says of the clock is news again.
    if (last_.gpsd_connection != gpsd_connection_) {
        gpsd_connection_ = last_.gpsd_connection;
        // Needed only while the clock stands as told; otherwise the check below tells it anyway.
        if (clock_told_) clock_retell_ = true;
    }
    if (const std::optional<TGpsState> change = take_state_change_()) {
        told.push_back(gps_state_text(*change));
        if (*change != TGpsState::Fix) pending_ = false;
    }
    if (last_.state != TGpsState::Fix) return told;

    const double lat = control::location_lat() / 3600.0, lon = control::location_long() / 3600.0;
    // remainder brings the difference into -180 to 180 degrees: 179.995 against -179.995 gives
    // 359.99, which becomes -0.01 instead of nearly a full turn.
    const double d_lon = std::remainder(last_.longitude - lon, 360.0);
    double stored_height = 0;
    const bool height_readable = read_number_field(Get_param("Site_Height"), stored_height);
    // A stored height that cannot be read counts as different as soon as the fix has a height.
    const bool height_differs =
        last_.height_m && (!height_readable || std::fabs(*last_.height_m - stored_height) > HEIGHT_TOLERANCE_M);
    const bool differs = std::fabs(last_.latitude - lat) > SITE_TOLERANCE_DEG ||
                         std::fabs(d_lon) > SITE_TOLERANCE_DEG || height_differs;
    if (!differs) {
        pending_ = false;
    } else if (Get_bparam("GPS_Set_Site")) {
        // use_site() refuses when nothing is pending, so the flag is set first; the call clears it
        // again.
        pending_ = true;
        told.push_back(use_site());
    } else if (std::fabs(last_.latitude - told_lat_) > SITE_TOLERANCE_DEG ||
               std::fabs(std::remainder(last_.longitude - told_lon_, 360.0)) > SITE_TOLERANCE_DEG ||
               (last_.height_m && std::fabs(*last_.height_m - told_height_) > HEIGHT_TOLERANCE_M)) {
        // The next ticks compare with these values, so the site is told again only after it moves
        // from here by more than a tolerance. The starting latitude of 1000 is out of reach, which
        // lets the first differing site through.
        told_lat_ = last_.latitude;
        told_lon_ = last_.longitude;
        // Without a height the far-off 1e9 stands in, so that the first height to arrive counts as
        // new.
        told_height_ = last_.height_m.value_or(1e9);
        pending_ = true;
        // When neither coordinate is off, the height made the difference, so height_m is known to
        // hold a value below.
        if (!(std::fabs(last_.latitude - lat) > SITE_TOLERANCE_DEG || std::fabs(d_lon) > SITE_TOLERANCE_DEG))
            told.push_back("GPS gives the site's height as " + height_text(*last_.height_m) +
                           ", more than 50 m from the stored " + Get_param("Site_Height") +
                           " m. It is stored when you agree (the console's \"gps use\"), or always with "
                           "\"GPS_Set_Site\" = Yes.");
        else
            told.push_back("GPS gives the site " + degrees_text(last_.latitude) + " " +
                           degrees_text(last_.longitude) + ", more than 0.01 degree from the stored " +
                           degrees_text(lat) + " " + degrees_text(lon) +
                           ". It is stored when you agree (the console's \"gps use\"), or always with "
                           "\"GPS_Set_Site\" = Yes.");
    }

    if (last_.clock_offset_seconds) {
        const double offset = *last_.clock_offset_seconds;
        // An offset of 3.2 s is told once, 3.4 s at the next tick is not, and 1.5 s later brings
        // the text that the clock agrees again.
        if (std::fabs(offset) > CLOCK_TOLERANCE_S && (!clock_told_ || clock_retell_)) {
            clock_told_ = true;
            clock_retell_ = false;
            char text[256];
            std::snprintf(text, sizeof text,
                          "The computer's clock is %.1f s %s GPS time; every position depends on it. Set the "
                          "clock (for example chrony with gpsd as its source).",
                          std::fabs(offset), offset > 0 ? "ahead of" : "behind");
            told.push_back(text);
        } else if (std::fabs(offset) <= CLOCK_TOLERANCE_S && clock_told_) {
            clock_told_ = false;
            clock_retell_ = false;
            told.push_back("The computer's clock agrees with GPS time again.");
        }
    }
    return told;
}

std::string TGpsWatch::use_site() {
    if (!pending_ || last_.state != TGpsState::Fix) return "There is no GPS site to store.";
    pending_ = false;
    Set_param("Lat", degrees_text(last_.latitude), "location");
    Set_param("Long", degrees_text(last_.longitude), "location");
    std::string height;
    // A fix without a height leaves "Site_Height" as it was. A reading of 12000 m is passed on as
    // 9000.
    if (last_.height_m) {
        // Within the parameter's range (a receiver's wild value must not turn refraction off).
        Set_param("Site_Height", height_text(std::clamp(*last_.height_m, -500.0, 9000.0)), "location");
        height = ", \"Site_Height\" " + Get_param("Site_Height") + " m";
    }
    return "Site taken from GPS: \"Lat\" " + Get_param("Lat") + ", \"Long\" " + Get_param("Long") + height + ".";
}

} // namespace gps_site
