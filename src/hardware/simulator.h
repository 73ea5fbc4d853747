#pragma once
// The box simulator: a virtual encoder box that stands in for the real one. It
// speaks the USB reports through the HID backend interface (an in-process HID
// device) and the Bluetooth messages over a byte stream (one end of a socket
// pair per connection). It answers configuration queries, obeys the direction
// command (swap and reversal apply to the counts it reports from then on), and
// while drifting turns both axes slowly on its own so that a user sees the
// position change. A small window lets the user turn each axis by hand.
//
// Use from the program entry (`--simulate=usb` or `--simulate=bluetooth`), after
// the configuration has been loaded and before the device connection window is
// created:
//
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
// stop_simulator() (tests, program end) stops the simulator's threads; the
// installed HID backend stays valid for the components that still use it.

#include "hardware/hal.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QWidget;
namespace hid {
class FakeBackend;
}

namespace hardware {

enum class SimulatorMode { usb, bluetooth };
// "usb" or "bluetooth" (the value of --simulate=); nullopt for anything else.
std::optional<SimulatorMode> parse_simulator_mode(const std::string& text);

class TBoxSimulator {
  public:
    // resolution_bits: counts per turn are 2^bits (1 to 24; others read as 14).
    explicit TBoxSimulator(int resolution_bits = 14);
    ~TBoxSimulator();
    TBoxSimulator(const TBoxSimulator&) = delete;
    TBoxSimulator& operator=(const TBoxSimulator&) = delete;

    // ---- The two axes (physical encoders), counts in [0, 2^bits) ----------------
    int32_t counts_per_turn() const { return counts_per_turn_; }
    int32_t axis(int index) const; // index 0: first axis, 1: second axis
    void set_axis(int index, int32_t count);
    void turn_axis(int index, int32_t counts); // wraps at a full turn
    // Drift: counts per second added to each axis while drift is on (off at first).
    void set_drift(bool on);
    bool drift() const;
    void set_drift_rate(double first_counts_per_second, double second_counts_per_second);
    // Advances the drift by the given time (the simulator's own thread calls this).
    void advance(double seconds);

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

    // Requests seen so far (tests).
    int config_queries() const { return config_queries_; }
    int position_requests() const { return position_requests_; }
    int direction_commands() const { return direction_commands_; }

    // ---- Transports ------------------------------------------------------------------
    // Plugs the box into the backend at path with the given ids, answers its
    // writes and sends a position report whenever the reported counts change
    // (and at least every 500 ms). The backend must outlive the simulator.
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

    const int32_t counts_per_turn_;
    mutable std::mutex mutex_; // axes, drift, flags
    double axes_[2] = {0, 0};
    double drift_rate_[2] = {5, 3};
    bool drift_ = false;
    TBoxFlags flags_;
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
    std::pair<int32_t, int32_t> last_sent_{-1, -1};
    int64_t last_sent_ms_ = 0;
};

// The program's simulator, created by start_simulator; nullptr before.
TBoxSimulator* simulator();
// Creates the simulator (drifting) and installs it for the given transport. A
// second call replaces the first simulator.
void start_simulator(SimulatorMode mode);
// Shows the simulator window (created on first use). Needs a QApplication;
// nothing happens without a simulator.
void show_simulator_window(QWidget* parent = nullptr);
// Stops the simulator, closes its window and removes the installed Bluetooth
// component; the HID backend stays installed.
void stop_simulator();

} // namespace hardware
