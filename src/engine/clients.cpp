#include "engine/clients.h"

#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "astro/convert.h"
#include "config/params.h"
#include "engine/aligning.h"
#include "engine/control.h"
#include "engine/notices.h"
#include "engine/target.h"
#include "hardware/encoder_box.h"
#include "hardware/hal.h"
#include "link/IPConnect.h"
#include "link/stellarium_protocol.h"
#include "nebrulo_version.h"
#include "platform/platform.h"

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

// What a client caused, for the user.
void tell(const std::string& text) {
    notices::tell(text); // never a window: a client may ask many times a second
}

// The client of the request under way, for the user: "127.0.0.1" or "a client".
std::string client_text() {
    const std::string& address = current_client().address;
    return address.empty() ? std::string("a client") : address;
}

} // namespace

bool client_may_control(std::string& why) {
    const std::string mode = Get_param("Client_Control");
    if (mode == "None") {
        why = "Client_Control is None: no client may set the target, sync or set the site";
        return false;
    }
    if (mode == "Allowed") {
        const TClientIdentity& client = current_client();
        const TClientAddresses allowed = parse_client_addresses(Get_param("TCP_Clients"));
        if (client.address.empty() || allowed.allowed.empty() || !allowed.allows(client.address16)) {
            why = "Client_Control is Allowed and " + client_text() + " is not in TCP_Clients";
            return false;
        }
    }
    return true;
}

namespace {
using RequestClock = std::chrono::steady_clock;
std::mutex request_mutex;
std::map<std::string, RequestClock::time_point> last_request; // kind, address, port: the last taken

// One client is one connection: two programs on one computer are two clients.
std::string request_key(const std::string& kind) {
    return kind + " " + current_client().address + " " + std::to_string(current_client().port);
}

// A request of the kind from the current client was taken now.
void request_taken(const std::string& kind) {
    std::lock_guard lock(request_mutex);
    if (last_request.size() > 1000) last_request.clear(); // many clients over a long night: forget the old
    last_request[request_key(kind)] = RequestClock::now();
}
} // namespace

bool within_request_rate(const std::string& kind, std::string& why) {
    std::lock_guard lock(request_mutex);
    const auto found = last_request.find(request_key(kind));
    if (found != last_request.end() && RequestClock::now() - found->second < std::chrono::seconds(1)) {
        why = "one " + kind + " a second at most from " + client_text();
        return false;
    }
    return true;
}

namespace {
// A goto that came sooner than a second after the one before from the same client: taken
// when its second is up (the latest one wins), so that the answer can say "taken". A
// refusal would answer with a text that INDI's LX200 drivers leave unread on a TCP link
// (they read its first byte and flush, which a socket does not do), and every answer
// after it would then be read as the answer of the command before.
struct TPendingGoto {
    double RA = 0, Dec = 0;
    RequestClock::time_point due;
};
std::map<std::string, TPendingGoto> pending_gotos; // by request_key("goto"), under request_mutex

// Takes the current client's pending goto once its second is up.
void take_due_goto() {
    TPendingGoto pending;
    {
        std::lock_guard lock(request_mutex);
        const auto found = pending_gotos.find(request_key("goto"));
        if (found == pending_gotos.end() || RequestClock::now() < found->second.due) return;
        pending = found->second;
        pending_gotos.erase(found);
    }
    if (target::set_of_date(pending.RA, pending.Dec).ok) request_taken("goto");
}
} // namespace

std::string client_goto(double RA, double Dec) {
    return client_goto(RA, Dec, false);
}

std::string client_goto(double RA, double Dec, bool defer_when_too_soon) {
    std::string why;
    if (!client_may_control(why) || (!defer_when_too_soon && !within_request_rate("goto", why))) {
        tell("A goto from " + client_text() + " was refused: " + why + ".");
        return why;
    }
    if (!within_request_rate("goto", why)) {
        std::lock_guard lock(request_mutex);
        if (pending_gotos.size() > 1000) pending_gotos.clear();
        pending_gotos[request_key("goto")] =
            TPendingGoto{RA, Dec, last_request[request_key("goto")] + std::chrono::seconds(1)};
        return {};
    }
    {
        std::lock_guard lock(request_mutex);
        pending_gotos.erase(request_key("goto"));
    }
    const target::TResult r = target::set_of_date(RA, Dec);
    if (!r.ok) return r.error.empty() ? std::string("refused") : r.error;
    request_taken("goto");
    return {};
}

std::string client_sync(double RA, double Dec) {
    std::string why;
    if (!client_may_control(why) || !within_request_rate("sync", why)) {
        tell("A sync from " + client_text() + " was refused: " + why + ".");
        return why;
    }
    const target::TResult r = aligning::sync_from_client(RA, Dec, current_client().address);
    if (r.ok) request_taken("sync");
    tell(r.ok ? "A sync from " + client_text() + ": " + r.error
              : "A sync from " + client_text() + " was refused: " + r.error);
    if (r.ok) return {};
    // For the client's short line: the reason first, the point's long name left out.
    std::string reason = r.error.empty() ? std::string("refused") : r.error;
    const std::string head = "Alignment: ";
    if (reason.rfind(head, 0) == 0) reason.erase(0, head.size());
    const std::size_t named = reason.find(" (sync");
    const std::size_t named_end = reason.find(')', named == std::string::npos ? 0 : named);
    if (named != std::string::npos && named_end != std::string::npos)
        reason = "the place" + reason.substr(named_end + 1);
    return reason;
}

TLX200Snapshot lx200_snapshot() {
    take_due_goto(); // a client that asks where the telescope is gets its goto in force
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
        if (alt < 0) {
            tell("A goto from " + client_text() + " was refused: the object is below the horizon.");
            return TLX200GotoAnswer(TLX200Goto::BelowHorizon);
        }
        const std::string refused = client_goto(RA, Dec, true);
        if (!refused.empty()) return TLX200GotoAnswer(TLX200Goto::Refused, refused);
        return TLX200GotoAnswer(TLX200Goto::Started);
    };
    sink.sync = [](double RA, double Dec) { return client_sync(RA, Dec); };
    auto site = [](const char* name, double value) {
        std::string why;
        if (client_may_control(why))
            client_site(name, value);
        else
            tell("The site from " + client_text() + " was refused: " + why + ".");
    };
    sink.set_latitude = [site](double lat) { site("Lat", lat); };
    sink.set_longitude = [site](double lon) { site("Long", lon); };
    auto clock_told = [] {
        notices::tell(
            "An LX200 client sent its date and time; the program keeps using the computer's clock.");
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

TSessionFactory session_factory(TProtocol protocol) {
    switch (protocol) {
    case TProtocol::lx200:
        return make_lx200_session;
    case TProtocol::encoder:
        return make_encoder_session;
    case TProtocol::stellarium:
        break;
    }
    return {};
}

void stellarium_block(const uint8_t* block, std::size_t size) {
    // Not a goto, or out of range: discarded as before.
    static const auto handler =
        stellarium::block_handler([](double RA, double Dec) { client_goto(RA, Dec); });
    handler(block, size);
}

} // namespace clients
