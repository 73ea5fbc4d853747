#pragma once
// The encoder box as the rest of the program sees it, whatever its make and its
// transport: connected or not, its two counts (kept in Tel_RA / Tel_Dec by the box's
// own code), what of the exchange and reversal of the axes it does itself, and how it
// wants to be asked for its counts. Plain C++: no Qt.
//
// The implementations:
//   - the program's own box over USB HID (reports decoded by the device connection),
//   - the same box over its Bluetooth serial link (asked for each position),
//   - a Basic Encoder box (basic_encoder_box.h) over a serial device or TCP.
// With no box installed, the box in use is the USB box when one is connected, else the
// Bluetooth box when its link exists, as the device connection finds them; a box
// installed with set_encoder_box (a Basic Encoder box, chosen by "Box_Type") is the one
// in use instead, until it is removed.
//
// The box simulator offers only transports under these: a device of the HID backend, a
// Bluetooth link over a socket pair, a pseudo-terminal or a TCP port (simulator.h), so
// that nothing above the box tells a simulated box from a real one but its name().
//
// The exchange and reversal of the axes that the box does not do itself happen in one
// place, axis_counts(), for every box and every consumer (the pointing, the setup
// wizard, the Basic Encoder server).

#include "hardware/hal.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum class BoxKind { usb, bluetooth, basic_serial, basic_tcp };

// "usb", "bluetooth", "basic-serial", "basic-tcp".
const char* box_kind_name(BoxKind kind);

class TEncoderBox {
  public:
    virtual ~TEncoderBox() = default;
    virtual BoxKind kind() const = 0;
    // Where the box is reached, for the user: "usb /dev/hidraw3", "bluetooth OrvantaBox",
    // "serial /dev/ttyUSB0", "tcp 192.168.4.1:4030"; a simulated box is told apart from a
    // real one only by this.
    virtual std::string name() const { return ""; }
    // The box is there and answers (for a box that is asked: it answered lately).
    virtual bool connected() const = 0;
    // Called on every read of the position (control loop, windows), never waiting: a box
    // that answers only when asked is asked here and what has come is read.
    virtual void request_counts() {}
    // The box wants to be read again soon (an answer is still due).
    virtual bool answer_due() const { return false; }
    // What of the exchange and reversal the box does itself (none for a box that has
    // no such setting).
    virtual TBoxFlags directions() const { return {}; }
    // Asks the box to do the exchange and reversals itself where it can; a box that
    // cannot leaves them to axis_counts().
    virtual void set_directions(bool /*enc_swap*/, bool /*ra_enc_ccw*/, bool /*de_enc_ccw*/) {}
    // Asks the box for its configuration where it has one (starts the query).
    virtual void query_configuration() {}
    // The box's latest answer to the configuration query (whether it has been configured,
    // what it exchanges and reverses itself), since it was last asked; nullopt while none
    // has come, and for a box without a configuration.
    virtual std::optional<TBoxFlags> configuration() const { return std::nullopt; }
    // The box takes a direction command (set_directions switches its exchange and
    // reversals); false: set_directions leaves them to axis_counts().
    virtual bool takes_directions() const { return false; }
    // The box answered the configuration query and says it has been configured (the
    // setup wizard then goes straight to the alignment). False for a box without one.
    bool reports_configured() const {
        const std::optional<TBoxFlags> answer = configuration();
        return answer && answer->configured;
    }
};

// The box in use now; nullptr when there is none.
std::shared_ptr<TEncoderBox> encoder_box();
// Installs a box in place of the USB and Bluetooth search's (nullptr: back to those).
// The previous installed box is dropped once no thread uses it.
void set_encoder_box(std::shared_ptr<TEncoderBox> box);
// The installed box (nullptr when the USB and Bluetooth search's box is in use).
std::shared_ptr<TEncoderBox> installed_encoder_box();
// The device node of the USB box the device connection opened, for the USB box's name.
void set_usb_box_device(const std::string& path);

// The box's two counts as the axes turn: exchanged and each reversed (negated) as the
// settings "Enc_swap", "ra_enc_ccw", "de_enc_ccw" want and the box does not do itself
// (software_directions()). 64 bits: the negation of any 32-bit count is exact.
struct TAxisCounts {
    int64_t first = 0;
    int64_t second = 0;
};
TAxisCounts axis_counts(int32_t count1, int32_t count2);
// The same from the stored counts Tel_RA / Tel_Dec.
TAxisCounts axis_counts();
