/*
 * Splits a raw transfer into report id and eight data bytes, padding short ones with zeros and
 * cutting long ones, and walks a report descriptor item by item to find out whether it declares
 * report ids.
 */
#include "hardware/hid_report.h"

#include <algorithm>

namespace hid {

bool split_transfer(const uint8_t* buffer, size_t length, uint8_t& report_id, std::array<uint8_t, 8>& data) {
    if (buffer == nullptr || length < 1) return false;
    report_id = buffer[0];
    data.fill(0);
    const size_t count = std::min<size_t>(length - 1, data.size());
    std::copy(buffer + 1, buffer + 1 + count, data.begin());
    return true;
}

bool descriptor_uses_report_ids(const uint8_t* descriptor, size_t length) {
    if (descriptor == nullptr) return false;
    size_t i = 0;
    while (i < length) {
        const uint8_t prefix = descriptor[i];
        if (prefix == 0xFE) {
            // Long item: prefix, data size, tag, then the data.
            if (i + 2 >= length) return false;
            // Three header bytes plus the data: a data size of 5 moves on by 8.
            i += 3 + static_cast<size_t>(descriptor[i + 1]);
            continue;
        }
        static constexpr size_t data_sizes[4] = {0, 1, 2, 4};
        const size_t size = data_sizes[prefix & 0x03];
        if (i + size >= length) return false; // truncated item
        // Report ID: tag 8, type global (1).
        if ((prefix & 0xFC) == 0x84) return true;
        i += 1 + size;
    }
    return false;
}

} // namespace hid
