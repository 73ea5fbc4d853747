#include "engine/control.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#endif

#include "astro/convert.h"
#include "astro/planets.h"
#include "config/params.h"
#include "engine/aligning.h"
#include "engine/folder_watch.h"
#include "engine/site_air.h"
#include "engine/target.h"
#include "hardware/encoder_box.h"
#include "hardware/hal.h"
#include "link/IPConnect.h"
#include "platform/platform.h"
#include "sky/places.h"

namespace control {

namespace {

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

// Reads one location parameter as an angle; an unreadable text yields the last
// readable value, and the user hears about each bad text once.
double read_location(const char* name, TControlState::TLocationValue& location) {
    TControlState& s = state();
    // The version is taken before the text: a change in between is read again next time.
    const uint64_t version = params_version();
    {
        std::lock_guard lock(s.location_mutex);
        if (location.read_version == version) return location.read_value;
    }
    const std::string text = Get_param(name);
    double value = 0.0;
    const bool readable = read_location_text(name, text, value) && std::isfinite(value);
    bool tell = false;
    double result;
    {
        std::lock_guard lock(s.location_mutex);
        if (readable) {
            location.last = value;
            location.seen_readable = true;
            location.told.forget();
        } else {
            // Before any readable text in this run: the value last readable in an
            // earlier run (kept with the configuration), else the default table's.
            if (!location.seen_readable) location.last = location_fallback(name);
            tell = location.told.first_time(name, text);
        }
        result = location.last;
        location.read_version = version;
        location.read_value = result;
    }
    if (tell)
        platform::message_box("The parameter \"" + std::string(name) + "\": " + location_text_problem(name, text) +
                                  ". " + location_forms_hint() + " The last readable value is used.",
                              "Nebrulo");
    return result;
}

#ifndef NEBRULO_LOOP_POLL_EVERY_MS
// The timer needs strictly more than its interval; a short minimum sleep keeps the
// boundary from turning into a busy wait.
std::chrono::steady_clock::duration left_of(const TWaitTimer& timer) {
    return std::max<std::chrono::steady_clock::duration>(timer.remaining(), std::chrono::microseconds(100));
}
#endif

// Sleeps until there is work: `heartbeat` has timed out, new counts or a new Sun
// position came, or `poll` asks for a cycle as soon as the spacing allows; then, if
// need be, until `cycle` has timed out (the shortest spacing of two cycles). Work
// that comes while the loop is idle is done at once, with one wake-up. Shutdown ends
// either wait.
void wait_for_work(const TWaitTimer& cycle, const TWaitTimer& heartbeat, bool poll) {
    TControlState& s = state();
#ifdef NEBRULO_LOOP_POLL_EVERY_MS
    // Comparison build for the idle benchmark: the timer is polled with a
    // 1-millisecond sleep between polls, and every cycle reads.
    (void)heartbeat;
    (void)poll;
    while (s.contr_running.load() && !cycle.Timeout())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
    std::unique_lock lock(s.wake_mutex);
    if (!poll)
        while (s.contr_running.load() && !s.counts_pending && !s.sun_pending && !s.receiver_joined &&
               !heartbeat.Timeout())
            s.wake.wait_for(lock, left_of(heartbeat));
    while (s.contr_running.load() && !cycle.Timeout())
        s.wake.wait_for(lock, left_of(cycle));
#endif
}

// Takes the reasons to wake that the cycle about to run answers; true when a client
// joined the telescope server since (it is sent the position at once).
bool take_pending() {
    TControlState& s = state();
    std::lock_guard lock(s.wake_mutex);
    s.counts_pending = false;
    s.sun_pending = false;
    return std::exchange(s.receiver_joined, false);
}

// Sets one of the loop's reasons to wake, under the lock its wait checks them with, and
// wakes it (any thread).
void wake_loop(bool TControlState::*reason) {
    TControlState& s = state();
    {
        std::lock_guard lock(s.wake_mutex);
        s.*reason = true;
    }
    s.wake.notify_all();
}

// A client joined the telescope server (any thread): the loop wakes and sends to it.
void receiver_joined() {
    wake_loop(&TControlState::receiver_joined);
}

// The loop's settings of the store, parsed again only after the store changed.
bool equatorial_mount() {
    thread_local TCachedParam<bool> equatorial("Equatorial", Get_bparam);
    return equatorial.get();
}

double sun_warn_arcsec() {
    thread_local TCachedParam<double> sun_warn("Sun_Warn", Get_fparam);
    return sun_warn.get();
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

// ---- Sun warning ------------------------------------------------------------

int sun_state(double RA, double Dec, double Sun_RA, double Sun_Dec, double sun_warn) {
    // A telescope at 1295000 and the Sun at 500 are 1500 apart, not 1294500.
    const double ra_difference =
        checkbound(RA - Sun_RA, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_HALF_CIRCLE);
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

namespace {

// Brings a pacing parameter into [low, high] milliseconds; a text outside the range
// (or no number at all) is told once, naming the parameter and the value used.
int paced_ms(const char* name, int low, int high, int fallback) {
    const std::string text = Get_param(name);
    int value = Get_iparam(name);
    bool readable =
        !text.empty() && text.find_first_not_of(" 0123456789-+$abcdefABCDEF") == std::string::npos;
    int used = readable ? std::clamp(value, low, high) : fallback;
    if (used != value || !readable) {
        TControlState& s = state();
        bool tell = false;
        {
            std::lock_guard lock(s.status_mutex);
            tell = s.told_pacing.first_time(name, text);
        }
        if (tell)
            platform::message_box("The parameter \"" + std::string(name) + "\" holds \"" + text +
                                      "\", outside " + std::to_string(low) + " to " + std::to_string(high) +
                                      " ms; " + std::to_string(used) + " ms is used.",
                                  "Nebrulo");
    }
    return used;
}

void publish(const TPointingSnapshot& snapshot) {
    TControlState& s = state();
    std::lock_guard lock(s.status_mutex);
    const uint64_t sequence = s.snapshot.sequence;
    s.snapshot = snapshot;
    s.snapshot.sequence = snapshot.valid ? sequence + 1 : sequence;
}

// The telescope's position from the axes: an equatorial mount's axes are right
// ascension and declination already, an alt-azimuth mount's are turned into them at
// the observer's location and the present apparent sidereal time (the frame of the
// targets). Both give the horizontal direction too. The axes (through the mount model)
// show where the tube points: the observed direction, lifted by refraction. The
// position of date is what the tube shows, with the refraction taken away, so that a
// planetarium draws the telescope on the star the observer sees.
TPointingSnapshot read_pointing() {
    TPointingSnapshot p;
    read_axes(p.axis1, p.axis2);
    const TAxisCounts counts = axis_counts();
    p.count1 = counts.first;
    p.count2 = counts.second;
    const double lat = location_lat();
    p.lat = lat;
    p.lon = location_long();
    p.utc = platform::utc_now();
    p.LST = sky::local_apparent_sidereal_time(p.lon, p.utc);
    // The mount model, once the telescope is aligned; without one the axis angles are
    // the telescope's direction as the calibration gives it.
    double first = 0.0, second = 0.0;
    aligning::axes_to_sky(p.axis1, p.axis2, p.LST, first, second);
    if (equatorial_mount()) {
        RAToAz(checkbound(first, 0, ARCSECONDS_PER_CIRCLE),
               checkbound(second, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_HALF_CIRCLE), lat, p.LST, p.Az,
               p.Alt);
    } else {
        p.Az = checkbound(first, 0, ARCSECONDS_PER_CIRCLE);
        p.Alt = checkbound(second, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_HALF_CIRCLE);
    }
    // Declinations come back folded over the full circle, which keeps +90 degrees
    // (324000) as +90; a fold into [-324000, 324000) would turn the north pole into the
    // south pole.
    const sky::Atmosphere air = site_air::air();
    if (equatorial_mount() && !air.refraction) {
        p.RA = checkbound(first, 0, ARCSECONDS_PER_CIRCLE);
        p.Dec = checkbound(second, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_HALF_CIRCLE);
    } else {
        const sky::Place place = sky::place_from_observed(p.Az, p.Alt, lat, p.LST, air);
        p.RA = place.ra;
        p.Dec = place.dec;
    }
    p.valid = true;
    return p;
}

// The Sun's apparent place of date now (the frame of the telescope's position),
// arcseconds; false with a text for the user when the element file cannot give it.
bool sun_position_now(double& ra, double& dec, std::string& error) {
    return sky::sun_of_date(platform::utc_now(), ra, dec, error);
}

} // namespace

int cycle_time_ms() {
    // Read after every cycle: parsed again only when the store changed.
    thread_local uint64_t version = 0;
    thread_local int value = 0;
    if (params_changed_since(version)) value = paced_ms("Cycle_Time", 1, 1000, 10);
    return value;
}

int send_time_ms() {
    thread_local uint64_t version = 0;
    thread_local int value = 0;
    if (params_changed_since(version)) value = paced_ms("Send_Time", 10, 10000, 100);
    return value;
}

int heartbeat_ms(int send_ms, int view_pace_ms, bool receivers) {
    if (receivers || view_pace_ms <= 0) return send_ms;
    return std::max(send_ms, view_pace_ms);
}

void set_view_pace_ms(int ms) {
    state().view_pace_ms.store(ms);
}

void set_cycle_listener(std::function<void()> listener) {
    TControlState& s = state();
    std::lock_guard lock(s.cycle_mutex);
    s.cycle_listener = std::move(listener);
}

namespace {
void tell_cycle_listener() {
    TControlState& s = state();
    std::lock_guard lock(s.cycle_mutex);
    if (s.cycle_listener) s.cycle_listener();
}
} // namespace

void counts_changed() {
    wake_loop(&TControlState::counts_pending);
}

TPointingSnapshot pointing() {
    TControlState& s = state();
    std::lock_guard lock(s.status_mutex);
    return s.snapshot;
}

BoxLink box_link() {
    TControlState& s = state();
    if (s.box_link_source) return s.box_link_source();
    if (s.read_axes) return BoxLink::usb;
    const std::shared_ptr<TEncoderBox> box = encoder_box();
    if (!box || !box->connected()) return BoxLink::none;
    switch (box->kind()) {
    case BoxKind::usb:
        return BoxLink::usb;
    case BoxKind::bluetooth:
        return BoxLink::bluetooth;
    case BoxKind::basic_serial:
        return BoxLink::basic_serial;
    case BoxKind::basic_tcp:
        return BoxLink::basic_tcp;
    }
    return BoxLink::none;
}

bool position_known() {
    TControlState& s = state();
    if (s.box_link_source || s.read_axes) return true;
    return hal_module.position_received.load();
}

const char* box_link_name(BoxLink link) {
    switch (link) {
    case BoxLink::usb:
        return "usb";
    case BoxLink::bluetooth:
        return "bluetooth";
    case BoxLink::basic_serial:
        return "basic-serial";
    case BoxLink::basic_tcp:
        return "basic-tcp";
    default:
        return "none";
    }
}

TSunStatus sun_status() {
    TControlState& s = state();
    TSunStatus status;
    status.available = s.Sun_available.load();
    status.near = s.Sun_near.load();
    if (s.Sun_known.load()) status.source = s.Sun_from_erfa.load() ? "erfa" : "elements";
    std::lock_guard lock(s.status_mutex);
    status.error = s.sun_error;
    return status;
}

namespace {

// A Bluetooth box is polled fast for a second after its counts last moved.
constexpr auto FAST_POLL_AFTER_MOVE = std::chrono::seconds(1);

// What the control loop keeps from one cycle to the next.
struct TLoopMemory {
    std::vector<uint8_t> send_data = std::vector<uint8_t>(POSITION_MESSAGE_LENGTH, 0);
    int Sunstate = 0;
    // Without an encoder box there is no position: nothing is shown as one and
    // nothing goes to the clients, so that no planetarium draws a telescope where
    // there is none.
    bool had_position = false;
    double shown_RA = -1.0, shown_Dec = -1.0;
    // The axes last sent: a cycle that reads others sends at once.
    bool sent_any = false;
    double sent_axis1 = 0.0, sent_axis2 = 0.0;
    std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now() - FAST_POLL_AFTER_MOVE;
};

// This cycle's pointing, published (valid only with a box's position), and the target's
// guidance from it; without a position the target is followed at the site's sidereal time.
TPointingSnapshot read_cycle_pointing(BoxLink link) {
    TPointingSnapshot p;
    // A box whose counts have not come yet gives no position either (its axes are
    // still read, so that a Bluetooth box is asked for them).
    if (link != BoxLink::none) p = read_pointing();
    const bool box = link != BoxLink::none && position_known();
    p.valid = box;
    publish(p);
    if (box) {
        target::update(p, p.utc, p.lat, p.lon, p.LST);
    } else {
        const double lon = location_long();
        const auto utc = platform::utc_now();
        target::update(p, utc, location_lat(), lon, sky::local_apparent_sidereal_time(lon, utc));
    }
    return p;
}

// The position to the main window when it changed.
void show_position(TLoopMemory& m, const TPointingSnapshot& p, bool box) {
    if (box) {
        // A new box, or the first cycle with one, shows its position even when
        // the numbers happen to equal the last ones shown.
        if (!m.had_position || p.RA != m.shown_RA) Signal("Main_view", WM_RA_MESSAGE, tenths(p.RA));
        if (!m.had_position || p.Dec != m.shown_Dec)
            Signal("Main_view", WM_DE_MESSAGE, tenths(checkbound(p.Dec, 0, ARCSECONDS_PER_CIRCLE)));
        m.shown_RA = p.RA;
        m.shown_Dec = p.Dec;
    }
    m.had_position = box;
}

// The Sun warning from this cycle's position; told when it changes.
void warn_near_sun(TLoopMemory& m, const TPointingSnapshot& p, bool box) {
    TControlState& s = state();
    // No Sun position, or no telescope position: no warning, and never an all-clear
    // the views could take for one (they show the Sun as unavailable). Without the
    // element file the astrometry library's Sun still warns.
    const int Last_Sun = m.Sunstate;
    m.Sunstate = box && (s.Sun_known.load() || s.Sun_available.load())
                     ? sun_state(p.RA, p.Dec, s.Sun_RA.load(), s.Sun_Dec.load(), sun_warn_arcsec())
                     : 0;
    if (m.Sunstate != Last_Sun) {
        s.Sun_near.store(m.Sunstate != 0);
        Signal("Main_view", WM_SUN_MESSAGE, static_cast<uint32_t>(m.Sunstate));
    }
}

// The position to the clients when the box moved, a client joined or the heartbeat is due.
void send_to_clients(TLoopMemory& m, TWaitTimer& IPsend, const TPointingSnapshot& p, bool box, bool joined,
                     std::chrono::steady_clock::time_point now) {
    TControlState& s = state();
    // A movement goes out at once (cycles are at least "Cycle_Time" apart, so at
    // most one message per cycle); "Send_Time" is the heartbeat while nothing moves.
    // The first message waits for the heartbeat, as before there was anything to compare.
    const bool moved = box && m.sent_any && (p.axis1 != m.sent_axis1 || p.axis2 != m.sent_axis2);
    if (moved) m.last_move = now;
    if (IPsend.Timeout() || moved || joined) {
        IPsend.Restart(
            heartbeat_ms(send_time_ms(), s.view_pace_ms.load(), s.IPServer && s.IPServer->has_receivers()));
        if (box) {
            encode_position(m.send_data, p.RA, p.Dec);
            if (s.IPServer) s.IPServer->SendData(m.send_data);
            m.sent_any = true;
            m.sent_axis1 = p.axis1;
            m.sent_axis2 = p.axis2;
        }
    }
}

// Sleeps until the next cycle is due or something wakes the loop.
void wait_next_cycle(const TLoopMemory& m, TWaitTimer& Loop_timer, const TWaitTimer& IPsend, BoxLink link,
                     std::chrono::steady_clock::time_point now) {
    // A Bluetooth box answers only when asked: ask again soon while its reply is
    // due or it has just moved.
    const std::shared_ptr<TEncoderBox> asked = link == BoxLink::bluetooth ? encoder_box() : nullptr;
    const bool poll = link == BoxLink::bluetooth &&
                      ((asked && asked->answer_due()) || now - m.last_move < FAST_POLL_AFTER_MOVE);
    wait_for_work(Loop_timer, IPsend, poll);
    Loop_timer.Restart(cycle_time_ms());
}

} // namespace

int control_lp(void* /*unused*/) {
    TControlState& s = state();

    name_this_thread("control_lp");

    platform::raise_priority();
    TLoopMemory memory;
    TWaitTimer Loop_timer(cycle_time_ms());
    TWaitTimer IPsend(send_time_ms());

    // New USB reports wake the loop instead of its polling for them.
    set_position_listener(counts_changed);
    // A client that joins while the loop sleeps for a slow heartbeat is sent to at once.
    if (s.IPServer) s.IPServer->set_receiver_listener(receiver_joined);

    while (s.contr_running.load()) {
        const bool joined = take_pending();
        const BoxLink link = box_link();
        const TPointingSnapshot p = read_cycle_pointing(link);
        const bool box = p.valid;
        show_position(memory, p, box);
        warn_near_sun(memory, p, box);
        const auto now = std::chrono::steady_clock::now();
        send_to_clients(memory, IPsend, p, box, joined, now);

        tell_cycle_listener();

        if (s.contr_running.load()) wait_next_cycle(memory, Loop_timer, IPsend, link, now);
    }
    set_position_listener(nullptr);
    if (s.IPServer) s.IPServer->set_receiver_listener(nullptr);
    return 0;
}

// ---- Lifecycle --------------------------------------------------------------

void compute_sun() {
    TControlState& s = state();
    double ra = 0.0, dec = 0.0;
    std::string error;
    const bool available = sun_position_now(ra, dec, error);
    const bool was_available = s.Sun_available.load();
    bool changed;
    {
        std::lock_guard lock(s.status_mutex);
        changed = s.sun_error != error || was_available != available;
        s.sun_error = available ? std::string() : error;
    }
    bool known = available;
    if (!available) {
        // The element file cannot give the Sun: the astrometry library's, which needs no
        // file, keeps the telescope's warning on (the file's error is still told).
        const sky::Place p = sky::erfa_sun_of_date(platform::utc_now());
        known = std::isfinite(p.ra) && std::isfinite(p.dec);
        ra = p.ra;
        dec = p.dec;
    }
    if (known) {
        s.Sun_RA.store(ra);
        s.Sun_Dec.store(dec);
    }
    s.Sun_from_erfa.store(!available && known);
    s.Sun_known.store(known);
    s.Sun_available.store(available);
    if (changed) Signal("Main_view", WM_SUN_AVAILABLE_MESSAGE, available ? 1 : 0);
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
    if (s.sun_stop_fd < 0) s.sun_stop_fd = make_stop_descriptor();
    s.loop_thread = std::thread(control_lp, nullptr);
    s.sun_thread = std::thread(sunpos, nullptr);
}

namespace {
// What tells a changed element file: its path (empty while it is missing), size and time
// of the last change. Read every few seconds, so that a file put back or mended brings the
// Sun warning back without a restart.
std::string element_file_stamp() {
    const std::string path = planets_detail::element_file_path();
    if (path.empty()) return {};
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    const auto changed = std::filesystem::last_write_time(path, error);
    return path + "|" + std::to_string(error ? 0 : size) + "|" +
           std::to_string(error ? 0 : changed.time_since_epoch().count());
}
} // namespace

namespace {
// Tells the loop that a new Sun position is there: it compares the telescope at once.
void sun_computed() {
    wake_loop(&TControlState::sun_pending);
}

// The Sun tracker where the element file's folders can be watched: it sleeps until the
// period ends or something happens to the file, and computes the Sun again then. A folder
// that cannot be watched is looked at every few seconds as before.
bool follow_watched_element_file() {
    TControlState& s = state();
    TFolderWatch folders;
    if (!folders.usable() || s.sun_stop_fd < 0) return false;
    constexpr auto file_look = std::chrono::seconds(3);
    while (s.contr_running.load()) {
        // Watched before the file is read, so that a change while it is read is not missed.
        const bool all_watched = folders.watch(planets_detail::element_file_places());
        const std::string stamp = element_file_stamp();
        compute_sun();
        sun_computed();
        const auto period_end = std::chrono::steady_clock::now() + std::chrono::minutes(s.sun_calc_dly);
        for (;;) {
            const auto until =
                all_watched ? period_end : std::min(period_end, std::chrono::steady_clock::now() + file_look);
            const TFolderWatch::Wake wake = folders.wait(until, s.sun_stop_fd);
            if (wake == TFolderWatch::Wake::stop || !s.contr_running.load()) return true;
            if (wake == TFolderWatch::Wake::changed || std::chrono::steady_clock::now() >= period_end) break;
            if (element_file_stamp() != stamp) break;
        }
    }
    return true;
}
} // namespace

int sunpos(void* /*unused*/) {
    TControlState& s = state();
    name_this_thread("sunpos");
    if (follow_watched_element_file()) return 0;
    constexpr auto file_look = std::chrono::seconds(3);
    while (s.contr_running.load()) {
        std::string stamp = element_file_stamp();
        compute_sun();
        std::unique_lock lock(s.wake_mutex);
        // The loop compares the telescope with the new Sun at once.
        s.sun_pending = true;
        s.wake.notify_all();
        // The next period, or earlier when the element file changes.
        const auto period_end = std::chrono::steady_clock::now() + std::chrono::minutes(s.sun_calc_dly);
        while (s.contr_running.load() && std::chrono::steady_clock::now() < period_end) {
            const auto until = std::min(period_end, std::chrono::steady_clock::now() + file_look);
            if (s.wake.wait_until(lock, until, [&] { return !s.contr_running.load(); })) break;
            lock.unlock();
            const std::string now = element_file_stamp();
            lock.lock();
            if (now != stamp) break;
        }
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
    signal_stop_descriptor(s.sun_stop_fd);
    if (s.loop_thread.joinable() && s.loop_thread.get_id() != std::this_thread::get_id())
        s.loop_thread.join();
    if (s.sun_thread.joinable() && s.sun_thread.get_id() != std::this_thread::get_id()) s.sun_thread.join();
    if (!s.sun_thread.joinable()) {
        close_stop_descriptor(s.sun_stop_fd);
        s.sun_stop_fd = -1;
    }
}
} // namespace

void ctrl_close() {
    stop_workers();
    TControlState& s = state();
    if (s.IPServer) s.IPServer->Stop();
}

// ---- Entry points for the setup wizard ----------------------------------------

void Set_Enc() {
    // A box that can take the exchange and reversals does them; for any other
    // axis_counts() does them.
    if (const std::shared_ptr<TEncoderBox> box = encoder_box())
        box->set_directions(Get_bparam("enc_swap"), Get_bparam("ra_enc_ccw"), Get_bparam("de_enc_ccw"));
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
    while (RA > ARCSECONDS_PER_CIRCLE)
        RA -= ARCSECONDS_PER_CIRCLE;
    while (RA < 0)
        RA += ARCSECONDS_PER_CIRCLE;
    while (Dec > ARCSECONDS_PER_HALF_CIRCLE)
        Dec -= ARCSECONDS_PER_HALF_CIRCLE;
    while (Dec < -ARCSECONDS_PER_HALF_CIRCLE)
        Dec += ARCSECONDS_PER_HALF_CIRCLE;
}

// ---- Tests ------------------------------------------------------------------

void reset_control() {
    stop_workers();
    TControlState& s = state();
    s.Sun_RA.store(0.0);
    s.Sun_Dec.store(0.0);
    s.Sun_available.store(false);
    s.Sun_known.store(false);
    s.Sun_from_erfa.store(false);
    s.Sun_near.store(false);
    s.box_link_source = nullptr;
    {
        std::lock_guard status_lock(s.status_mutex);
        s.sun_error.clear();
        s.snapshot = TPointingSnapshot{};
        s.told_pacing.forget();
    }
    s.control_state.store(CTRL_FREE);
    s.IPServer = nullptr;
    s.sun_calc_dly = 10;
    s.init_done = false;
    s.read_axes = nullptr;
    {
        std::lock_guard wake_lock(s.wake_mutex);
        s.counts_pending = false;
        s.sun_pending = false;
        s.receiver_joined = false;
    }
    s.view_pace_ms.store(0);
    set_cycle_listener(nullptr);
    std::lock_guard lock(s.location_mutex);
    s.latitude = TControlState::TLocationValue(TControlState::DEFAULT_LAT);
    s.longitude = TControlState::TLocationValue(TControlState::DEFAULT_LONG);
}

} // namespace control
