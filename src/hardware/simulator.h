#pragma once
// The box simulator: a virtual encoder box that stands in for the real one, with
// a telescope behind it. It speaks the USB reports through the HID backend
// interface (an in-process HID device) and the Bluetooth messages over a byte
// stream (one end of a socket pair per connection). It answers configuration
// queries and obeys the direction command (swap and reversal apply to the counts
// it reports from then on). Behind the box stands a mount (sim_mount.h): a true
// tube direction gives the counts of its two encoders, with the mount's tilt,
// zero points, axes and tube out of square, wiring and counts per turn. A still
// telescope does not count: the axes drift only when drift is switched on. A
// small window lets the user turn each axis by hand, shows where "level, due
// south" is, switches the drift and unplugs the box; a control port on
// 127.0.0.1 (sim_control.h) lets scripts and tests steer it.
//
// Use from the program entry (`--simulate=usb` or `--simulate=bluetooth`, with
// `--sim-drift` and `--sim-control=PORT`), after the configuration has been
// loaded and before the device connection window is created:
//
//     hardware::set_simulator_options({drift, control_port});
//     hardware::start_simulator(hardware::SimulatorMode::usb);  // or ::bluetooth
//     ... create the main window and the device connection window ...
//     hardware::show_simulator_window();  // optional, needs a QApplication
//
// usb: installs an in-process HID backend holding one box with the ids of
// "USB_Vendor_ID" / "USB_Device_ID" ($04D8 / $003F when they are not usable
// ids), so that the device window finds and connects it like a real one.
// bluetooth: installs a Bluetooth component whose paired list holds a headset
// and a box named as the "Bluetooth" parameter says; the box's link connects to
// the simulator over a socket pair (the link watcher connects it within a second).
// stop_simulator() (tests, program end) stops the simulator's threads and its
// control port; the installed HID backend stays valid for the components that
// still use it.
//
// The simulator's thread sleeps while nothing changes: it wakes when the counts
// change, when the box is asked something, and every 20 ms while drifting.

#include "hardware/hal.h"
#include "hardware/sim_mount.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hardware/hid_backend_fake.h"

class QObject;
class QWidget;

namespace hardware {

enum class SimulatorMode { usb, bluetooth, basic_serial, basic_tcp };
struct TSimulatorOptions {
    bool drift = false;   // --sim-drift: the axes turn slowly on their own
    int control_port = 0; // --sim-control=PORT on 127.0.0.1; 0: no control port
};
// "usb", "bluetooth", "basic-serial" or "basic-tcp" (the value of --simulate=); nullopt
// for anything else. The Basic Encoder modes serve the box on a pseudo-terminal or a TCP
// port (sim_basic_faces.h) and make the program read it there instead of "Box_Type"'s box.
std::optional<SimulatorMode> parse_simulator_mode(const std::string& text);

class TBoxSimulator {
  public:
    // resolution_bits: counts per turn are 2^bits (1 to 24; others read as 14).
    explicit TBoxSimulator(int resolution_bits = 14);
    ~TBoxSimulator();
    TBoxSimulator(const TBoxSimulator&) = delete;
    TBoxSimulator& operator=(const TBoxSimulator&) = delete;

    // ---- The two channels (what the encoders wired to them count), [0, 2^bits) ----
    int32_t counts_per_turn() const { return counts_per_turn_; }
    int32_t axis(int index) const; // index 0: first channel, 1: second channel
    void set_axis(int index, int32_t count);
    void turn_axis(int index, int32_t counts); // wraps at a full turn

    // ---- The telescope behind the box ------------------------------------------------
    // The mount starts perfect, with counts per turn of the box and zero points of
    // 180 degrees on both encoders (the program's default calibration then reads
    // the true azimuth and altitude), so that "level, due south" is channel counts
    // 0 and half a turn.
    TSimMount mount() const;
    // A new mount under the tube, which stays where it points (its counts follow).
    // Empty when taken; otherwise the reason, and nothing changes: a value out of
    // its range (steps1/steps2 at most the box's counts per turn) or the tube's
    // direction out of the new mount's reach.
    std::string set_mount(const TSimMount& mount);
    // The tube's true direction (degrees). After point or move it is the one asked
    // for; after the counts were set or drifted, the one the counts show.
    TTrueDirection direction() const;
    // Puts the tube at a true direction: azimuth any finite number (folded into
    // [0, 360)), altitude from -90 to 90. Empty when done, else the reason.
    std::string point(const TTrueDirection& direction);
    // Turns the tube by these true amounts (degrees) from where it points.
    std::string move(double azimuth_degrees, double altitude_degrees);
    // Sets what the box reports (after its own swap and reversals), each count in
    // [0, counts_per_turn); false when out of range (nothing changes).
    bool set_reported_counts(int32_t first, int32_t second);
    // The channel counts of "level, due south" on the present mount.
    std::optional<std::pair<int32_t, int32_t>> level_south_counts() const;

    // ---- Plugged in or not -----------------------------------------------------------
    // Unplugged, the USB device leaves the backend (a hot-plug) and the Bluetooth
    // streams are closed and new connections refused (a link loss); plug() brings
    // the box back. Both do nothing when the box is already so.
    void unplug();
    void plug();
    bool plugged() const;

    // Called (on any thread, never under a simulator lock) after the counts, the
    // drift, the mount or the plug changed; empty: nothing. Cleared with nullptr;
    // once that call returns the previous listener is no longer running.
    void set_change_listener(std::function<void()> listener);
    // Drift: counts per second added to each axis while drift is on (off at first).
    void set_drift(bool on);
    bool drift() const;
    void set_drift_rate(double first_counts_per_second, double second_counts_per_second);
    // Advances the drift by the given time (the simulator's own thread calls this
    // with the time passed, unless set_clock_drift(false): then only calls from
    // outside move the axes, as a test wants).
    void advance(double seconds);
    void set_clock_drift(bool on) { clock_drift_ = on; }

    // ---- The box's own configuration ------------------------------------------------
    TBoxFlags flags() const;
    void set_flags(const TBoxFlags& flags);
    // The counts as the box sends them: the two axes exchanged when swap is active,
    // then each reported count reversed (2^bits - count) when its reversal is active.
    std::pair<int32_t, int32_t> reported_counts() const;

    // ---- Messages -------------------------------------------------------------------
    THidReport usb_position_report() const; // 05 00 c1(3 bytes) c2(3 bytes)
    THidReport usb_config_report() const;   // F0 flags 00 00 00 00 00 C1
    // Handles one USB output transfer (report id first): a configuration query
    // gives the configuration report to send back; a direction command switches
    // its settings on (and marks the box configured) and gives nothing.
    std::optional<THidReport> handle_usb_output(const uint8_t* transfer, size_t length);
    std::string bt_config_reply() const;   // "Ia" c "0" r d s "#"
    std::string bt_position_reply() const; // "RA" 10 digits " DE" 10 digits
    // Takes the bytes received over Bluetooth (kept in `pending` across calls) and
    // returns the replies to every complete request in them; bytes that begin no
    // request are skipped.
    std::string handle_bt_input(std::string& pending);

    // Another face of the box for an outside client (a Basic Encoder box's: "pty PATH"
    // or "tcp PORT"); "" when the box has none. The opener is set by start_simulator.
    void set_face_opener(std::function<std::string()> opener);
    std::string open_face();

    // Requests seen so far (tests).
    int config_queries() const { return config_queries_; }
    int position_requests() const { return position_requests_; }
    int direction_commands() const { return direction_commands_; }

    // ---- Transports ------------------------------------------------------------------
    // Plugs the box into the backend at path with the given ids, answers its
    // writes and sends a position report whenever the reported counts change and
    // after each request (a freshly connected program gets a position with the
    // answer to its configuration query). The backend must outlive the simulator.
    void attach_usb(hid::FakeBackend& backend, const std::string& path, uint16_t vendor_id,
                    uint16_t product_id);
    // Serves the Bluetooth messages on a stream descriptor (one end of a socket
    // pair) on a thread of its own until the peer closes it or stop(); the
    // simulator owns the descriptor from then on.
    void serve_stream(int fd);
    // Makes a socket pair, serves one end and returns the other (connected).
    int connect_stream();
    // A link whose every Connect makes a new socket pair with the simulator.
    std::shared_ptr<TBtLink> bluetooth_link();
    // Stops every thread of the simulator and closes its descriptors.
    void stop();

  private:
    void ticker();
    void serve(int fd);
    void send_position_if_due();
    // Wakes the thread (the counts or the drift changed, or a request wants a
    // position sent) and tells the listener.
    void changed(bool position_due = false);
    void direction_from_counts_locked();
    std::string place_locked(const TSimMount& mount, const TTrueDirection& direction);
    void close_streams();

    const int32_t counts_per_turn_;
    mutable std::mutex mutex_; // axes, drift, flags, mount, direction
    double axes_[2] = {0, 0};
    double drift_rate_[2] = {5, 3};
    bool drift_ = false;
    std::atomic<bool> drifting_{false}; // drift_, for the thread's wait
    std::atomic<bool> clock_drift_{true};
    TBoxFlags flags_;
    TSimMount mount_;
    TTrueDirection direction_;
    std::atomic<bool> plugged_{true};
    std::mutex listener_mutex_;
    std::function<void()> listener_;
    std::function<std::string()> face_opener_; // under listener_mutex_
    std::atomic<int> config_queries_{0};
    std::atomic<int> position_requests_{0};
    std::atomic<int> direction_commands_{0};

    // Transports.
    std::mutex threads_mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread ticker_;
    std::vector<std::thread> servers_;
    std::vector<int> stream_fds_;
    hid::FakeBackend* usb_backend_ = nullptr;
    std::string usb_path_;
    hid::FakeBackend::Device usb_device_;
    std::pair<int32_t, int32_t> last_sent_{-1, -1};
    bool wake_pending_ = false; // under threads_mutex_
};

// The program's simulator, created by start_simulator; nullptr before.
TBoxSimulator* simulator();
// Options for the next start_simulator (the command line's --sim-drift and
// --sim-control=PORT).
void set_simulator_options(const TSimulatorOptions& options);
// Creates the simulator (drifting only when the options say so), installs it for
// the given transport and opens the control port when one is set. A second call
// replaces the first simulator. A control port that cannot be opened is told on
// standard error; the simulator runs without it.
void start_simulator(SimulatorMode mode);
// The control port the program's simulator listens on; 0 when none.
int simulator_control_port();
// Shows the simulator window (created on first use). Needs a QApplication;
// nothing happens without a simulator.
void show_simulator_window(QWidget* parent = nullptr);
// The running simulator (empty when none), shared with its window.
std::shared_ptr<TBoxSimulator> current_simulator();
// The simulator's window (simulator_window.cpp, Qt Widgets) that stop_simulator closes;
// the headless program, which links no widget library, never makes one.
void set_simulator_window(QObject* window);
QObject* simulator_window();
// Stops the simulator, closes its window and removes the installed Bluetooth
// component; the HID backend stays installed.
void stop_simulator();

} // namespace hardware
