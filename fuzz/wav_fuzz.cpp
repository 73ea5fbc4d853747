// Fuzzes the WAV reader of the Sun warning sound: any bytes are read or refused with a
// reason, never a crash, and what is accepted has a playable layout and whole frames.
#include "shell/wav.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TWavData wav;
    std::string reason;
    if (!parse_wav(bytes, wav, reason)) {
        if (reason.empty()) std::abort();
        return 0;
    }
    if (wav.channels < 1 || wav.channels > 8 || wav.sample_rate < 1 || wav.sample_rate > 384000) std::abort();
    const std::size_t frame = static_cast<std::size_t>(wav.channels) * (wav.bits_per_sample / 8);
    if (frame == 0 || wav.samples.size() % frame != 0 || wav.samples.size() > size) std::abort();
    return 0;
}
