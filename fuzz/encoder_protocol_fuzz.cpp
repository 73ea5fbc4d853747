// An encoder-box client's bytes, any of any length, in any split: no crash; the reply does
// not depend on how the bytes were split; it is made of whole answers only (count pairs
// and "R"), at most one per command byte. The first bytes choose the counts.

#include "fuzz_input.h"
#include "link/encoder_protocol.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fuzz_input::check;

std::string run(const TEncoderSnapshot& box, const std::vector<std::string>& pieces) {
    TEncoderSession session([&] { return box; });
    std::string reply;
    for (const auto& piece : pieces)
        reply += session.feed(piece.data(), piece.size());
    return reply;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TEncoderSnapshot box;
    int32_t numbers[4] = {};
    fuzz_input::take(data, size, numbers);
    box = {size % 2 == 0, numbers[0], numbers[1], numbers[2], numbers[3]};
    const std::string counts = encoder_format_pair(box.count1, box.count2);
    const std::string steps = encoder_format_pair(box.steps1, box.steps2);

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string whole = run(box, {bytes});
    check(run(box, fuzz_input::in_pieces(bytes, 5)) == whole);

    // The reply is a sequence of whole answers, one at most per 'Q', 'H', 'h' or 'R'.
    size_t commands = 0;
    for (char c : bytes)
        commands += (c == 'Q' || c == 'H' || c == 'h' || c == 'R');
    size_t answers = 0;
    for (size_t at = 0; at < whole.size(); ++answers) {
        if (whole[at] == 'R')
            ++at;
        else if (box.has_counts && whole.compare(at, counts.size(), counts) == 0)
            at += counts.size();
        else if (whole.compare(at, steps.size(), steps) == 0)
            at += steps.size();
        else
            std::abort();
    }
    check(answers <= commands);
    return 0;
}
