#pragma once
// A Basic Encoder box as the program's encoder box: the setting-circle boxes observers
// own or build (an Arduino or ESP32 with two encoders), which answer `Q` with their two
// signed counts ("+01234\t-00567\r") and some of them `H` with their steps per turn in
// the same form. The box's logic (what is asked, how the answers are read, how often
// the box is polled, when it counts as gone) is apart from its transport: a serial
// device ("Box_Device" at "Box_Baud": USB serial, /dev/rfcomm* for Bluetooth serial,
// Qt's serial port module) or TCP ("Box_Address" host:port, for WiFi boxes).
//
// The box polls on a thread of its own: at the cycle rate ("Cycle_Time") for a second
// after its counts last changed, every POLL_AT_REST_MS at rest. A box that does not
// answer MISSES_BEFORE_GONE polls in a row, or whose device goes, is told as gone (as
// the program's own box is when unplugged) and opened again every second until it is
// back; a device that appears is thus taken within a second. A box whose serial device
// is watched through udev (serial_watch.h, set_device_watched) is told at once when its
// device goes or appears instead: while its device is absent it is not tried again until
// the device appears. Its counts are scaled
// to the resolution parameters ("RA_resolution"/"Dec_resolution", bits) from the
// box's own steps per turn (its `H` answer; without one the box's counts are taken at
// the resolution parameters).

#include "hardware/encoder_box.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class QThread;

// ---- The protocol ------------------------------------------------------------------------
// One answer line without its "\r": a sign and digits, a tab (or blanks), a sign and
// digits; nullopt when it is not that. Counts beyond 32 signed bits are no answer.
std::optional<std::pair<int32_t, int32_t>> parse_basic_encoder_answer(const std::string& line);
// "+01234\t-00567\r": how a box answers `Q` (and `H` with its steps per turn); at least
// five digits.
std::string basic_encoder_answer(int64_t first, int64_t second);

// ---- Transports -----------------------------------------------------------------------------
// A byte link to the box, used by the box's thread alone.
class TBoxTransport {
  public:
    virtual ~TBoxTransport() = default;
    // Opens the link; false with the reason when it cannot.
    virtual bool open(std::string& error) = 0;
    virtual void close() = 0;
    virtual bool write(const std::string& bytes) = 0;
    // The bytes up to and with `end`, waiting at most `limit`; nullopt on a time-out or
    // when the link failed (failed() then says so). Bytes after `end` are kept.
    virtual std::optional<std::string> read_until(char end, std::chrono::milliseconds limit) = 0;
    // The link broke (the device went, the peer closed): it is to be opened again.
    virtual bool failed() const = 0;
    // "serial /dev/ttyUSB0" or "tcp 192.168.4.1:4030", for messages.
    virtual std::string describe() const = 0;
    // The device is there to be opened (a serial device's node exists); a transport
    // without a device of its own is always there.
    virtual bool device_present() const { return true; }
};
// TCP to "host:port" (a name or an address).
std::unique_ptr<TBoxTransport> make_tcp_transport(const std::string& address);
// A serial device at `baud` (basic_serial_transport.cpp, Qt's serial port module).
std::unique_ptr<TBoxTransport> make_serial_transport(const std::string& device, int32_t baud);

// ---- The box ------------------------------------------------------------------------------------
class TBasicEncoderBox final : public TEncoderBox {
  public:
    static constexpr int POLL_AT_REST_MS = 200;
    static constexpr int ANSWER_LIMIT_MS = 500;
    static constexpr int MISSES_BEFORE_GONE = 3;

    TBasicEncoderBox(BoxKind kind, std::unique_ptr<TBoxTransport> transport);
    ~TBasicEncoderBox() override;
    TBasicEncoderBox(const TBasicEncoderBox&) = delete;
    TBasicEncoderBox& operator=(const TBasicEncoderBox&) = delete;

    BoxKind kind() const override { return kind_; }
    std::string name() const override { return description_; }
    bool connected() const override { return connected_.load(); }

    // Starts the box's thread (again after stop()).
    void start();
    // Ends the thread and closes the link.
    void stop();

    // The device's comings and goings are told by device_appeared / device_gone (a watch
    // of udev); false (at first): the box looks by itself every second.
    void set_device_watched(bool on);
    // Any thread. The device appeared: a box waiting for it opens it at once.
    void device_appeared();
    // Any thread. The device went: the box is gone at once and waits for it to appear.
    void device_gone();

  private:
    void run();
    bool wait(std::chrono::milliseconds time); // false when stopping
    // The thread's connected state, unless the device was told gone since `gones`.
    void set_connected(bool on, uint64_t gones);
    bool gone_since(uint64_t gones) const;
    void tell_connected_locked(bool on);

    const BoxKind kind_;
    std::unique_ptr<TBoxTransport> transport_;
    const std::string description_;
    std::atomic<bool> connected_{false};
    std::atomic<int32_t> steps1_{0}, steps2_{0};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool device_watched_ = false; // under mutex_, as the two counters below
    uint64_t appearances_ = 0;    // device_appeared calls so far
    uint64_t gones_ = 0;          // device_gone calls so far
    // A QThread: the serial port's notifiers need a thread Qt knows (no event loop runs).
    std::unique_ptr<QThread> thread_;
};

// ---- The choice of box ---------------------------------------------------------------------
// The values of "Box_Type".
inline constexpr const char* BOX_TYPE_STANDARD = "Standard";
inline constexpr const char* BOX_TYPE_BASIC_SERIAL = "Basic Encoder serial";
inline constexpr const char* BOX_TYPE_BASIC_TCP = "Basic Encoder TCP";

struct TBoxChoice {
    bool basic = false; // a Basic Encoder box; false: the program's own box (USB, Bluetooth)
    BoxKind kind = BoxKind::usb;
    std::string device;  // serial device
    int32_t baud = 9600; // serial speed
    std::string address; // host:port
};
// What "Box_Type", "Box_Device", "Box_Baud" and "Box_Address" say, unless the simulator
// has put a box of its own in their place (set_box_choice_override).
TBoxChoice box_choice();
void set_box_choice_override(std::optional<TBoxChoice> choice);
// Makes the Basic Encoder box of a choice (not started); nullptr for the program's own
// box, or with the reason in `error` for a choice that cannot be (an empty device or a
// malformed address).
std::shared_ptr<TBasicEncoderBox> make_basic_encoder_box(const TBoxChoice& choice, std::string& error);
