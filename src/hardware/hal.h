#pragma once
// The reading side of the encoder hardware: what the program knows about the
// encoder box (the latest two counts and the box's configuration flags), every
// message exchanged with the box over USB HID and over the Bluetooth serial link,
// the conversion of counts to calibrated axis angles, the calibration, and the
// Bluetooth link watcher thread. Plain C++: no Qt.
//
// Angles are doubles in arcseconds (1296000 = full circle). The first axis is the
// one counted by the first count of a position message (right ascension or
// azimuth), the second axis the other one (declination or altitude).
//
// Threads: ReadPos runs on the control loop and on the user-interface thread at
// once; USB reports are decoded on the user-interface thread; the watcher runs on
// its own thread. Counts and flags are atomics read and written whole. A Bluetooth
// request and the read of its reply hold the link for themselves.

#include "hardware/bt_link.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The 8 data bytes d0..d7 of one USB HID report (the report id travels apart).
using THidReport = std::array<uint8_t, 8>;

// ---- Module state -------------------------------------------------------------
struct THalState {
    std::atomic<int32_t> Tel_RA{0};            // stored first-axis count
    std::atomic<int32_t> Tel_Dec{0};           // stored second-axis count
    std::atomic<int32_t> USB_dev{0};           // 1-based number of the USB box in the HID list; 0: none
    std::atomic<bool> hw_init_received{false}; // the box answered a configuration query since last cleared
    std::atomic<bool> hw_configured{false};    // the box reports that it has been configured
    std::atomic<bool> hw_enc_swap{false};      // the box already exchanges the two counts
    std::atomic<bool> hw_ra_enc_ccw{false};    // the box already reverses the first axis
    std::atomic<bool> hw_de_enc_ccw{false};    // the box already reverses the second axis
    std::atomic<bool> dummy_select{false};     // the main window was told that no box is in use
    std::atomic<bool> BTchk_running{false};    // the link watcher keeps running while true
    std::atomic<bool> config_query_pending{false}; // the configuration query timer is asking
    // The box has reported its counts since it was connected; before that the stored
    // counts are only the start values, not where the telescope points.
    std::atomic<bool> position_received{false};
    // Passes the link watcher has made since the program started (tests wait for one).
    std::atomic<uint64_t> BTchk_passes{0};
};
extern THalState hal_module;

// The state under the names the rest of the program uses.
inline std::atomic<int32_t>& Tel_RA = hal_module.Tel_RA;
inline std::atomic<int32_t>& Tel_Dec = hal_module.Tel_Dec;
inline std::atomic<int32_t>& USB_dev = hal_module.USB_dev;
inline std::atomic<bool>& hw_init_received = hal_module.hw_init_received;
inline std::atomic<bool>& hw_configured = hal_module.hw_configured;
inline std::atomic<bool>& hw_enc_swap = hal_module.hw_enc_swap;
inline std::atomic<bool>& hw_ra_enc_ccw = hal_module.hw_ra_enc_ccw;
inline std::atomic<bool>& hw_de_enc_ccw = hal_module.hw_de_enc_ccw;
inline std::atomic<bool>& dummy_select = hal_module.dummy_select;
inline std::atomic<bool>& BTchk_running = hal_module.BTchk_running;

// The Bluetooth link to the box (FreeGo2), or nullptr when none was created.
// Replacing it drops the previous link once no thread uses it any more.
std::shared_ptr<TBtLink> get_FreeGo2();
void set_FreeGo2(std::shared_ptr<TBtLink> link);

// Stops the watcher (joining it), drops the link and the hooks, and zeroes every
// count and flag: a fresh module for tests.
void reset_hal();

// ---- Hooks filled in by the device connection window ------------------------------
// The USB device object's SendData (report id, 8 data bytes). Without one, a send
// shows "The USB device is not connected." captioned "USB Error", as the device
// object does when closed.
using TUsbSender = std::function<void(uint8_t report_id, const THidReport& data)>;
void set_usb_sender(TUsbSender sender);
// Switches the device window's configuration query timer on. Called from any
// thread (the watcher too); must not block.
void set_query_timer_starter(std::function<void()> starter);

// ---- Box messages: USB HID ---------------------------------------------------------
constexpr uint8_t USB_POSITION_REPORT = 5;
constexpr uint8_t USB_CONFIG_REPORT = 0xF0;
constexpr uint8_t USB_CONFIG_END = 0xC1;    // d7 of a configuration report and query
constexpr uint8_t USB_DIRECTION_END = 0x41; // d7 of the direction command ('A')

// Flags of a configuration answer.
struct TBoxFlags {
    bool configured = false;
    bool enc_swap = false;
    bool ra_enc_ccw = false;
    bool de_enc_ccw = false;
};

// What a USB report from the box says.
struct TUsbReport {
    enum Kind { none, position, config } kind = none;
    int32_t count1 = 0; // position: first-axis count, 0 to 16777215
    int32_t count2 = 0; // position: second-axis count, 0 to 16777215
    TBoxFlags flags;    // config
};
// Reads the data bytes of one report (any length; fewer than 8 bytes is no report).
TUsbReport parse_usb_report(const uint8_t* data, size_t length);
// Decodes a report into the module state: a position report stores Tel_RA and
// Tel_Dec, a configuration report sets the four flags and hw_init_received;
// anything else changes nothing. The report id is not examined.
void decode_usb_report(const uint8_t* data, size_t length);
void HidData_decode(const THidReport& data);

// The configuration query: F0 00 00 00 00 00 00 C1.
THidReport usb_config_query();
// The direction command: F0 d1 00 00 00 00 00 41, d1 = 1 (swap wanted and not yet
// active) + 2 (first axis reversal wanted, not active) + 4 (second axis, likewise).
THidReport usb_direction_command(bool enc_swap, bool ra_enc_ccw, bool de_enc_ccw, const TBoxFlags& active);

// ---- Box messages: Bluetooth ----------------------------------------------------------
constexpr const char* BT_CONFIG_QUERY = ":Iga#";
constexpr const char* BT_POSITION_REQUEST = "DRQ";
constexpr size_t BT_CONFIG_REPLY_LENGTH = 8;    // bytes, at least
constexpr size_t BT_POSITION_REPLY_LENGTH = 25; // bytes, at least

// A configuration reply "Ia" c x r d s "#" (c, r, d, s: '1' true, else false).
// False (flags untouched) when shorter than 8 bytes or b0, b1, b7 are not I, a, #.
bool parse_config_reply(const uint8_t* data, size_t length, TBoxFlags& flags);
// Applies a configuration reply to the module state; false when it was ignored.
bool decode_config_reply(const std::vector<uint8_t>& reply);
// A position reply "RA" + 10 characters + separator + "DE" + 10 characters.
// Returns how many counts were read (0, 1 or 2); counts not read keep the values
// passed in. A conversion failure ends the parsing at that field.
int parse_position_reply(const uint8_t* data, size_t length, int32_t& count1, int32_t& count2);
// A decimal integer field: leading blanks, one sign and leading zeros accepted;
// any other character, an empty field or a value outside 32 signed bits fails.
bool decimal_to_int32(const char* text, size_t length, int32_t& value);

// ---- Reading and calibration -----------------------------------------------------------
// Where each of the settings "Enc_swap", "ra_enc_ccw" and "de_enc_ccw" is done.
// The box does what its latest configuration answer reports, plus what a
// direction command switched on since that answer; ReadPos does in software
// whatever is wanted and the box does not do, so that each is done exactly once,
// whether the box took the command, ignored it, was configured before the program
// started, or is a Bluetooth box (which has no direction command). A setting the
// box already does is left to it (the command never switches one off).
struct TSoftwareDirections {
    bool enc_swap = false;   // ReadPos exchanges the two counts
    bool ra_enc_ccw = false; // ReadPos reverses the first axis (after the exchange)
    bool de_enc_ccw = false; // ReadPos reverses the second axis
};
// What the box does (configured flag from its latest answer).
TBoxFlags box_directions();
TSoftwareDirections software_directions();

// A count as an angle: abspos x 1296000 / 2^resolution arcseconds, not wrapped.
double normpos(int32_t abspos, int32_t resolution);
// The two axis angles: RA in [0, 1296000), DE in [-648000, 648000), arcseconds,
// from the counts with the exchange and reversals the box does not do itself
// (axis_counts, encoder_box.h), "RA_resolution"/"Dec_resolution" and the offsets
// "RA_CAL"/"DEC_CAL". It asks the box in use (encoder_box()) for its counts first:
// over Bluetooth (no USB box, link connected, the box has answered) it requests a
// position and reads what has arrived, without waiting; the counts of a good reply
// are kept as Tel_RA/Tel_Dec, so that a call
// whose reply has not come yet (or came damaged) uses the last good counts instead
// of falling back to the start counts. Safe from several threads at once.
void ReadPos(double& RA, double& DE);
// Over a connected link whose box has answered a configuration query: requests a
// position and reads what has arrived, without waiting (the Bluetooth box's part of
// ReadPos). Good counts are kept as Tel_RA/Tel_Dec. Once the box has answered on the
// link, positions are requested also while a later query waits for its answer (the
// setup wizard's). Every whole reply among the bytes read is taken, whatever came first
// (a configuration reply among position replies); of piled-up position replies the
// newest gives the counts.
void bt_request_position(const std::shared_ptr<TBtLink>& link);
// A box that reads its counts on a thread of its own (a Basic Encoder box) stores them:
// Tel_RA/Tel_Dec, the position known, and the position listener told.
void box_counts_arrived(int32_t count1, int32_t count2);
// The parameters ReadPos uses are parsed once per thread and again only after the
// parameter store changed (params_version).
//
// Whether the last Bluetooth position request is still unanswered: true after a
// ReadPos over the link that found no whole reply to an earlier request, false after
// one that did (and with no link). The control loop polls fast while it is true.
bool bt_reply_outstanding();
// Called (on the user-interface thread that decodes USB reports, never under a hal
// lock) after every USB position report, so that a waiting reader can wake for new
// counts instead of polling; nullptr: nobody. Must not block.
void set_position_listener(std::function<void()> listener);
// Fresh counts, for a calibration on counts read after the user asked for it. A mark taken
// now (the position requests sent so far over the Bluetooth link) is passed once counts of
// a request sent after it have been read whole. A box that reports its counts by itself
// (USB, a Basic Encoder box) or no box at all: its stored counts are current, the mark is
// passed at once.
uint64_t position_mark();
bool position_fresh_since(uint64_t mark);
// Stores new "RA_CAL"/"DEC_CAL" so that the present counts read as RA and Dec
// (arcseconds).
void Set_Cal(double RA, double Dec);
// With a USB box: sends the direction command (report id 0) through the USB
// device object (its closed-device message when there is none), marks what it
// switches on as done by the box, and starts a configuration query to learn
// whether the box took it. Without a USB box nothing is sent and nothing is
// shown: ReadPos applies the settings in software.
void init_encoders(bool enc_swap, bool ra_enc_ccw, bool de_enc_ccw);
// Starts a configuration query when a box is connected (USB, or the Bluetooth
// link is connected): clears hw_init_received and switches the query timer on.
// Returns hw_init_received as 1 or 0 after that step.
int32_t get_enc_state();
// Clears hw_init_received and switches the query timer on, whatever is connected.
void start_config_query();
// One tick of the configuration query timer (every 1000 ms while it is on): false
// when hw_init_received is set (the timer is to be switched off); otherwise sends
// the USB query, or ":Iga#" over a connected link and decodes the reply read within
// 10 ms, and returns true.
bool config_query_tick();

// ---- Bluetooth link watcher --------------------------------------------------------------
// Starts the watcher thread unless it already runs (sets BTchk_running).
void init_BTcheck();
// The watcher: once a second, with no USB box and a link present, connects the link
// when it is not connected and tells "Main_view" when its state changed (1044 with
// 0: connected, 1: gone). When it sees the link become connected, and whenever the
// link is connected, hw_init_received is clear and no query is running (the setup
// wizard clears it at its end), it starts a configuration query, so that ReadPos
// keeps requesting positions while the box answers.
void BTcheck();
// Clears BTchk_running, wakes the watcher and waits for it to end.
void stop_BTcheck();
