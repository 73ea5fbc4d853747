// A Bluetooth position reply, any bytes of any length: the counts read are the
// ones written in it; a count that is not read keeps its stored value.

#include "hardware/hal.h"

#include <cstdlib>
#include <string>

namespace {
// The reference reading of one 10-character field: blanks, a sign, digits only.
bool reference(const uint8_t* field, int32_t& value) {
    std::string text(reinterpret_cast<const char*>(field), 10);
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    size_t digits = i + ((text[i] == '+' || text[i] == '-') ? 1 : 0);
    if (digits >= text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    long long parsed = std::stoll(text.substr(i));
    if (parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t c1 = -77, c2 = -88;
    int read = parse_position_reply(data, size, c1, c2);
    int expected = 0;
    int32_t r1 = -77, r2 = -88;
    if (size >= 25 && data[0] == 'R' && data[1] == 'A' && data[13] == 'D' && data[14] == 'E' &&
        reference(data + 2, r1)) {
        expected = reference(data + 15, r2) ? 2 : 1;
        if (expected == 1) r2 = -88;
    } else {
        r1 = -77;
    }
    if (read != expected || c1 != r1 || c2 != r2) std::abort();
    return 0;
}
