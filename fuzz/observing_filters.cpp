// Fuzzes the KEY=VALUE arguments of the tonight and nearby commands: any text is read into
// the filter or refused with a reason, and a filter read stays within its ranges.
#include "sky/tonight.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string argument(reinterpret_cast<const char*>(data), size);
    sky::ListFilter filter;
    std::string error;
    const bool read = sky::read_filter_argument(argument, filter, error);
    if (!read && error.empty()) std::abort();
    if (read) {
        if (!(filter.min_altitude_deg >= -10 && filter.min_altitude_deg <= 90)) std::abort();
        if (filter.limit < 1 || filter.limit > 1000) std::abort();
        if (!std::isnan(filter.magnitude_limit) && std::fabs(filter.magnitude_limit) > 30) std::abort();
        if (!filter.constellation.empty() && sky::constellation_abbreviation(filter.constellation).empty())
            std::abort();
    }
    sky::constellation_abbreviation(argument);
    return 0;
}
