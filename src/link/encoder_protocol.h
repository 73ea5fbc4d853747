#pragma once
// The "Basic Encoder" protocol of setting-circle boxes, as planetarium apps and INDI's
// digital-setting-circle driver speak it over TCP: one client's session. The client sends
// single characters without a terminator; the session answers
//   'Q'       both counts: "+01234\t-00567\r" (sign, at least five digits, tab, carriage return)
//   'H', 'h'  both resolutions, steps per turn, in the same form
//   'R'       "R": the client would set the resolutions (the digits, signs and blanks
//             that follow are read and ignored); nothing changes
// and anything else with nothing. Plain C++: no Qt.

#include "link/protocol_session.h"

#include <cstdint>
#include <functional>

// What the session answers from, read afresh for every command.
struct TEncoderSnapshot {
    // False while there is no encoder box: 'Q' then goes unanswered, so that no client
    // shows invented counts. 'H' is answered all the same.
    bool has_counts = false;
    // Steps of the two encoders after the wiring and the direction the setup learned: the
    // first is azimuth (or right ascension), the second altitude (or declination), both
    // growing the conventional way. Signed, as the box gives them.
    int32_t count1 = 0;
    int32_t count2 = 0;
    int32_t steps1 = 0; // resolution of the first encoder, steps per turn
    int32_t steps2 = 0; // of the second
};

using TEncoderProvider = std::function<TEncoderSnapshot()>;

class TEncoderSession : public TProtocolSession {
  public:
    // Longest run of resolution characters read after an 'R', bytes; past it the session
    // reads commands again.
    static constexpr int32_t MAX_RESOLUTION_BYTES = 32;

    explicit TEncoderSession(TEncoderProvider provider);

    std::string feed(const char* data, size_t n) override;
    // Every command is one byte: nothing is ever half-read.
    unsigned long long commands() const override { return commands_; }

  private:
    TEncoderProvider provider_;
    int32_t resolution_bytes_ = -1; // bytes read after an 'R', or -1 when not in one
    unsigned long long commands_ = 0;
};

// Two signed numbers as the box writes them: "+01234\t-00567\r".
std::string encoder_format_pair(int32_t first, int32_t second);
