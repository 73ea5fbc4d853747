#pragma once
// The WAV files of the Sun warning sound: their sample layout and samples. Plain C++: no Qt.

#include <cstdint>
#include <string>

// The sample layout and the samples of a WAV file (RIFF "WAVE", PCM or IEEE float).
struct TWavData {
    uint16_t format_tag = 0;      // 1 PCM integer, 3 IEEE float
    uint16_t channels = 0;        // 1 to 8
    uint32_t sample_rate = 0;     // samples per second per channel, 1 to 384000
    uint16_t bits_per_sample = 0; // 8, 16 or 32 (PCM), 32 (float)
    std::string samples;          // the bytes of the "data" chunk (cut to whole frames)
};
// Reads WAV file contents; false (with reason set) for anything else: not RIFF/WAVE, no
// "fmt " or "data" chunk, a layout other than the ones above, chunks running past the end.
bool parse_wav(const std::string& bytes, TWavData& wav, std::string& reason);
