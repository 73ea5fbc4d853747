// An LX200 client's bytes, any of any length, in any split: no crash; the replies and the
// requests do not depend on how the bytes were split; every request reaches the sink in
// its documented range; the reply stays within one bounded answer per command.
// The first bytes choose the position and site the session answers from (any doubles,
// NaN and infinities too).

#include "fuzz_input.h"
#include "link/lx200.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fuzz_input::check;

double take_double(const uint8_t*& data, size_t& size) {
    double value = 0.0;
    fuzz_input::take(data, size, value);
    return value;
}

// Runs one session over `pieces` and returns its reply with the sink's requests.
std::string run(const TLX200Snapshot& sky, const std::vector<std::string>& pieces) {
    std::string log;
    TLX200Sink sink;
    sink.go_to = [&](double RA, double Dec) {
        check(RA >= 0 && RA < 1296000 && Dec >= -324000 && Dec <= 324000);
        log += "G" + std::to_string(RA) + "," + std::to_string(Dec);
        return TLX200GotoAnswer(static_cast<TLX200Goto>(log.size() % 4), log.size() % 2 ? "#\x01" : "");
    };
    sink.sync = [&](double RA, double Dec) {
        check(RA >= 0 && RA < 1296000 && Dec >= -324000 && Dec <= 324000);
        log += "C" + std::to_string(RA) + "," + std::to_string(Dec);
        return std::string(log.size() % 2 ? "" : "refused#");
    };
    sink.set_latitude = [&](double Lat) {
        check(Lat >= -324000 && Lat <= 324000);
        log += "t" + std::to_string(Lat);
    };
    sink.set_longitude = [&](double Long) {
        check(Long > -648000 && Long <= 648000);
        log += "g" + std::to_string(Long);
    };
    sink.set_utc_offset = [&](int32_t offset) {
        check(std::abs(offset) <= 14 * 3600);
        log += "o" + std::to_string(offset);
    };
    sink.set_local_time = [&](int32_t seconds) {
        check(seconds >= 0 && seconds < 86400);
        log += "l" + std::to_string(seconds);
    };
    sink.set_local_date = [&](int32_t year, int32_t month, int32_t day) {
        check(year >= 2000 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 && day <= 31);
        log += "d" + std::to_string(year * 10000 + month * 100 + day);
    };
    TLX200Session session([&] { return sky; }, sink, {"Nebrulo", "0.1.0", "Jan 01 2027", "00:00:00"});
    std::string reply;
    for (const auto& piece : pieces)
        reply += session.feed(piece.data(), piece.size());
    return reply + "|" + log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TLX200Snapshot sky;
    sky.has_position = size % 2 == 0;
    sky.RA = take_double(data, size);
    sky.Dec = take_double(data, size);
    sky.Alt = take_double(data, size);
    sky.Az = take_double(data, size);
    sky.Lat = take_double(data, size);
    sky.Long = take_double(data, size);
    uint32_t seconds = 0;
    fuzz_input::take(data, size, seconds);
    // Any instant of 1970-2106 and any offset of a real time zone (the clock is the
    // program's own, not outside input).
    sky.utc = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    sky.utc_offset_seconds = static_cast<int32_t>(seconds % (28 * 3600)) - 14 * 3600;
    sky.equatorial = seconds % 2 == 1;

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string whole = run(sky, {bytes});

    // The same bytes in pieces of 1 to 7 bytes.
    check(run(sky, fuzz_input::in_pieces(bytes, 7)) == whole);

    // At most one answer per '#' or ACK, none longer than 64 bytes.
    size_t commands = 0;
    for (char c : bytes)
        commands += (c == '#' || c == 0x06);
    check(whole.find('|') <= 64 * commands);
    return 0;
}
