#include "engine/control.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>

#ifdef __linux__
#include <pthread.h>
#endif

#include "astro/convert.h"
#include "astro/planets.h"
#include "config/params.h"
#include "hardware/hal.h"
#include "link/IPConnect.h"
#include "platform/platform.h"

namespace control {

namespace {

constexpr double FULL_CIRCLE = 1296000.0; // arcseconds
constexpr double HALF_CIRCLE = 648000.0;

// Message parameter of an angle: arcseconds x 10, rounded to nearest (ties to even).
uint32_t tenths(double arcseconds) {
    return static_cast<uint32_t>(std::nearbyint(arcseconds * 10.0));
}

void read_axes(double& hor, double& vert) {
    TControlState& s = state();
    if (s.read_axes)
        s.read_axes(hor, vert);
    else
        ReadPos(hor, vert);
}

// The telescope's right ascension [0, 1296000) and declination [-648000, 648000) from
// the axes: an equatorial mount's axes are these already, an alt-azimuth mount's are
// transformed at the observer's location and the present sidereal time.
void read_equatorial(double& RA, double& Dec) {
    double hor = 0.0, vert = 0.0;
    read_axes(hor, vert);
    if (Get_bparam("Equatorial")) {
        RA = checkbound(hor, 0, FULL_CIRCLE);
        Dec = checkbound(vert, -HALF_CIRCLE, HALF_CIRCLE);
    } else {
        AzToRA(hor, vert, location_lat(), Get_LMST(location_long()), RA, Dec);
        // Declinations come back in [0, 1296000) with a southern one as 1296000 plus
        // its value. Folding over the full circle keeps +90 degrees (324000) as +90;
        // a fold into [-324000, 324000) would turn the north pole into the south pole.
        Dec = checkbound(Dec, -HALF_CIRCLE, HALF_CIRCLE);
    }
}

// Reads one location parameter as an angle; an unreadable text yields the last
// readable value, and the user hears about each bad text once.
double read_location(const char* name, TControlState::TLocationValue& location) {
    const std::string text = Get_param(name);
    double value = 0.0;
    bool readable = true;
    try {
        value = DegToReal(text);
        readable = std::isfinite(value);
    } catch (const std::exception&) {
        readable = false;
    }
    TControlState& s = state();
    bool tell = false;
    double result;
    {
        std::lock_guard lock(s.location_mutex);
        if (readable) {
            location.last = value;
            location.reported = false;
        } else if (!location.reported || location.reported_text != text) {
            location.reported = true;
            location.reported_text = text;
            tell = true;
        }
        result = location.last;
    }
    if (tell)
        platform::message_box(
            "The parameter \"" + std::string(name) + "\" holds \"" + text +
                "\", which is not an angle such as 52d24'54\". The last readable value is used.",
            "Nebrulo");
    return result;
}

// Sleeps until `timer` has timed out, or until shutdown clears contr_running.
void wait_for_cycle(const TWaitTimer& timer) {
    TControlState& s = state();
#ifdef NEBRULO_LOOP_POLL_EVERY_MS
    // Comparison build for the idle benchmark: the timer is polled with a
    // 1-millisecond sleep between polls.
    while (s.contr_running.load() && !timer.Timeout())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
    std::unique_lock lock(s.wake_mutex);
    while (s.contr_running.load() && !timer.Timeout()) {
        // The timer needs strictly more than its interval; a short minimum sleep
        // keeps the boundary from turning into a busy wait.
        auto left =
            std::max<std::chrono::steady_clock::duration>(timer.remaining(), std::chrono::microseconds(100));
        s.wake.wait_for(lock, left);
    }
#endif
}

// Names the calling thread for process listings and profilers (15 characters at most).
void name_this_thread(const char* name) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

} // namespace

TControlState& state() {
    static TControlState s;
    return s;
}

// ---- Wire encoding ----------------------------------------------------------

uint32_t wire_angle(double arcseconds) {
    constexpr double WIRE_CIRCLE = 4294967296.0; // 2^32
    double units = std::nearbyint(arcseconds / FULL_CIRCLE * WIRE_CIRCLE);
    units = std::fmod(units, WIRE_CIRCLE);
    if (units < 0) units += WIRE_CIRCLE;
    return static_cast<uint32_t>(units);
}

void encode_position(std::vector<uint8_t>& send_data, double RA, double Dec) {
    if (send_data.size() < POSITION_MESSAGE_LENGTH) send_data.resize(POSITION_MESSAGE_LENGTH, 0);
    const double send_DE = checkbound(Dec, 0, FULL_CIRCLE);
    writebuf(send_data, 0, 2, POSITION_MESSAGE_LENGTH);
    writebuf(send_data, 12, 4, wire_angle(RA));
    writebuf(send_data, 16, 4, wire_angle(send_DE));
}

// ---- Sun warning ------------------------------------------------------------

int sun_state(double RA, double Dec, double Sun_RA, double Sun_Dec, double sun_warn) {
    // A telescope at 1295000 and the Sun at 500 are 1500 apart, not 1294500.
    const double ra_difference = checkbound(RA - Sun_RA, -HALF_CIRCLE, HALF_CIRCLE);
    if (!(std::fabs(ra_difference) < sun_warn)) return 0;
    return std::fabs(Dec - Sun_Dec) < sun_warn ? 1 : 0;
}

// ---- Observer's location ----------------------------------------------------

double location_lat() {
    return read_location("Lat", state().latitude);
}

double location_long() {
    return read_location("Long", state().longitude);
}

// ---- Control loop -----------------------------------------------------------

void send_msg(int msg, int param) {
    std::array<uint8_t, POSITION_MESSAGE_LENGTH> buffer{};
    writebuf(buffer, 0, 2, POSITION_MESSAGE_LENGTH);
    writebuf(buffer, 2, 2, 2);
    writebuf(buffer, 4, 1, msg);
    writebuf(buffer, 5, 1, param);
    writedata(buffer, POSITION_MESSAGE_LENGTH);
}

int control_lp(void* /*unused*/) {
    TControlState& s = state();

    name_this_thread("control_lp");

    // Start.
    std::vector<uint8_t> send_data(POSITION_MESSAGE_LENGTH, 0);
    platform::raise_priority();
    if (!s.point_record) s.point_record = std::make_unique<Tpoint_data>();
    Tpoint_data& point = *s.point_record;
    int Sunstate = 0;
    int Last_Sun = 0;

    double cur_RA = 0.0, cur_Dec = 0.0;
    read_equatorial(cur_RA, cur_Dec);
    Signal("Main_view", WM_RA_MESSAGE, tenths(cur_RA));
    Signal("Main_view", WM_DE_MESSAGE, tenths(checkbound(cur_Dec, 0, FULL_CIRCLE)));

    point.LST = Get_LMST(location_long());
    point.RA = cur_RA;
    point.DE = cur_Dec;
    point.src = srcMain;
    // No receiver is registered under "IPconnect"; the record's address (its low
    // 32 bits) goes nowhere.
    Signal("IPconnect", WM_POINT_MESSAGE, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&point)));

    TWaitTimer Loop_timer(Get_iparam("CYCLE_TIME"));
    TWaitTimer IPsend(Get_iparam("send_time"));

    // Cycles.
    while (s.contr_running.load()) {
        const double prev_RA = cur_RA;
        const double prev_Dec = cur_Dec;
        read_equatorial(cur_RA, cur_Dec);

        if (cur_RA != prev_RA) Signal("Main_view", WM_RA_MESSAGE, tenths(cur_RA));
        if (cur_Dec != prev_Dec)
            Signal("Main_view", WM_DE_MESSAGE, tenths(checkbound(cur_Dec, 0, FULL_CIRCLE)));

        Last_Sun = Sunstate;
        Sunstate = sun_state(cur_RA, cur_Dec, s.Sun_RA.load(), s.Sun_Dec.load(), Get_fparam("Sun_Warn"));
        if (Sunstate != Last_Sun) {
            Signal("Main_view", WM_SUN_MESSAGE, static_cast<uint32_t>(Sunstate));
            send_msg(MSG_SUN, Sunstate);
        }

        if (IPsend.Timeout()) {
            IPsend.Restart(Get_iparam("send_time"));
            point.LST = Get_LMST(location_long());
            point.RA = cur_RA;
            point.DE = cur_Dec;
            point.status = s.control_state.load();
            point.src = srcMain;
            encode_position(send_data, cur_RA, cur_Dec);
            if (s.IPServer) s.IPServer->SendData(send_data);
        }

        if (s.contr_running.load()) {
            wait_for_cycle(Loop_timer);
            Loop_timer.Restart(Get_iparam("CYCLE_TIME"));
        }
    }
    return 0;
}

// ---- Lifecycle --------------------------------------------------------------

void compute_sun() {
    const double dn = day_number_at(platform::utc_now());
    std::string ra_text, dec_text;
    calc_planet("Earth", dn, ra_text, dec_text);
    TControlState& s = state();
    try {
        const double ra = HourToReal(ra_text);
        const double dec = DegToReal(dec_text);
        s.Sun_RA.store(ra);
        s.Sun_Dec.store(dec);
    } catch (const std::exception&) {
        // The planet texts are written by this program; should one not read back,
        // the previous position stays.
    }
}

void init(const TStartSteps& steps) {
    TControlState& s = state();
    compute_sun();
    s.sun_calc_dly = 10;
    // A second start-up keeps the server the running loop already sends to.
    if (steps.create_server && !s.IPServer) s.IPServer = steps.create_server(Get_param("TCP_Port"));
    if (steps.device_init) steps.device_init();
    if (!s.init_done) init_contr();
    s.init_done = true;
    if (steps.bluetooth_link_exists && steps.bluetooth_link_exists() && steps.hide_device_window)
        steps.hide_device_window();
}

void init_contr() {
    TControlState& s = state();
    s.contr_running.store(true);
    s.loop_thread = std::thread(control_lp, nullptr);
    s.sun_thread = std::thread(sunpos, nullptr);
}

int sunpos(void* /*unused*/) {
    TControlState& s = state();
    name_this_thread("sunpos");
    while (s.contr_running.load()) {
        compute_sun();
        std::unique_lock lock(s.wake_mutex);
        s.wake.wait_for(lock, std::chrono::minutes(s.sun_calc_dly), [&] { return !s.contr_running.load(); });
    }
    return 0;
}

namespace {
void stop_workers() {
    TControlState& s = state();
    {
        // Under the lock, so that a worker between its test of the flag and its
        // wait cannot miss the wake-up.
        std::lock_guard lock(s.wake_mutex);
        s.contr_running.store(false);
    }
    s.wake.notify_all();
    if (s.loop_thread.joinable() && s.loop_thread.get_id() != std::this_thread::get_id())
        s.loop_thread.join();
    if (s.sun_thread.joinable() && s.sun_thread.get_id() != std::this_thread::get_id()) s.sun_thread.join();
}
} // namespace

void ctrl_close() {
    stop_workers();
    TControlState& s = state();
    if (s.IPServer) s.IPServer->Stop();
}

// ---- Entry points for the setup wizard ----------------------------------------

void Set_Enc() {
    init_encoders(Get_bparam("enc_swap"), Get_bparam("ra_enc_ccw"), Get_bparam("de_enc_ccw"));
}

int32_t Request_setup() {
    return get_enc_state();
}

void Set_Cal(double RA, double Dec) {
    ::Set_Cal(RA, Dec);
}

void read_pos(double& RA, double& Dec) {
    read_axes(RA, Dec);
    if (!std::isfinite(RA) || !std::isfinite(Dec)) return;
    while (RA > FULL_CIRCLE)
        RA -= FULL_CIRCLE;
    while (RA < 0)
        RA += FULL_CIRCLE;
    while (Dec > HALF_CIRCLE)
        Dec -= HALF_CIRCLE;
    while (Dec < -HALF_CIRCLE)
        Dec += HALF_CIRCLE;
}

// ---- Tests ------------------------------------------------------------------

void reset_control() {
    stop_workers();
    TControlState& s = state();
    s.Sun_RA.store(0.0);
    s.Sun_Dec.store(0.0);
    s.control_state.store(CTRL_FREE);
    s.IPServer = nullptr;
    s.sun_calc_dly = 10;
    s.init_done = false;
    s.read_axes = nullptr;
    s.point_record.reset();
    std::lock_guard lock(s.location_mutex);
    s.latitude = TControlState::TLocationValue(TControlState::DEFAULT_LAT);
    s.longitude = TControlState::TLocationValue(TControlState::DEFAULT_LONG);
}

} // namespace control
