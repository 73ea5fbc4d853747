#pragma once
// The pointing engine: the control loop that reads the encoders, turns the axis
// angles into right ascension and declination, tells the main window about every
// change, watches the distance to the Sun and hands position messages to the
// telescope server; the engine's start-up and shutdown; the Sun tracker; and the
// entry points the setup wizard uses to reach the hardware layer.
//
// All angles are doubles in arcseconds (1296000 = full circle; right ascension
// and sidereal time in the same unit, one second of time = 15 arcseconds).
// Plain C++: the hidden control window Tctrl (Qt) lives in engine/control_window.h.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/stellarium_protocol.h"
#include "messages/Signals.h"
#include "ui/told_memo.h"

// Which link the encoder box is on; none while no box is connected.
enum class BoxLink { none, usb, bluetooth, basic_serial, basic_tcp };

// What the control loop computed in its latest cycle, for the views and the console.
// All angles in arcseconds.
struct TPointingSnapshot {
    bool valid = false;          // false while no encoder box is connected: no position
    double RA = 0.0;             // of date, [0, 1296000)
    double Dec = 0.0;            // of date, [-648000, 648000)
    double Az = 0.0;             // from north through east, [0, 1296000)
    double Alt = 0.0;            // [-648000, 648000)
    double LST = 0.0;            // local sidereal time, [0, 1296000)
    double axis1 = 0.0;          // first axis angle as the hardware layer reads it
    double axis2 = 0.0;          // second axis angle
    // The box's counts as the axes turn (axis_counts(): exchanged and reversed as the
    // settings want), read with the axes: what a Basic Encoder client is served.
    int64_t count1 = 0, count2 = 0;
    uint64_t sequence = 0;       // counts the cycles that produced a position
    double lat = 0.0, lon = 0.0; // the observer's site used for it
    std::chrono::system_clock::time_point utc{}; // when it was read
};

// Whether the Sun's position is known, and if not, why.
struct TSunStatus {
    bool available = false;
    std::string error; // for the user, e.g. "Sun warning OFF: /path/p_elem_t2.txt is missing"
    bool near = false; // the telescope is inside the Sun warning box
    // Where the warning's Sun comes from: "elements" (the element file), "erfa" (the
    // astrometry library, while the element file cannot give it) or "" (not yet computed).
    std::string source;
};

// Control state codes (values of control_state and of a position record's status).
constexpr int32_t CTRL_FREE = 0;
constexpr int32_t CTRL_FREELOCK = 1;
constexpr int32_t CTRL_STOP = 2;
constexpr int32_t CTRL_TRACKING = 3;
constexpr int32_t CTRL_POINTING = 4;
constexpr int32_t CTRL_MOVING = 5;
constexpr int32_t CTRL_NOCONTROL = 6;

// Length of one position message on the wire, bytes.
constexpr int POSITION_MESSAGE_LENGTH = POSITION_MESSAGE_BYTES;

// What the engine needs of the telescope server: SendData hands the first 24
// bytes of the buffer to every connected client without blocking; Stop closes
// every client and stops listening. The real one wraps TTCP_Server.
class TPositionServer {
  public:
    virtual ~TPositionServer() = default;
    virtual void SendData(const std::vector<uint8_t>& buffer) = 0;
    virtual void Stop() = 0;
    // Whether a client reads the position now, of any protocol (the heartbeat runs at the
    // send interval only then), and a listener told on any thread when one joins.
    virtual bool has_receivers() const { return true; }
    // The listener is a sink the servers keep (taken by value), which this default ignores:
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void set_receiver_listener(std::function<void()> /*listener*/) {}
};

namespace control {

// The steps of the control start-up that belong to other parts of the program;
// the control window fills them with the real telescope server and device window,
// tests with doubles. An empty step is skipped.
struct TStartSteps {
    // Creates the telescope server from the text of the "TCP_Port" parameter (the
    // server itself tells the user about a text that is no port number). The caller
    // owns the server and keeps it until ctrl_close has returned.
    std::function<TPositionServer*(const std::string& port_text)> create_server;
    // The device window's init: gives the stored encoder counts their start values.
    std::function<void()> device_init;
    // True when a Bluetooth connection object exists; the device window is then hidden.
    std::function<bool()> bluetooth_link_exists;
    std::function<void()> hide_device_window;
};

// Module state, shared between the user-interface thread, the control loop and the
// Sun tracker. Flags and values are atomics written and read whole.
struct TControlState {
    std::atomic<bool> contr_running{false}; // true while the worker threads are to run
    std::atomic<double> Sun_RA{0.0};        // the Sun's right ascension, arcseconds
    std::atomic<double> Sun_Dec{0.0};       // the Sun's declination, arcseconds
    std::atomic<int32_t> control_state{CTRL_FREE};
    TPositionServer* IPServer = nullptr; // set before the threads start, then only read
    int sun_calc_dly = 10;               // Sun tracker period, minutes
    bool init_done = false;              // true once the worker threads have been started

    // Reads the two axis angles (horizontal, vertical; arcseconds). Empty: the
    // hardware layer's ReadPos. Tests put a double here before init_contr.
    std::function<void(double& hor, double& vert)> read_axes;
    // Tells which link the box is on. Empty: the hardware layer's state, or, when
    // read_axes holds a test double, a box on USB.
    std::function<BoxLink()> box_link_source;

    std::atomic<bool> Sun_available{false}; // Sun_RA / Sun_Dec hold the element file's Sun
    // Sun_RA / Sun_Dec hold a Sun for the warning: the element file's, or the astrometry
    // library's while the file cannot give it (then Sun_from_erfa).
    std::atomic<bool> Sun_known{false};
    std::atomic<bool> Sun_from_erfa{false};
    std::atomic<bool> Sun_near{false};
    std::mutex status_mutex;                // guards the two members below
    std::string sun_error;
    TPointingSnapshot snapshot;
    // Cycle_Time / Send_Time texts already told to the user as out of range, by name.
    TToldMemo told_pacing;

    // Observer's location: per parameter, the last readable value (arcseconds; the
    // default table's until one has been read) and the unreadable text the user has
    // been told about.
    struct TLocationValue {
        explicit TLocationValue(double start) : last(start) {}
        double last;
        bool seen_readable = false; // a readable text was read in this run
        TToldMemo told;             // the unreadable text last told
        // The value last returned and the store's version it was read at: the text is
        // parsed again only after the store changed.
        uint64_t read_version = 0;
        double read_value = 0.0;
    };
    static constexpr double DEFAULT_LAT = 188694.0; // 52d24'54"
    static constexpr double DEFAULT_LONG = 25077.0; // 6d57'57"
    std::mutex location_mutex;
    TLocationValue latitude{DEFAULT_LAT};
    TLocationValue longitude{DEFAULT_LONG};

    std::thread loop_thread;
    std::thread sun_thread;
    // Wakes the Sun tracker (and the loop's wait) at shutdown; wakes the loop for new
    // counts of the box and a new Sun position as well.
    std::mutex wake_mutex;
    std::condition_variable wake;
    bool counts_pending = false; // under wake_mutex: new counts since the loop last read
    bool sun_pending = false;    // under wake_mutex: a new Sun position since the last check
    bool receiver_joined = false; // under wake_mutex: a client joined the telescope server
    // Wakes the Sun tracker's sleep on the element file's folders at shutdown (-1: none).
    int sun_stop_fd = -1;
    // Called on the loop's thread at the end of every cycle (set_cycle_listener).
    std::mutex cycle_mutex;
    std::function<void()> cycle_listener;
    // The slowest heartbeat the views accept while no client is connected (ms); 0: the
    // send interval.
    std::atomic<int> view_pace_ms{0};
};

TControlState& state();

// ---- Control loop -----------------------------------------------------------
// The control loop thread function; runs while contr_running is true, returns 0.
// A cycle runs only when there is work: new counts from a USB box (counts_changed),
// the send deadline ("Send_Time", the heartbeat), a new Sun position, or shutdown;
// a Bluetooth box, which answers only when asked, is polled every "Cycle_Time" while
// its reply is outstanding or its counts moved in the last second. Cycles begin
// strictly more than "Cycle_Time" ms apart. A cycle whose axes differ from the last
// ones sent sends the position at once; otherwise it goes out at the heartbeat.
int control_lp(void* unused);
// Tells the loop that the box's counts may have changed (the hardware layer's
// position listener; test doubles of the box). Any thread; never blocks for long.
void counts_changed();

// ---- Views ------------------------------------------------------------------
// The latest position (a copy; valid is false while no box is connected).
TPointingSnapshot pointing();
// The link of the encoder box now.
BoxLink box_link();
const char* box_link_name(BoxLink link); // "none", "usb", "bluetooth", "basic-serial", "basic-tcp"
// True once the connected box has reported its counts (always with a read_axes test
// double): only then do the axis angles say where the telescope points.
bool position_known();
TSunStatus sun_status();
// The loop's pacing in milliseconds: "Cycle_Time" within [1, 1000] and "Send_Time"
// within [10, 10000]; a value outside is brought to the nearest end and the user is
// told once per text.
int cycle_time_ms();
int send_time_ms();
// The heartbeat (ms between position messages while nothing moves): the send interval
// while a client takes the messages, else the views' pace (0: the send interval), and
// never shorter than the send interval.
int heartbeat_ms(int send_ms, int view_pace_ms, bool receivers);
// The views' pace: a headless text console writes a line a second at most, so with nobody
// connected the loop need not wake for every send interval. 0 (the default): the send
// interval, for views that show each position (the desktop, JSON events, web pages).
void set_view_pace_ms(int ms);
// A view's work done on the loop's thread at the end of every cycle, after the position
// went out (the text console's line: it then costs no wake-up of its own). It must never
// wait. Empty: none. Setting another waits for a call under way.
void set_cycle_listener(std::function<void()> listener);

// ---- Wire encoding ----------------------------------------------------------
// The position message of Stellarium's protocol (link/stellarium_protocol.h).
using stellarium::encode_position;
using stellarium::wire_angle;

// ---- Sun warning ------------------------------------------------------------
// 1 when the telescope (RA, Dec) is inside the box of half-width sun_warn
// (arcseconds, both axes) around the Sun, else 0. Both comparisons are strict; the
// right-ascension difference is folded into [-648000, 648000) so the box holds
// across right ascension 0.
int sun_state(double RA, double Dec, double Sun_RA, double Sun_Dec, double sun_warn);

// ---- Observer's location ----------------------------------------------------
// "Lat" / "Long" in arcseconds. A text that is not a readable angle gives the last
// readable value (the table's default before any was readable); the user is told
// once per bad text, with the parameter's name and its text. Safe from any thread.
double location_lat();
double location_long();

// ---- Lifecycle --------------------------------------------------------------
// Computes the Sun's position now into Sun_RA / Sun_Dec (the Earth's elements
// give the Sun's geocentric position; without them the astrometry library's Sun,
// while Sun_available tells that the file failed).
void compute_sun();
// The control start-up, on the user-interface thread: Sun position, sun_calc_dly,
// telescope server, start counts, worker threads (once), device window hidden
// when a Bluetooth link exists.
void init(const TStartSteps& steps);
// Sets contr_running, then starts the control loop and the Sun tracker.
void init_contr();
// The Sun tracker thread function: recomputes the Sun every sun_calc_dly minutes, and
// as soon as the element file is written, replaced, removed or made again (its folders
// are watched), while contr_running is true; shutdown wakes its sleep; returns 0.
int sunpos(void* unused);
// Stops the engine: clears contr_running, wakes both workers and joins them (the
// loop finishes the cycle under way), then stops the telescope server. Idempotent.
void ctrl_close();

// ---- Entry points for the setup wizard (user-interface thread) --------------
// The hardware layer's init_encoders with "enc_swap", "ra_enc_ccw", "de_enc_ccw".
void Set_Enc();
// The hardware layer's get_enc_state: 1 when the box's configuration is known, else 0.
int32_t Request_setup();
// Passes calibration target angles (arcseconds) on to the hardware layer.
void Set_Cal(double RA, double Dec);
// Reads the axis angles and normalises RA into [0, 1296000] and Dec into
// [-648000, 648000] (steps of 648000 for Dec).
void read_pos(double& RA, double& Dec);

// ---- Tests ------------------------------------------------------------------
// Stops any running workers and starts from a fresh module state.
void reset_control();

} // namespace control
