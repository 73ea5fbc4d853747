#pragma once
// What the fuzz targets share: numbers taken off the front of the input, the input cut in
// pieces for a reader that must not care how its bytes were split, and a check whose
// failure is the fuzzer's finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz_input {

// Aborts, so that the fuzzer keeps the input, when `holds` is false.
inline void check(bool holds) {
    if (!holds) std::abort();
}

// Copies the first sizeof(T) bytes of the input into `value` and drops them from the
// input; a shorter input leaves both as they are.
template <typename T> void take(const uint8_t*& data, size_t& size, T& value) {
    if (size < sizeof value) return;
    std::memcpy(&value, data, sizeof value);
    data += sizeof value;
    size -= sizeof value;
}

// `bytes` cut in pieces of 1, 2, ... `longest` bytes, and again from 1.
inline std::vector<std::string> in_pieces(const std::string& bytes, size_t longest) {
    std::vector<std::string> pieces;
    for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step % longest + 1)
        pieces.push_back(bytes.substr(at, step));
    return pieces;
}

} // namespace fuzz_input
