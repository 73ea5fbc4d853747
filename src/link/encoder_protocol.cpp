// The "Basic Encoder" protocol: one client's session (see encoder_protocol.h).

#include "link/encoder_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// A signed count as the box writes it: the sign, then at least five digits.
std::string format_count(int32_t value) {
    char text[16];
    long long magnitude = std::llabs(static_cast<long long>(value));
    int length = std::snprintf(text, sizeof text, "%c%05lld", value < 0 ? '-' : '+', magnitude);
    return std::string(text, length < 0 ? 0 : static_cast<std::size_t>(length));
}

// Characters that follow an 'R' with the resolutions a client sets.
bool is_resolution_character(char c) {
    return std::string_view("0123456789+- \t,").find(c) != std::string_view::npos;
}

} // namespace

std::string encoder_format_pair(int32_t first, int32_t second) {
    return format_count(first) + "\t" + format_count(second) + "\r";
}

TEncoderSession::TEncoderSession(TEncoderProvider provider) : provider_(std::move(provider)) {}

std::string TEncoderSession::feed(const char* data, size_t n) {
    std::string reply;
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (resolution_bytes_ >= 0) {
            if (c == '\r' || c == '\n') {
                resolution_bytes_ = -1;
                continue;
            }
            if (is_resolution_character(c) && resolution_bytes_ < MAX_RESOLUTION_BYTES) {
                ++resolution_bytes_;
                continue;
            }
            resolution_bytes_ = -1; // the next command has begun
        }
        if (c == 'Q' || c == 'H' || c == 'h' || c == 'R') ++commands_;
        switch (c) {
        case 'Q': {
            TEncoderSnapshot now = provider_ ? provider_() : TEncoderSnapshot{};
            if (now.has_counts) reply += encoder_format_pair(now.count1, now.count2);
            break;
        }
        case 'H':
        case 'h': {
            TEncoderSnapshot now = provider_ ? provider_() : TEncoderSnapshot{};
            reply += encoder_format_pair(now.steps1, now.steps2);
            break;
        }
        case 'R':
            reply += "R";
            resolution_bytes_ = 0;
            break;
        default:
            break; // unknown commands, line ends and noise have no answer
        }
    }
    return reply;
}
