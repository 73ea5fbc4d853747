#pragma once
// Readers of the bytes that come from a HID device: the split of one input
// transfer into report id and data bytes, and the scan of a report descriptor
// for numbered reports. Plain C++; both accept any bytes of any length.

#include <array>
#include <cstddef>
#include <cstdint>

namespace hid {

// Splits an input transfer (report id first) of length bytes into the report id
// and the 8 data bytes; bytes beyond the 9th are ignored, missing ones read as 0.
// False (nothing stored) when length is below 1.
bool split_transfer(const uint8_t* buffer, size_t length, uint8_t& report_id, std::array<uint8_t, 8>& data);

// True when the report descriptor declares a report id (Report ID global item),
// that is, when the device's input reports start with their report number.
// Stops at the first truncated item.
bool descriptor_uses_report_ids(const uint8_t* descriptor, size_t length);

} // namespace hid
