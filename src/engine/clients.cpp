#include "engine/clients.h"

#include <cmath>
#include <ctime>
#include <string>

#include "astro/convert.h"
#include "config/params.h"
#include "engine/aligning.h"
#include "engine/control.h"
#include "engine/notices.h"
#include "engine/target.h"
#include "hardware/encoder_box.h"
#include "hardware/hal.h"
#include "nebrulo_version.h"
#include "platform/platform.h"
#include "sky/guidance.h"

namespace clients {

namespace {

int32_t local_offset_seconds(std::chrono::system_clock::time_point utc) {
    const std::time_t t = std::chrono::system_clock::to_time_t(utc);
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<int32_t>(local.tm_gmtoff);
}

// A site from a client: stored only when "LX200_Set_Site" is Yes, and never silently.
void client_site(const char* name, double arcseconds) {
    const std::string text = RealToDeg(arcseconds);
    std::string squeezed;
    for (char c : text)
        if (c != ' ') squeezed += c;
    if (Get_bparam("LX200_Set_Site")) {
        Set_param(name, squeezed, "location");
        notices::tell("An LX200 client set \"" + std::string(name) + "\" to " + squeezed + ".");
    } else {
        // Told every time, counted while it is the same: another site sent later is told too.
        notices::tell("An LX200 client sent the site's \"" + std::string(name) + "\" " + squeezed +
                      "; it is not stored (the parameter \"LX200_Set_Site\" is No).");
    }
}

} // namespace

TLX200Snapshot lx200_snapshot() {
    const TPointingSnapshot p = control::pointing();
    TLX200Snapshot s;
    s.has_position = p.valid;
    s.RA = p.RA;
    s.Dec = p.Dec;
    s.Alt = p.Alt;
    s.Az = p.Az;
    s.equatorial = Get_bparam("Equatorial");
    s.Lat = p.valid ? p.lat : control::location_lat();
    s.Long = p.valid ? p.lon : control::location_long();
    s.utc = platform::utc_now();
    s.utc_offset_seconds = local_offset_seconds(s.utc);
    s.LST = Get_LMST_at(s.Long, s.utc);
    s.alignment_points = static_cast<int32_t>(aligning::view().points.size());
    return s;
}

TLX200Sink lx200_sink() {
    TLX200Sink sink;
    sink.go_to = [](double RA, double Dec) {
        const double lat = control::location_lat();
        const double lst = Get_LMST(control::location_long());
        double az = 0, alt = 0;
        RAToAz(RA, Dec, lat, lst, az, alt);
        if (alt < 0) return TLX200GotoAnswer(TLX200Goto::BelowHorizon);
        const target::TResult r = target::set_of_date(RA, Dec);
        if (!r.ok) return TLX200GotoAnswer(TLX200Goto::Refused, r.error);
        return TLX200GotoAnswer(TLX200Goto::Started);
    };
    sink.sync = [](double RA, double Dec) {
        const target::TResult r = aligning::align_on_of_date(RA, Dec, "LX200 sync");
        // Never a window: a client may sync many times a second.
        notices::tell(r.ok ? "An LX200 client synced the telescope: an alignment point was added."
                           : "An LX200 client's sync was refused: " + r.error);
        return r.ok ? std::string() : (r.error.empty() ? std::string("refused") : r.error);
    };
    sink.set_latitude = [](double lat) { client_site("Lat", lat); };
    sink.set_longitude = [](double lon) { client_site("Long", lon); };
    auto clock_told = [] {
        notices::tell("An LX200 client sent its date and time; the program keeps using the computer's clock.");
    };
    sink.set_utc_offset = [clock_told](int32_t) { clock_told(); };
    sink.set_local_time = [clock_told](int32_t) { clock_told(); };
    sink.set_local_date = [clock_told](int32_t, int32_t, int32_t) { clock_told(); };
    return sink;
}

TEncoderSnapshot encoder_snapshot() {
    TEncoderSnapshot s;
    // The counts of the cycle's snapshot, as every other client and view reads it.
    const TPointingSnapshot p = control::pointing();
    s.has_counts = p.valid;
    const int32_t bits1 = Get_iparam("RA_resolution"), bits2 = Get_iparam("Dec_resolution");
    const int32_t steps1 = bits1 > 0 && bits1 <= 24 ? (1 << bits1) : 16384;
    const int32_t steps2 = bits2 > 0 && bits2 <= 24 ? (1 << bits2) : 16384;
    // The wiring and directions the wizard learned, where the box does not do them: the
    // same exchange and reversal as the pointing's.
    auto turn = [](int64_t count, int32_t steps) {
        int64_t c = count % steps;
        if (c < 0) c += steps;
        return static_cast<int32_t>(c);
    };
    s.count1 = turn(p.count1, steps1);
    s.count2 = turn(p.count2, steps2);
    s.steps1 = steps1;
    s.steps2 = steps2;
    return s;
}

std::unique_ptr<TProtocolSession> make_lx200_session() {
    TLX200Identity identity;
    identity.product = "Nebrulo";
    identity.firmware_number = NEBRULO_VERSION;
    return std::make_unique<TLX200Session>(lx200_snapshot, lx200_sink(), identity);
}

std::unique_ptr<TProtocolSession> make_encoder_session() {
    return std::make_unique<TEncoderSession>(encoder_snapshot);
}

void stellarium_block(const uint8_t* block, std::size_t size) {
    const std::optional<sky::GotoRequest> request = sky::decode_goto(block, size);
    if (!request) return; // not a goto, or out of range: discarded as before
    target::set_of_date(request->ra_arcsec, request->dec_arcsec);
}

} // namespace clients
