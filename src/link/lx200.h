#pragma once
// The LX200 command set as planetarium apps and INDI drivers speak it over TCP: one
// client's session. Commands are ':' + letters + arguments + '#', and the single byte ACK
// (0x06). The session reads the position and the site through a provider and hands goto,
// sync and site requests to a sink; it answers each command as clients expect, and an
// unknown command with nothing. Plain C++: no Qt.
//
// Angles are arcseconds as everywhere in the system (1296000 a full circle; right
// ascension 15 arcseconds per second of time).

#include "link/protocol_session.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

// What the session answers from, read afresh for every command that needs it.
struct TLX200Snapshot {
    // False while there is no telescope position (no encoder box): the position commands
    // (:GR# :GD# :GA# :GZ#) then go unanswered, so that no client shows an invented
    // position. Site, time and identity are answered all the same.
    bool has_position = false;
    double RA = 0.0;         // right ascension of date, arcseconds, [0, 1296000)
    double Dec = 0.0;        // declination of date, arcseconds, [-324000, 324000] (a value in
                             // (648000, 1296000) is read as the negative angle it wraps)
    double Alt = 0.0;        // altitude, arcseconds, [-324000, 324000]
    double Az = 0.0;         // azimuth from north through east, arcseconds, [0, 1296000)
    bool equatorial = false; // the mount: ACK answers "P" when true, "A" when false
    double Lat = 0.0;        // site latitude, arcseconds, north positive
    double Long = 0.0;       // site longitude, arcseconds, east positive
    std::chrono::system_clock::time_point utc{}; // now
    int32_t utc_offset_seconds = 0;              // local time minus UTC, seconds
    double LST = 0.0;                            // local sidereal time, arcseconds (15 per second of time)
    int32_t alignment_points = 0;                // stars the pointing is aligned on (":GW#" shows up to 3)
};

using TLX200Provider = std::function<TLX200Snapshot()>;

// The answer of the sink to a goto request. ":MS#" answers a refusal with its code alone (no
// text and '#' after it, which INDI's drivers over TCP would read as their next answer).
enum class TLX200Goto {
    Started,      // the target is set: ":MS#" answers "0"
    BelowHorizon, // answers "1"
    BelowLimit,   // below the lowest altitude allowed: "2"
    Refused,      // not taken for another reason: "1"
};

// A goto's answer with the reason of a refusal (a bare TLX200Goto converts to it).
struct TLX200GotoAnswer {
    TLX200GotoAnswer(TLX200Goto kind_ = TLX200Goto::Started, std::string reason_ = {})
        : kind(kind_), reason(std::move(reason_)) {}
    TLX200Goto kind;
    std::string reason; // for Refused: why, as the sink tells the user (not sent to the client)
};

// Where the session's requests go. Any member may be empty: the request is then answered
// as if accepted and changes nothing. Whether a site or time request changes the stored
// site is the sink's decision (the caller's parameter "LX200_Set_Site").
struct TLX200Sink {
    // ":MS#": the coordinates set by ":Sr" and ":Sd" (of date, arcseconds: RA in
    // [0, 1296000), Dec in [-324000, 324000]).
    std::function<TLX200GotoAnswer(double RA, double Dec)> go_to;
    // ":CM#": the telescope points at these coordinates now (same units as go_to). The
    // answer is empty when the sync is taken, else the reason of its refusal, which the
    // client is shown as "Coordinates not matched: <reason>#".
    std::function<std::string(double RA, double Dec)> sync;
    // ":St": latitude, arcseconds, north positive, [-324000, 324000].
    std::function<void(double Lat)> set_latitude;
    // ":Sg": longitude, arcseconds, east positive, (-648000, 648000].
    std::function<void(double Long)> set_longitude;
    // ":SG": local time minus UTC, seconds (the client sends the hours to add to local
    // time to get UTC, the opposite sign).
    std::function<void(int32_t utc_offset_seconds)> set_utc_offset;
    // ":SL": local time of day, seconds since midnight, [0, 86400).
    std::function<void(int32_t seconds_of_day)> set_local_time;
    // ":SC": local date; year in full (the client's two digits read as 2000-2099),
    // month 1-12, day 1-31.
    std::function<void(int32_t year, int32_t month, int32_t day)> set_local_date;
};

// Product and firmware identity answered to ":GVP#", ":GVN#", ":GVD#", ":GVT#", ":GVF#",
// and the name of each of the four sites (":GM#" to ":GP#").
struct TLX200Identity {
    std::string product = "Nebrulo";
    std::string firmware_number; // the program's version, e.g. "0.1.0"
    std::string firmware_date;   // "Mmm dd yyyy", e.g. "Jan 05 2027"
    std::string firmware_time;   // "HH:MM:SS"
    std::string site_name = "Nebrulo";
};

class TLX200Session : public TProtocolSession {
  public:
    // Longest command kept, from ':' to '#' inclusive, bytes. A longer one is thrown away
    // up to its '#' (or up to the next ':' that can start a command), unanswered.
    static constexpr std::size_t MAX_COMMAND_BYTES = 64;

    TLX200Session(TLX200Provider provider, TLX200Sink sink, TLX200Identity identity = {});

    std::string feed(const char* data, size_t n) override;
    unsigned long long commands() const override { return commands_; }
    bool partial() const override { return in_command_ || discarding_; }

    // High precision (":U#" toggles it); a new session starts in low precision, as a
    // hand box does.
    bool high_precision() const { return high_precision_; }

  private:
    std::string execute(const std::string& command); // the text between ':' and '#'
    // The answers of execute's three kinds of command, none when the command is not of that kind.
    std::optional<std::string> query_answer(const std::string& command);  // G..., U, D
    std::optional<std::string> setter_answer(const std::string& command); // S...
    std::optional<std::string> goto_answer(const std::string& command);   // MS, CM
    TLX200Snapshot snapshot() const;

    TLX200Provider provider_;
    TLX200Sink sink_;
    TLX200Identity identity_;
    bool high_precision_ = false;
    std::string command_;              // bytes after ':' of the command being read
    bool in_command_ = false;          // a ':' was read and its '#' not yet
    bool discarding_ = false;          // the command ran over MAX_COMMAND_BYTES: skip to '#' or ':'
    unsigned long long commands_ = 0;  // commands read to their '#' (or ACK)
    std::optional<double> target_RA_;  // set by ":Sr", arcseconds
    std::optional<double> target_Dec_; // set by ":Sd", arcseconds
};

// ---- Text forms (exposed for the tests and the fuzz target) ----------------------------

// Right ascension `RA` (arcseconds, any value: wrapped into a day) as "HH:MM.T" (low) or
// "HH:MM:SS" (high), rounded to the last digit.
std::string lx200_format_ra(double RA, bool high_precision);
// A signed angle (arcseconds, clamped to [-324000, 324000]) as "sDD*MM" or "sDD*MM:SS" (the
// high-precision form that both Stellarium's serial client and INDI's drivers read).
std::string lx200_format_signed(double angle, bool high_precision);
// An angle of a full turn (arcseconds, wrapped into [0, 1296000)) as "DDD*MM" or
// "DDD*MM'SS".
std::string lx200_format_turn(double angle, bool high_precision);

// Reads "HH:MM:SS", "HH:MM.T", "HH:MM" (blanks around allowed) into arcseconds in
// [0, 1296000); nullopt when the text is not such a time or is out of range.
std::optional<double> lx200_parse_ra(const std::string& text);
// Reads "sDD*MM:SS", "sDD*MM'SS", "sDD*MM", "sDD:MM:SS" (the byte 0xDF may stand for '*',
// the sign may be missing) into signed arcseconds; nullopt when not such an angle or
// beyond `limit_degrees` (90 for declination and latitude, 360 for longitude).
std::optional<double> lx200_parse_angle(const std::string& text, int32_t limit_degrees);
