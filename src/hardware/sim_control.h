#pragma once
// The simulator's control language: one text command per line, one answer line
// per command, starting "ok" or "error <reason>". A bad command or value changes
// nothing. Plain C++: the socket side (127.0.0.1 only) is TSimControlServer in
// sim_control_server.h.
//
//   point AZ ALT        the tube to true azimuth AZ (degrees from north through
//                       east) and altitude ALT (-90 to 90), through the mount
//   move DAZ DALT       the tube turned by these true amounts (degrees)
//   counts C1 C2        the counts the box reports (after its own swap and
//                       reversals), each from 0 to one below its counts per turn
//   state               "ok counts C1 C2 az AZ alt ALT": the reported counts and
//                       the tube's true direction (degrees, 4 decimals)
//   mount KEY=VALUE ... changes the mount under the tube (which stays where it
//                       points); keys tilt, toward, az_zero, alt_zero, nonperp,
//                       collimation (degrees), swap, reverse1, reverse2 (0 or 1),
//                       steps1, steps2 (counts per turn). "mount" alone answers
//                       "ok" and every key with its value.
//   unplug, plug        the box disappears (USB hot-plug, Bluetooth link loss)
//                       and comes back
//   drift on|off        the axes turn slowly on their own, or stand still
//   face                a Basic Encoder box only: another face of the box for an
//                       outside client, "ok pty PATH" (a new pseudo-terminal) or
//                       "ok tcp PORT" (the port on 127.0.0.1)
// Command words are matched without regard to case; numbers are decimal, "." for
// the fraction.

#include "hardware/simulator.h"

#include <cstddef>
#include <string>

namespace hardware {

// Longest command line taken, in bytes (without the line end); a longer one is
// answered "error line too long" and skipped up to its line end.
constexpr size_t SIM_CONTROL_LINE_LIMIT = 1024;

// Runs one command line (without its line end; a trailing "\r" is ignored) and
// returns the answer line (without line end).
std::string run_sim_command(TBoxSimulator& box, const std::string& line);

// Cuts a byte stream into command lines and answers each: feed() takes what has
// arrived and returns the answers (each ending in "\n") to the complete lines in
// it. Lines longer than SIM_CONTROL_LINE_LIMIT are answered once with an error
// and skipped to their end.
class TSimCommandStream {
  public:
    std::string feed(TBoxSimulator& box, const std::string& bytes);

  private:
    std::string pending_;
    bool skipping_ = false; // inside a line that was too long
};

} // namespace hardware
