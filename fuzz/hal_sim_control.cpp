// Fuzz target of the simulator's control language: any bytes, cut into lines as a
// client of the control port sends them. Every line is answered with exactly one
// line starting "ok" or "error", and the simulator's counts stay within one turn.

#include "hardware/sim_control.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static hardware::TBoxSimulator* box = new hardware::TBoxSimulator(12);
    hardware::TSimCommandStream stream;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string answers = stream.feed(*box, bytes);
    size_t start = 0;
    while (start < answers.size()) {
        const size_t end = answers.find('\n', start);
        if (end == std::string::npos) std::abort(); // every answer ends its line
        const std::string line = answers.substr(start, end - start);
        if (line.rfind("ok", 0) != 0 && line.rfind("error ", 0) != 0) std::abort();
        start = end + 1;
    }
    auto [first, second] = box->reported_counts();
    if (first < 0 || first >= box->counts_per_turn() || second < 0 || second >= box->counts_per_turn()) std::abort();
    box->set_drift(false);
    if (!box->plugged()) box->plug();
    return 0;
}
