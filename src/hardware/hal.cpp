// Encoder state, box messages, reading, calibration and the Bluetooth link watcher.

#include "hardware/hal.h"

#include "hardware/encoder_box.h"

#include "astro/convert.h"
#include "config/params.h"
#include "messages/Signals.h"
#include "platform/platform.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

constinit THalState hal_module;

namespace {

// Everything of the module that is not a single flag or count.
struct THalShared {
    std::mutex link_mutex; // guards the FreeGo2 pointer itself
    std::shared_ptr<TBtLink> link;
    // Held for a request together with the read of its reply, so that no other
    // thread's request or read comes in between.
    std::mutex transaction_mutex;
    std::mutex hooks_mutex;
    TUsbSender usb_sender;
    std::function<void()> query_timer_starter;
    std::function<void()> position_listener;
    std::atomic<bool> bt_reply_outstanding{false};
    // The box has answered a configuration query over the link in use: positions are
    // requested from then on, also while a later query waits for its answer.
    std::atomic<bool> bt_answered{false};
    // Position requests sent over the link, whole position replies read (the box answers
    // in order: reply n is the answer to request n or a later one), and the number of the
    // newest reply whose two counts were read.
    std::atomic<uint64_t> bt_requests{0}, bt_replies{0}, bt_fresh_reply{0};
    // Settings switched on by a direction command since the box last answered a
    // configuration query (bits as in the command's d1). The box takes them at
    // once; the next answer says whether it really did.
    std::atomic<uint8_t> direction_sent{0};
    // The watcher thread.
    std::mutex watcher_mutex;
    std::condition_variable watcher_wake;
    std::thread watcher;
    std::atomic<bool> watcher_alive{false};
    std::condition_variable watcher_ended;

    ~THalShared() { stop(); }
    // Ends the watcher. It is joined when it ends within a connect attempt's
    // time; a watcher stuck in a slow RFCOMM connect is left to end on its own,
    // so that closing the program never waits for an absent box.
    void stop() {
        std::unique_lock lock(watcher_mutex);
        hal_module.BTchk_running = false;
        watcher_wake.notify_all();
        if (!watcher.joinable() || watcher.get_id() == std::this_thread::get_id()) return;
        bool ended =
            watcher_ended.wait_for(lock, std::chrono::milliseconds(2000), [this] { return !watcher_alive; });
        std::thread thread = std::move(watcher);
        lock.unlock();
        if (ended)
            thread.join();
        else
            thread.detach();
    }
};

THalShared& shared() {
    static THalShared instance;
    return instance;
}

std::vector<uint8_t> text_bytes(const char* text) {
    std::vector<uint8_t> bytes;
    for (const char* c = text; *c; ++c)
        bytes.push_back(static_cast<uint8_t>(*c));
    return bytes;
}

void send_usb(uint8_t report_id, const THidReport& data) {
    TUsbSender sender;
    {
        std::lock_guard lock(shared().hooks_mutex);
        sender = shared().usb_sender;
    }
    if (sender)
        sender(report_id, data);
    else
        platform::message_box("The USB device is not connected.", "USB Error");
}

void apply_flags(const TBoxFlags& flags) {
    shared().direction_sent = 0;
    hw_configured = flags.configured;
    hw_enc_swap = flags.enc_swap;
    hw_ra_enc_ccw = flags.ra_enc_ccw;
    hw_de_enc_ccw = flags.de_enc_ccw;
    hw_init_received = true;
}

// The general floating-point form with up to 15 significant digits, always with
// "." whatever the locale.
std::string float_text(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

bool link_connected(const std::shared_ptr<TBtLink>& link) {
    return link && link->Connected();
}

// A new link: requests sent over an earlier one are never answered.
void new_bt_link() {
    shared().bt_answered = false;
    shared().bt_replies = shared().bt_requests.load();
}

// What one read from the link holds. The box answers in order and the reads do not wait,
// so several replies may have piled up, a configuration reply among position replies:
// each whole reply is taken, the counts of the newest position reply kept. Returns how
// many counts that reply gave (0, 1 or 2); `config` tells whether a configuration reply
// came.
int take_bt_bytes(const std::vector<uint8_t>& bytes, bool& config) {
    THalShared& s = shared();
    const uint8_t* d = bytes.data();
    const size_t n = bytes.size();
    size_t newest = n;
    uint64_t newest_number = 0;
    config = false;
    for (size_t i = 0; i < n;) {
        if (i + BT_POSITION_REPLY_LENGTH <= n && d[i] == 'R' && d[i + 1] == 'A' && d[i + 13] == 'D' &&
            d[i + 14] == 'E') {
            newest = i;
            newest_number = ++s.bt_replies;
            i += BT_POSITION_REPLY_LENGTH;
            continue;
        }
        TBoxFlags flags;
        if (d[i] == 'I' && parse_config_reply(d + i, n - i, flags)) {
            apply_flags(flags);
            s.bt_answered = true;
            config = true;
            i += BT_CONFIG_REPLY_LENGTH;
            continue;
        }
        ++i;
    }
    if (newest == n) return 0;
    int32_t c1 = Tel_RA, c2 = Tel_Dec;
    const int read = parse_position_reply(d + newest, n - newest, c1, c2);
    // The last good counts stay in place for the calls whose reply has not come yet or
    // came damaged.
    if (read >= 1) Tel_RA = c1;
    if (read >= 2) Tel_Dec = c2;
    if (read >= 2) {
        hal_module.position_received = true;
        s.bt_fresh_reply = newest_number;
    }
    return read;
}

// What ReadPos reads from the parameter store, parsed again only after the store
// changed. One copy per thread: ReadPos runs on several at once.
struct TReadSettings {
    uint64_t version = 0;
    int32_t RA_resolution = 0;
    int32_t Dec_resolution = 0;
    double RA_CAL = 0.0;
    double DEC_CAL = 0.0;
    bool enc_swap = false;   // "Enc_swap" wanted
    bool ra_enc_ccw = false; // "ra_enc_ccw" wanted
    bool de_enc_ccw = false; // "de_enc_ccw" wanted
};

const TReadSettings& read_settings() {
    thread_local TReadSettings settings;
    if (params_changed_since(settings.version)) {
        settings.RA_resolution = Get_iparam("RA_resolution");
        settings.Dec_resolution = Get_iparam("Dec_resolution");
        settings.RA_CAL = Get_fparam("RA_CAL");
        settings.DEC_CAL = Get_fparam("DEC_CAL");
        settings.enc_swap = Get_bparam("Enc_swap");
        settings.ra_enc_ccw = Get_bparam("ra_enc_ccw");
        settings.de_enc_ccw = Get_bparam("de_enc_ccw");
    }
    return settings;
}

void tell_position_listener() {
    std::function<void()> listener;
    {
        std::lock_guard lock(shared().hooks_mutex);
        listener = shared().position_listener;
    }
    if (listener) listener();
}

} // namespace

// ---- State -----------------------------------------------------------------------

bool bt_reply_outstanding() {
    return shared().bt_reply_outstanding.load();
}

void set_position_listener(std::function<void()> listener) {
    std::lock_guard lock(shared().hooks_mutex);
    shared().position_listener = std::move(listener);
}

std::shared_ptr<TBtLink> get_FreeGo2() {
    std::lock_guard lock(shared().link_mutex);
    return shared().link;
}

void set_FreeGo2(std::shared_ptr<TBtLink> link) {
    std::shared_ptr<TBtLink> previous;
    {
        std::lock_guard lock(shared().link_mutex);
        previous = std::move(shared().link);
        shared().link = std::move(link);
    }
    new_bt_link();
    // `previous` is released here, outside the lock; a thread still using it keeps it alive.
}

void reset_hal() {
    shared().stop();
    set_FreeGo2(nullptr);
    set_usb_sender(nullptr);
    set_query_timer_starter(nullptr);
    set_position_listener(nullptr);
    shared().bt_reply_outstanding = false;
    shared().bt_requests = 0;
    shared().bt_replies = 0;
    shared().bt_fresh_reply = 0;
    new_bt_link();
    Tel_RA = 0;
    Tel_Dec = 0;
    USB_dev = 0;
    hal_module.position_received = false;
    hw_init_received = false;
    hw_configured = false;
    hw_enc_swap = false;
    hw_ra_enc_ccw = false;
    hw_de_enc_ccw = false;
    dummy_select = false;
    BTchk_running = false;
    hal_module.config_query_pending = false;
    shared().direction_sent = 0;
}

void set_usb_sender(TUsbSender sender) {
    std::lock_guard lock(shared().hooks_mutex);
    shared().usb_sender = std::move(sender);
}

void set_query_timer_starter(std::function<void()> starter) {
    std::lock_guard lock(shared().hooks_mutex);
    shared().query_timer_starter = std::move(starter);
}

// ---- USB messages ------------------------------------------------------------------

TUsbReport parse_usb_report(const uint8_t* data, size_t length) {
    TUsbReport report;
    if (!data || length < 8) return report;
    if (data[0] == USB_POSITION_REPORT) {
        report.kind = TUsbReport::position;
        report.count1 = data[2] * 65536 + data[3] * 256 + data[4];
        report.count2 = data[5] * 65536 + data[6] * 256 + data[7];
    } else if (data[0] == USB_CONFIG_REPORT && data[7] == USB_CONFIG_END) {
        report.kind = TUsbReport::config;
        report.flags.enc_swap = (data[1] & 0x01) != 0;
        report.flags.ra_enc_ccw = (data[1] & 0x02) != 0;
        report.flags.de_enc_ccw = (data[1] & 0x04) != 0;
        report.flags.configured = (data[1] & 0x10) != 0;
    }
    return report;
}

void decode_usb_report(const uint8_t* data, size_t length) {
    TUsbReport report = parse_usb_report(data, length);
    if (report.kind == TUsbReport::position) {
        Tel_RA = report.count1;
        Tel_Dec = report.count2;
        hal_module.position_received = true;
        tell_position_listener();
    } else if (report.kind == TUsbReport::config) {
        apply_flags(report.flags);
    }
}

void HidData_decode(const THidReport& data) {
    decode_usb_report(data.data(), data.size());
}

THidReport usb_config_query() {
    return {USB_CONFIG_REPORT, 0, 0, 0, 0, 0, 0, USB_CONFIG_END};
}

THidReport usb_direction_command(bool enc_swap, bool ra_enc_ccw, bool de_enc_ccw, const TBoxFlags& active) {
    uint8_t d1 = 0;
    if (enc_swap && !active.enc_swap) d1 += 1;
    if (ra_enc_ccw && !active.ra_enc_ccw) d1 += 2;
    if (de_enc_ccw && !active.de_enc_ccw) d1 += 4;
    return {USB_CONFIG_REPORT, d1, 0, 0, 0, 0, 0, USB_DIRECTION_END};
}

// ---- Bluetooth messages ---------------------------------------------------------------

bool parse_config_reply(const uint8_t* data, size_t length, TBoxFlags& flags) {
    if (!data || length < BT_CONFIG_REPLY_LENGTH) return false;
    if (data[0] != 'I' || data[1] != 'a' || data[7] != '#') return false;
    flags.configured = data[2] == '1';
    flags.ra_enc_ccw = data[4] == '1';
    flags.de_enc_ccw = data[5] == '1';
    flags.enc_swap = data[6] == '1';
    return true;
}

bool decode_config_reply(const std::vector<uint8_t>& reply) {
    TBoxFlags flags;
    if (!parse_config_reply(reply.data(), reply.size(), flags)) return false;
    apply_flags(flags);
    return true;
}

bool decimal_to_int32(const char* text, size_t length, int32_t& value) {
    if (!text) return false;
    size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == length) return false;
    int64_t magnitude = 0;
    for (; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > 2147483648LL) return false;
    }
    int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN) return false;
    value = static_cast<int32_t>(result);
    return true;
}

int parse_position_reply(const uint8_t* data, size_t length, int32_t& count1, int32_t& count2) {
    if (!data || length < BT_POSITION_REPLY_LENGTH) return 0;
    if (data[0] != 'R' || data[1] != 'A' || data[13] != 'D' || data[14] != 'E') return 0;
    const char* text = reinterpret_cast<const char*>(data);
    int32_t first = 0;
    if (!decimal_to_int32(text + 2, 10, first)) return 0;
    count1 = first;
    int32_t second = 0;
    if (!decimal_to_int32(text + 15, 10, second)) return 1;
    count2 = second;
    return 2;
}

// ---- Reading and calibration -----------------------------------------------------------

double normpos(int32_t abspos, int32_t resolution) {
    // 2^resolution exactly for any resolution (a nonsense one from a damaged setting
    // gives a number, never an undefined shift): infinite or zero far out.
    return static_cast<double>(abspos) * ARCSECONDS_PER_CIRCLE / std::ldexp(1.0, resolution);
}

void bt_request_position(const std::shared_ptr<TBtLink>& link) {
    // Once the box has answered on this link, positions keep coming while a later
    // configuration query (the setup wizard's) waits for its answer.
    if (!link || !(hw_init_received || shared().bt_answered)) return;
    std::lock_guard lock(shared().transaction_mutex);
    try {
        link->SendData(text_bytes(BT_POSITION_REQUEST));
        ++shared().bt_requests;
        bool config = false;
        const int read = take_bt_bytes(link->ReceiveData(0), config);
        shared().bt_reply_outstanding = read < 2;
    } catch (const std::exception&) {
        shared().bt_reply_outstanding = false;
    }
}

uint64_t position_mark() {
    return shared().bt_requests.load();
}

bool position_fresh_since(uint64_t mark) {
    const std::shared_ptr<TEncoderBox> box = encoder_box();
    if (!box || box->kind() != BoxKind::bluetooth) return true;
    return shared().bt_fresh_reply.load() > mark;
}

void box_counts_arrived(int32_t count1, int32_t count2) {
    Tel_RA = count1;
    Tel_Dec = count2;
    hal_module.position_received = true;
    tell_position_listener();
}

void ReadPos(double& RA, double& DE) {
    // The box in use is asked for its counts where it answers only when asked.
    std::shared_ptr<TEncoderBox> box = encoder_box();
    if (box && box->connected()) {
        box->request_counts();
    } else {
        shared().bt_reply_outstanding = false;
        if (!dummy_select.exchange(true)) Signal("Main_view", WM_DEMO_MESSAGE, 1);
    }
    const TReadSettings& settings = read_settings();
    const TAxisCounts counts = axis_counts(Tel_RA, Tel_Dec);
    // A reversed count is its angle turned round: -count x 1296000 / 2^resolution.
    RA = checkbound(static_cast<double>(counts.first) * ARCSECONDS_PER_CIRCLE /
                            std::ldexp(1.0, settings.RA_resolution) +
                        settings.RA_CAL,
                    0, ARCSECONDS_PER_CIRCLE);
    DE = checkbound(static_cast<double>(counts.second) * ARCSECONDS_PER_CIRCLE /
                            std::ldexp(1.0, settings.Dec_resolution) +
                        settings.DEC_CAL,
                    -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_HALF_CIRCLE);
}

TBoxFlags box_directions() {
    const uint8_t sent = shared().direction_sent;
    TBoxFlags box;
    box.configured = hw_configured;
    box.enc_swap = hw_enc_swap || (sent & 1) != 0;
    box.ra_enc_ccw = hw_ra_enc_ccw || (sent & 2) != 0;
    box.de_enc_ccw = hw_de_enc_ccw || (sent & 4) != 0;
    return box;
}

TSoftwareDirections software_directions() {
    const TBoxFlags box = box_directions();
    TSoftwareDirections software;
    const TReadSettings& settings = read_settings();
    software.enc_swap = settings.enc_swap && !box.enc_swap;
    // The box reverses its own first and second count, after its own exchange; a
    // count the software exchanges carries the reversal of the box count it came from.
    const bool box_first = software.enc_swap ? box.de_enc_ccw : box.ra_enc_ccw;
    const bool box_second = software.enc_swap ? box.ra_enc_ccw : box.de_enc_ccw;
    software.ra_enc_ccw = settings.ra_enc_ccw && !box_first;
    software.de_enc_ccw = settings.de_enc_ccw && !box_second;
    return software;
}

void Set_Cal(double RA, double Dec) {
    double r1 = 0, r2 = 0;
    ReadPos(r1, r2);
    double raw1 = r1 - Get_fparam("RA_CAL");
    double raw2 = r2 - Get_fparam("DEC_CAL");
    double new1 = checkbound(RA - raw1, 0, ARCSECONDS_PER_CIRCLE);
    double new2 = checkbound(Dec - raw2, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_HALF_CIRCLE);
    Set_param("RA_CAL", float_text(new1), "-param");
    Set_param("DEC_CAL", float_text(new2), "-param");
}

void init_encoders(bool enc_swap, bool ra_enc_ccw, bool de_enc_ccw) {
    // Over Bluetooth (or with no box) there is no direction command: ReadPos applies
    // the settings in software, as it does for anything a USB box has not taken.
    if (USB_dev == 0) return;
    const TBoxFlags active = box_directions();
    const THidReport command = usb_direction_command(enc_swap, ra_enc_ccw, de_enc_ccw, active);
    bool sent = false;
    {
        std::lock_guard lock(shared().hooks_mutex);
        if (shared().usb_sender) {
            // Marked before the send: a box that takes the command at once must
            // never find its counts exchanged a second time by ReadPos.
            shared().direction_sent = static_cast<uint8_t>(shared().direction_sent | command[1]);
            sent = true;
        }
    }
    send_usb(0, command);
    // Ask the box what it has taken; a box that ignored the command is then
    // corrected in software.
    if (sent) start_config_query();
}

void start_config_query() {
    hw_init_received = false;
    hal_module.config_query_pending = true;
    // Called under the lock: the window that installed the starter removes it
    // before it goes, and must not go while the starter runs. The starter only
    // posts or starts a timer, it never blocks.
    std::lock_guard lock(shared().hooks_mutex);
    if (shared().query_timer_starter) shared().query_timer_starter();
}

int32_t get_enc_state() {
    if (USB_dev > 0 || link_connected(get_FreeGo2())) start_config_query();
    return hw_init_received ? 1 : 0;
}

bool config_query_tick() {
    if (hw_init_received) {
        hal_module.config_query_pending = false;
        return false;
    }
    if (USB_dev > 0) {
        send_usb(0, usb_config_query());
    } else {
        std::shared_ptr<TBtLink> link = get_FreeGo2();
        if (link_connected(link)) {
            std::lock_guard lock(shared().transaction_mutex);
            try {
                link->SendData(text_bytes(BT_CONFIG_QUERY));
                // Position replies may come before (or with) the answer.
                bool config = false;
                take_bt_bytes(link->ReceiveData(10), config);
            } catch (const std::exception&) {
                // A broken link: the watcher reconnects; the timer asks again.
            }
        }
    }
    return true;
}

// ---- Bluetooth link watcher ---------------------------------------------------------------

void init_BTcheck() {
    THalShared& s = shared();
    std::lock_guard lock(s.watcher_mutex);
    BTchk_running = true;
    if (s.watcher_alive) return;
    if (s.watcher.joinable()) s.watcher.join(); // one that ended earlier
    s.watcher_alive = true;
    s.watcher = std::thread(BTcheck);
}

void BTcheck() {
    THalShared& s = shared();
    bool reported_connected = false;
    for (;;) {
        std::shared_ptr<TBtLink> link = BTchk_running ? get_FreeGo2() : nullptr;
        if (USB_dev == 0 && link) {
            if (!link->Connected()) {
                try {
                    link->Connect();
                } catch (const std::exception&) {
                    // retried at the next pass
                }
            }
            bool connected = link->Connected();
            if (connected != reported_connected) {
                hal_module.position_received = false; // a new link: no counts from it yet
                new_bt_link();
                Signal("Main_view", WM_DEMO_MESSAGE, connected ? 0 : 1);
                reported_connected = connected;
                if (connected) start_config_query();
            } else if (connected && !hw_init_received && !hal_module.config_query_pending) {
                // The setup wizard cleared the answer at its end: ask again, so that
                // positions are requested while the box answers.
                start_config_query();
            }
        }
        link.reset();
        ++hal_module.BTchk_passes;
        // Ending is decided under the same lock init_BTcheck starts under, so a
        // start never finds a watcher that is just about to end.
        std::unique_lock lock(s.watcher_mutex);
        s.watcher_wake.wait_for(lock, std::chrono::milliseconds(1000), [] { return !BTchk_running; });
        if (!BTchk_running) {
            s.watcher_alive = false;
            s.watcher_ended.notify_all();
            return;
        }
    }
}

void stop_BTcheck() {
    shared().stop();
}
