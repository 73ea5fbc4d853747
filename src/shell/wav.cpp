/*
 * Turns the bytes of a WAV file into a sample layout and whole frames of samples. The parser walks
 * the chunks in file order, takes the layout from the format chunk and finishes at the first data
 * chunk, once that layout has passed its checks. Chunks of other kinds are stepped over. On
 * failure the reason is set and the samples stay empty, but layout fields already read remain in
 * the result.
 */
#include "shell/wav.h"

#include <algorithm>
#include <cstdint>

namespace {

// Little-endian: the bytes 44 AC 00 00 (hexadecimal) give 44100. The casts to unsigned char keep
// bytes from 0x80 up from being sign-extended. The caller makes sure that four bytes are there.
uint32_t read_u32(const std::string& b, std::size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t read_u16(const std::string& b, std::size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                         << 8);
}

} // namespace

bool parse_wav(const std::string& bytes, TWavData& wav, std::string& reason) {
    wav = TWavData{};
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        reason = "not a WAV file";
        return false;
    }
    bool have_format = false;
    std::size_t at = 12;
    // A chunk header takes eight bytes; a shorter rest ends the walk. The same condition keeps the
    // subtraction in the size check below from wrapping.
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const uint64_t size = read_u32(bytes, at + 4);
        const std::size_t body = at + 8;
        if (size > bytes.size() - body) {
            // A data chunk that runs past the end (a file cut short) plays what is there.
            if (id != "data") {
                reason = "chunk \"" + id + "\" runs past the end of the file";
                return false;
            }
        }
        if (id == "fmt ") {
            // The last field read below ends at byte 16 of the chunk, and the sub-format's tag
            // needs the longer form.
            if (size < 16) {
                reason = "format chunk too short";
                return false;
            }
            wav.format_tag = read_u16(bytes, body);
            wav.channels = read_u16(bytes, body + 2);
            wav.sample_rate = read_u32(bytes, body + 4);
            wav.bits_per_sample = read_u16(bytes, body + 14);
            if (wav.format_tag == 0xFFFE && size >= 40) // WAVE_FORMAT_EXTENSIBLE: the sub-format's tag
                wav.format_tag = read_u16(bytes, body + 24);
            have_format = true;
        } else if (id == "data") {
            if (!have_format) {
                reason = "data chunk before the format chunk";
                return false;
            }
            const bool pcm = wav.format_tag == 1 && (wav.bits_per_sample == 8 || wav.bits_per_sample == 16 ||
                                                     wav.bits_per_sample == 32);
            const bool float32 = wav.format_tag == 3 && wav.bits_per_sample == 32;
            if (!pcm && !float32) {
                reason = "unsupported sample format";
                return false;
            }
            if (wav.channels < 1 || wav.channels > 8 || wav.sample_rate < 1 || wav.sample_rate > 384000) {
                reason = "unsupported channel count or sample rate";
                return false;
            }
            // With 16-bit stereo a frame is 4 bytes, so 1003 available bytes are cut to 1000. The
            // checks above keep the frame size from being zero.
            const std::size_t available = std::min<uint64_t>(size, bytes.size() - body);
            const std::size_t frame = static_cast<std::size_t>(wav.channels) * (wav.bits_per_sample / 8);
            wav.samples = bytes.substr(body, available - available % frame);
            return true;
        }
        // A chunk of 5 bytes moves on by 6.
        at = body + static_cast<std::size_t>(size) + (size & 1); // chunks are padded to even sizes
    }
    reason = have_format ? "no data chunk" : "no format chunk";
    return false;
}

