// The encoder box interface, the program's own box over USB HID and over Bluetooth, and
// the one place where the axes are exchanged and reversed.

#include "hardware/encoder_box.h"

#include "config/params.h"

#include <mutex>

namespace {

// The program's own box's answer to its configuration query, as the hardware layer
// decoded it (over USB or Bluetooth); nullopt while none came since it was last asked.
std::optional<TBoxFlags> answered_configuration() {
    if (!hw_init_received) return std::nullopt;
    TBoxFlags flags;
    flags.configured = hw_configured;
    flags.enc_swap = hw_enc_swap;
    flags.ra_enc_ccw = hw_ra_enc_ccw;
    flags.de_enc_ccw = hw_de_enc_ccw;
    return flags;
}

// The program's own box over USB HID: the device connection decodes its reports into
// the stored counts and flags; a direction command hands the exchange and reversals to it.
class TUsbHidBox final : public TEncoderBox {
  public:
    BoxKind kind() const override { return BoxKind::usb; }
    std::string name() const override {
        std::lock_guard lock(mutex_);
        return "usb " + device_;
    }
    void set_device(const std::string& path) {
        std::lock_guard lock(mutex_);
        device_ = path;
    }
    bool connected() const override { return USB_dev.load() != 0; }
    TBoxFlags directions() const override { return box_directions(); }
    void set_directions(bool enc_swap, bool ra_enc_ccw, bool de_enc_ccw) override {
        init_encoders(enc_swap, ra_enc_ccw, de_enc_ccw);
    }
    void query_configuration() override { start_config_query(); }
    std::optional<TBoxFlags> configuration() const override { return answered_configuration(); }
    bool takes_directions() const override { return true; }

  private:
    mutable std::mutex mutex_;
    std::string device_; // the hidraw node it was opened at
};

// The same box over its Bluetooth serial link: asked for each position.
class TBluetoothBox final : public TEncoderBox {
  public:
    BoxKind kind() const override { return BoxKind::bluetooth; }
    // The paired device the link is made to.
    std::string name() const override { return "bluetooth " + Get_param("Bluetooth"); }
    bool connected() const override {
        const std::shared_ptr<TBtLink> link = get_FreeGo2();
        return link && link->Connected();
    }
    void request_counts() override { bt_request_position(get_FreeGo2()); }
    bool answer_due() const override { return bt_reply_outstanding(); }
    TBoxFlags directions() const override { return box_directions(); }
    void query_configuration() override { start_config_query(); }
    std::optional<TBoxFlags> configuration() const override { return answered_configuration(); }
};

struct TRegistry {
    std::mutex mutex;
    std::shared_ptr<TEncoderBox> installed;
    const std::shared_ptr<TUsbHidBox> usb = std::make_shared<TUsbHidBox>();
    const std::shared_ptr<TEncoderBox> bluetooth = std::make_shared<TBluetoothBox>();
};

TRegistry& registry() {
    static TRegistry instance;
    return instance;
}

} // namespace

const char* box_kind_name(BoxKind kind) {
    switch (kind) {
    case BoxKind::usb:
        return "usb";
    case BoxKind::bluetooth:
        return "bluetooth";
    case BoxKind::basic_serial:
        return "basic-serial";
    case BoxKind::basic_tcp:
        return "basic-tcp";
    }
    return "none";
}

std::shared_ptr<TEncoderBox> encoder_box() {
    TRegistry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (r.installed) return r.installed;
    }
    if (USB_dev.load() != 0) return r.usb;
    if (get_FreeGo2()) return r.bluetooth;
    return nullptr;
}

void set_encoder_box(std::shared_ptr<TEncoderBox> box) {
    std::shared_ptr<TEncoderBox> previous;
    {
        std::lock_guard lock(registry().mutex);
        previous = std::move(registry().installed);
        registry().installed = std::move(box);
    }
    // `previous` is released here, outside the lock.
}

void set_usb_box_device(const std::string& path) {
    registry().usb->set_device(path);
}

std::shared_ptr<TEncoderBox> installed_encoder_box() {
    std::lock_guard lock(registry().mutex);
    return registry().installed;
}

TAxisCounts axis_counts(int32_t count1, int32_t count2) {
    const TSoftwareDirections software = software_directions();
    TAxisCounts counts{count1, count2};
    if (software.enc_swap) std::swap(counts.first, counts.second);
    if (software.ra_enc_ccw) counts.first = -counts.first;
    if (software.de_enc_ccw) counts.second = -counts.second;
    return counts;
}

TAxisCounts axis_counts() {
    return axis_counts(Tel_RA.load(), Tel_Dec.load());
}
