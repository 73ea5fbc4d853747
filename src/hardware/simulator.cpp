// The box simulator and its window.

#include "hardware/simulator.h"

#include "astro/convert.h"
#include "config/params.h"
#include "hardware/bluez.h"
#include "hardware/hid_backend_fake.h"
#include "hardware/basic_encoder_box.h"
#include "hardware/sim_basic_faces.h"
#include "hardware/sim_control_server.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hardware {

namespace {

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// True when text is a proper beginning of the request (more bytes may complete it).
bool begins_request(const std::string& text, const char* request) {
    // The size test is strict: a complete request is the business of starts_with, which
    // handle_bt_input tries first.
    size_t length = std::char_traits<char>::length(request);
    return text.size() < length && std::string(request, text.size()) == text;
}

// A count folded into one turn, [0, turn): a negative count that rounds up to a whole
// turn comes out as 0, not as `turn`.
double wrap(double count, int32_t turn) {
    return checkbound(count, 0, turn);
}

constexpr int TICK_MS = 20;       // drift pacing

} // namespace

std::optional<SimulatorMode> parse_simulator_mode(const std::string& text) {
    if (text == "usb") return SimulatorMode::usb;
    if (text == "bluetooth") return SimulatorMode::bluetooth;
    if (text == "basic-serial") return SimulatorMode::basic_serial;
    if (text == "basic-tcp") return SimulatorMode::basic_tcp;
    return std::nullopt;
}

// A resolution outside 1 to 24 bits falls back to 14 bits, 16384 counts per turn.
TBoxSimulator::TBoxSimulator(int resolution_bits)
    : counts_per_turn_(resolution_bits >= 1 && resolution_bits <= 24 ? int32_t{1} << resolution_bits
                                                                     : int32_t{1} << 14) {
    mount_.steps1 = counts_per_turn_;
    mount_.steps2 = counts_per_turn_;
    // With both zeros at 180 and 16384 counts, level south reads (0, 8192): azimuth 180 - 180
    // gives 0, and altitude 0 - 180 folds to 180 degrees, half a turn.
    mount_.az_zero = 180.0;
    mount_.alt_zero = 180.0;
    direction_from_counts_locked();
    // The thread starts last, once the mount and the direction are set up.
    ticker_ = std::thread([this] { ticker(); });
}

TBoxSimulator::~TBoxSimulator() {
    stop();
}

// Setters call this after letting mutex_ go, so that a listener can read the new state. It wakes
// the ticker, which sends the USB position, and then tells the listener.
void TBoxSimulator::changed(bool position_due) {
    {
        std::lock_guard lock(threads_mutex_);
        // Set under the lock the ticker waits with; otherwise the wake could fall between its test
        // of the condition and its sleep, and be lost.
        wake_pending_ = true;
        // No real counts equal (-1, -1), so the next send_position_if_due sends even when nothing
        // has moved.
        if (position_due) last_sent_ = {-1, -1};
    }
    wake_.notify_all();
    std::lock_guard lock(listener_mutex_);
    // Runs in the thread that made the change with listener_mutex_ held, so a set_change_listener
    // in another thread waits until a running call has ended.
    if (listener_) listener_();
}

void TBoxSimulator::set_face_opener(std::function<std::string()> opener) {
    std::lock_guard lock(listener_mutex_);
    face_opener_ = std::move(opener);
}

std::string TBoxSimulator::open_face() {
    std::function<std::string()> opener;
    {
        std::lock_guard lock(listener_mutex_);
        // Copied so that the opener runs without the lock; opening a face then holds up neither
        // changed() nor advance().
        opener = face_opener_;
    }
    return opener ? opener() : "";
}

void TBoxSimulator::set_change_listener(std::function<void()> listener) {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

// Needs mutex_ held. It takes whole counts, as reported_counts does, so the direction moves in
// steps of a count even while axes_ holds fractions.
void TBoxSimulator::direction_from_counts_locked() {
    TChannelCounts counts{static_cast<int32_t>(std::floor(axes_[0])), static_cast<int32_t>(std::floor(axes_[1]))};
    direction_ = direction_for_counts(mount_, counts);
}

int32_t TBoxSimulator::axis(int index) const {
    std::lock_guard lock(mutex_);
    // The mask folds the index onto the two axes: even numbers mean the first, odd ones the
    // second.
    return static_cast<int32_t>(std::floor(axes_[index & 1]));
}

void TBoxSimulator::set_axis(int index, int32_t count) {
    {
        std::lock_guard lock(mutex_);
        axes_[index & 1] = wrap(count, counts_per_turn_);
        direction_from_counts_locked();
    }
    changed();
}

void TBoxSimulator::turn_axis(int index, int32_t counts) {
    {
        std::lock_guard lock(mutex_);
        // Adds to the stored value, so a fraction left by drift survives the turn; a turn past
        // either end wraps round.
        axes_[index & 1] = wrap(axes_[index & 1] + counts, counts_per_turn_);
        direction_from_counts_locked();
    }
    changed();
}

void TBoxSimulator::set_drift(bool on) {
    {
        std::lock_guard lock(mutex_);
        drift_ = on;
        // A second copy of drift_ for the ticker, whose wait condition is tested under
        // threads_mutex_ and does not take mutex_.
        drifting_ = on;
    }
    changed();
}

bool TBoxSimulator::drift() const {
    std::lock_guard lock(mutex_);
    return drift_;
}

void TBoxSimulator::set_drift_rate(double first_counts_per_second, double second_counts_per_second) {
    std::lock_guard lock(mutex_);
    drift_rate_[0] = first_counts_per_second;
    drift_rate_[1] = second_counts_per_second;
}

// Fractions of a count stay in axes_: at 10 counts a second, a step of 0.02 s adds 0.2, and the
// reported count changes once these add up to a whole one. It needs no changed(), since the ticker
// wakes by itself every TICK_MS while drift is on.
void TBoxSimulator::advance(double seconds) {
    {
        std::lock_guard lock(mutex_);
        if (!drift_) return;
        for (int i = 0; i < 2; ++i)
            axes_[i] = wrap(axes_[i] + drift_rate_[i] * seconds, counts_per_turn_);
        direction_from_counts_locked();
    }
    std::lock_guard lock(listener_mutex_);
    if (listener_) listener_();
}

TSimMount TBoxSimulator::mount() const {
    std::lock_guard lock(mutex_);
    return mount_;
}

// Needs mutex_ held. Works out the counts before it stores anything, so a direction out of reach
// leaves mount, axes and direction as they were.
std::string TBoxSimulator::place_locked(const TSimMount& mount, const TTrueDirection& direction) {
    std::optional<TChannelCounts> counts = counts_for_direction(mount, direction);
    if (!counts) return "the direction is out of the mount's reach";
    mount_ = mount;
    axes_[0] = counts->first;
    axes_[1] = counts->second;
    // Keeps the direction asked for, not the one the rounded counts show. One count of 16384 is
    // 0.022 degrees, so repeated moves of 0.005 add up here instead of being rounded away each
    // time.
    direction_ = direction;
    direction_.az = checkbound(direction.az, 0, 360);
    return {};
}

std::string TBoxSimulator::set_mount(const TSimMount& mount) {
    std::string reason = check_sim_mount(mount);
    // axes_ is wrapped at counts_per_turn_, so an encoder with more steps would have readings the
    // box cannot hold.
    if (reason.empty() && (mount.steps1 > counts_per_turn_ || mount.steps2 > counts_per_turn_))
        reason = "steps1 and steps2 must be at most " + std::to_string(counts_per_turn_) +
                 " (the box's counts per turn)";
    if (!reason.empty()) return reason;
    {
        std::lock_guard lock(mutex_);
        // The tube stays where it points and the counts change to suit the new mount. If the new
        // mount cannot reach that direction, it is refused and the old one stays.
        reason = place_locked(mount, direction_);
    }
    if (reason.empty()) changed();
    return reason;
}

TTrueDirection TBoxSimulator::direction() const {
    std::lock_guard lock(mutex_);
    return direction_;
}

std::string TBoxSimulator::point(const TTrueDirection& direction) {
    if (!std::isfinite(direction.az)) return "the azimuth must be a number of degrees";
    if (!std::isfinite(direction.alt) || direction.alt < -90 || direction.alt > 90)
        return "the altitude must be from -90 to 90 degrees";
    std::string reason;
    {
        std::lock_guard lock(mutex_);
        // Only finite values get this far; the azimuth may be outside one turn, as place_locked
        // folds the stored one.
        reason = place_locked(mount_, direction);
    }
    if (reason.empty()) changed();
    return reason;
}

// The azimuth may run past north, 350 + 20 being stored as 10, but the altitude does not pass over
// the top: 85 + 10 = 95 is refused by point() and nothing moves.
std::string TBoxSimulator::move(double azimuth_degrees, double altitude_degrees) {
    if (!std::isfinite(azimuth_degrees) || !std::isfinite(altitude_degrees)) return "the turn must be in degrees";
    TTrueDirection target = direction();
    target.az += azimuth_degrees;
    target.alt += altitude_degrees;
    return point(target);
}

bool TBoxSimulator::set_reported_counts(int32_t first, int32_t second) {
    if (first < 0 || first >= counts_per_turn_ || second < 0 || second >= counts_per_turn_) return false;
    {
        std::lock_guard lock(mutex_);
        // Undo the box's own reversals, then its exchange.
        if (flags_.ra_enc_ccw) first = (counts_per_turn_ - first) % counts_per_turn_;
        if (flags_.de_enc_ccw) second = (counts_per_turn_ - second) % counts_per_turn_;
        // On 16384 counts with enc_swap and ra_enc_ccw on, (100, 200) becomes (16284, 200) and
        // then axes (200, 16284). reported_counts swaps and reverses these back to (100, 200).
        if (flags_.enc_swap) std::swap(first, second);
        axes_[0] = first;
        axes_[1] = second;
        direction_from_counts_locked();
    }
    changed();
    return true;
}

// Gives channel counts as the mount's wiring leaves them, before the box's own flags; nullopt when
// the mount cannot reach level south.
std::optional<std::pair<int32_t, int32_t>> TBoxSimulator::level_south_counts() const {
    std::optional<TChannelCounts> counts = counts_for_direction(mount(), {180.0, 0.0});
    if (!counts) return std::nullopt;
    return std::make_pair(counts->first, counts->second);
}

TBoxFlags TBoxSimulator::flags() const {
    std::lock_guard lock(mutex_);
    return flags_;
}

void TBoxSimulator::set_flags(const TBoxFlags& flags) {
    {
        std::lock_guard lock(mutex_);
        flags_ = flags;
    }
    changed();
}

// The exchange comes before the reversals, so ra_enc_ccw reverses whichever axis ends up first.
// The remainder turns a reversed 0, which would be a whole turn, back into 0. set_reported_counts
// must mirror any change of this order.
std::pair<int32_t, int32_t> TBoxSimulator::reported_counts() const {
    std::lock_guard lock(mutex_);
    int32_t first = static_cast<int32_t>(std::floor(axes_[0]));
    int32_t second = static_cast<int32_t>(std::floor(axes_[1]));
    if (flags_.enc_swap) std::swap(first, second);
    if (flags_.ra_enc_ccw) first = (counts_per_turn_ - first) % counts_per_turn_;
    if (flags_.de_enc_ccw) second = (counts_per_turn_ - second) % counts_per_turn_;
    return {first, second};
}

// Each count goes out as three bytes, highest first: 10240 is 0x2800 and is sent as 00 28 00.
THidReport TBoxSimulator::usb_position_report() const {
    auto [first, second] = reported_counts();
    auto byte = [](int32_t value, int shift) { return static_cast<uint8_t>((value >> shift) & 0xFF); };
    return {USB_POSITION_REPORT, 0,
            byte(first, 16),     byte(first, 8),
            byte(first, 0),      byte(second, 16),
            byte(second, 8),     byte(second, 0)};
}

THidReport TBoxSimulator::usb_config_report() const {
    TBoxFlags f = flags();
    // One bit for each setting: exchange alone on a configured box gives 1 + 16 = 17.
    // handle_usb_output reads the lowest three bits with the same meaning.
    uint8_t bits = static_cast<uint8_t>((f.enc_swap ? 1 : 0) | (f.ra_enc_ccw ? 2 : 0) |
                                        (f.de_enc_ccw ? 4 : 0) | (f.configured ? 16 : 0));
    return {USB_CONFIG_REPORT, bits, 0, 0, 0, 0, 0, USB_CONFIG_END};
}

std::optional<THidReport> TBoxSimulator::handle_usb_output(const uint8_t* transfer, size_t length) {
    // Report id first, then d0 to d7.
    if (!transfer || length < 9) return std::nullopt;
    const uint8_t* d = transfer + 1;
    if (d[0] != USB_CONFIG_REPORT) return std::nullopt;
    if (d[7] == USB_CONFIG_END) {
        ++config_queries_;
        // The ticker sends that position from its own thread, so it may arrive before or after the
        // configuration answer.
        changed(true); // a program that asks gets a position too
        return usb_config_report();
    }
    if (d[7] == USB_DIRECTION_END) {
        ++direction_commands_;
        {
            std::lock_guard lock(mutex_);
            // The command only switches settings on.
            if (d[1] & 1) flags_.enc_swap = true;
            if (d[1] & 2) flags_.ra_enc_ccw = true;
            if (d[1] & 4) flags_.de_enc_ccw = true;
            // Set even when the command switches on none of the three settings.
            flags_.configured = true;
        }
        changed(true);
    }
    return std::nullopt;
}

// The order of the flags differs from that of the USB bits: a configured box with only the
// exchange on answers "Ia10001#".
std::string TBoxSimulator::bt_config_reply() const {
    TBoxFlags f = flags();
    auto flag = [](bool on) { return on ? '1' : '0'; };
    return std::string{
        'I', 'a', flag(f.configured), '0', flag(f.ra_enc_ccw), flag(f.de_enc_ccw), flag(f.enc_swap), '#'};
}

// Both numbers are padded to ten digits, so the text always has 25 characters: counts 0 and 10240
// give "RA0000000000 DE0000010240".
std::string TBoxSimulator::bt_position_reply() const {
    auto [first, second] = reported_counts();
    char text[40];
    std::snprintf(text, sizeof text, "RA%010d DE%010d", first, second);
    return text;
}

// Takes complete requests off the front of pending and joins their answers in order. A request cut
// off by the end of the data stays in pending, so the caller must keep that string between reads
// and append to it.
std::string TBoxSimulator::handle_bt_input(std::string& pending) {
    std::string replies;
    while (!pending.empty()) {
        if (starts_with(pending, BT_CONFIG_QUERY)) {
            ++config_queries_;
            replies += bt_config_reply();
            pending.erase(0, std::char_traits<char>::length(BT_CONFIG_QUERY));
        } else if (starts_with(pending, BT_POSITION_REQUEST)) {
            ++position_requests_;
            replies += bt_position_reply();
            pending.erase(0, std::char_traits<char>::length(BT_POSITION_REQUEST));
        } else if (begins_request(pending, BT_CONFIG_QUERY) || begins_request(pending, BT_POSITION_REQUEST)) {
            break; // the rest of the request is still on its way
        } else {
            // Neither request can start at this byte; dropping one at a time finds a request that
            // follows rubbish.
            pending.erase(0, 1);
        }
    }
    return replies;
}

// ---- Transports ---------------------------------------------------------------------

void TBoxSimulator::attach_usb(hid::FakeBackend& backend, const std::string& path, uint16_t vendor_id,
                               uint16_t product_id) {
    hid::FakeBackend::Device device;
    device.info = {path, vendor_id, product_id, 0x0100, "Nebrulo", "Encoder box simulator", "SIM0001"};
    {
        std::lock_guard lock(threads_mutex_);
        usb_backend_ = &backend;
        usb_path_ = path;
        usb_device_ = device;
        last_sent_ = {-1, -1};
    }
    // Set before the device is plugged in, so that the first write to it finds a handler. The
    // handler keeps a bare pointer to this object, which is why stop() removes it.
    backend.set_write_handler(path, [this, &backend, path](const std::vector<uint8_t>& transfer) {
        std::optional<THidReport> answer = handle_usb_output(transfer.data(), transfer.size());
        if (answer && plugged_) backend.inject(path, 0, *answer);
        return static_cast<int>(transfer.size());
    });
    if (plugged_) backend.plug(device);
    changed(true);
}

void TBoxSimulator::unplug() {
    // The exchange lets just one of several calls do the work; a second unplug returns at once.
    if (!plugged_.exchange(false)) return;
    hid::FakeBackend* backend;
    std::string path;
    {
        std::lock_guard lock(threads_mutex_);
        backend = usb_backend_;
        path = usb_path_;
    }
    if (backend) backend->unplug(path);
    // plugged_ is already false here, and serve_stream tests it under the lock this call takes. A
    // stream being added is thus either in the list and shut down, or refused.
    close_streams();
    changed();
}

void TBoxSimulator::plug() {
    if (plugged_.exchange(true)) return;
    hid::FakeBackend* backend;
    hid::FakeBackend::Device device;
    {
        std::lock_guard lock(threads_mutex_);
        backend = usb_backend_;
        device = usb_device_;
    }
    if (backend) backend->plug(device);
    // A program that finds the device again gets a position even if the counts are those sent
    // before.
    changed(true);
}

bool TBoxSimulator::plugged() const {
    return plugged_;
}

void TBoxSimulator::close_streams() {
    // Shutting the streams down ends their server threads (each closes its own
    // descriptor); the program sees its link hang up.
    std::lock_guard lock(threads_mutex_);
    for (int fd : stream_fds_)
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TBoxSimulator::send_position_if_due() {
    if (!plugged_) return;
    hid::FakeBackend* backend;
    std::string path;
    std::pair<int32_t, int32_t> counts = reported_counts();
    {
        std::lock_guard lock(threads_mutex_);
        backend = usb_backend_;
        // Without attach_usb there is no one to send to: over a stream, positions go out only as
        // answers to requests.
        if (!backend) return;
        if (counts == last_sent_) return;
        path = usb_path_;
        last_sent_ = counts;
    }
    // Called with threads_mutex_ released, since the write handler needs that lock too, through
    // changed().
    backend->inject(path, 0, usb_position_report());
}

void TBoxSimulator::ticker() {
    auto last = std::chrono::steady_clock::now();
    std::unique_lock lock(threads_mutex_);
    while (!stopping_) {
        // Still and unasked, the thread sleeps until something changes.
        if (drifting_)
            wake_.wait_for(lock, std::chrono::milliseconds(TICK_MS), [this] { return stopping_; });
        else
            wake_.wait(lock, [this] { return stopping_ || wake_pending_ || drifting_; });
        if (stopping_) break;
        wake_pending_ = false;
        // Released for the work below: send_position_if_due takes this lock itself.
        lock.unlock();
        auto now = std::chrono::steady_clock::now();
        if (clock_drift_) advance(std::chrono::duration<double>(now - last).count());
        last = now;
        send_position_if_due();
        lock.lock();
    }
}

// Runs in a thread of its own for each stream and owns the descriptor until it ends. Requests may
// arrive in pieces of any size; pending carries the unfinished part over to the next read.
void TBoxSimulator::serve(int fd) {
    std::string pending;
    for (;;) {
        {
            std::lock_guard lock(threads_mutex_);
            if (stopping_) break;
        }
        pollfd p{fd, POLLIN, 0};
        // No timeout: stop() and unplug() shut the stream down, which ends the wait.
        int ready = ::poll(&p, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        char buffer[512];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the program closed the link
        pending.append(buffer, static_cast<size_t>(n));
        std::string replies = handle_bt_input(pending);
        size_t sent = 0;
        while (sent < replies.size()) {
            // MSG_NOSIGNAL turns a write to a closed link into an error; without it the signal
            // could end the whole program. A send may take only part of the data, hence the loop.
            ssize_t w = ::send(fd, replies.data() + sent, replies.size() - sent, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            sent += static_cast<size_t>(w);
        }
    }
    std::lock_guard lock(threads_mutex_);
    for (int& own : stream_fds_)
        if (own == fd) {
            ::close(fd);
            // The system may give a closed number to another descriptor, so the entry is cleared
            // under the same lock; otherwise close_streams or stop could shut down or close a
            // stranger's.
            own = -1;
        }
}

// Takes over fd in every case: it is closed here when the box is stopping or unplugged, otherwise
// by serve or stop.
void TBoxSimulator::serve_stream(int fd) {
    std::lock_guard lock(threads_mutex_);
    if (stopping_ || !plugged_) {
        ::close(fd);
        return;
    }
    // Listed before the thread starts, so that stop() and unplug() can always end its wait.
    stream_fds_.push_back(fd);
    servers_.emplace_back([this, fd] { serve(fd); });
}

int TBoxSimulator::connect_stream() {
    if (!plugged_) throw EBtLinkError("The simulated box is unplugged");
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw EBtLinkError("The simulator cannot make a socket pair");
    // If the box is unplugged in between, this end is closed there, and the caller's end sees the
    // link hang up.
    serve_stream(fds[1]);
    return fds[0];
}

// The link holds a bare pointer to this simulator, which must therefore outlive every connect made
// through it.
std::shared_ptr<TBtLink> TBoxSimulator::bluetooth_link() {
    return std::make_shared<TBtLink>([this] { return connect_stream(); });
}

// May be called again, as the destructor does after an earlier stop: by then the ticker is joined,
// the list of servers is empty and the backend is forgotten.
void TBoxSimulator::stop() {
    std::vector<std::thread> servers;
    hid::FakeBackend* backend;
    std::string path;
    {
        std::lock_guard lock(threads_mutex_);
        // serve_stream tests stopping_ under this same lock, so no thread can join servers_ after
        // the swap below.
        stopping_ = true;
        servers.swap(servers_);
        // Wakes the server threads from their wait for the program's bytes.
        for (int fd : stream_fds_)
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        backend = usb_backend_;
        path = usb_path_;
        usb_backend_ = nullptr;
    }
    wake_.notify_all();
    // Joined without the lock, because the ticker and the server threads need it to finish.
    if (ticker_.joinable()) ticker_.join();
    for (std::thread& t : servers)
        t.join();
    if (backend) backend->set_write_handler(path, nullptr);
    std::lock_guard lock(threads_mutex_);
    for (int fd : stream_fds_)
        if (fd >= 0) ::close(fd);
    stream_fds_.clear();
}

// ---- The program's simulator ---------------------------------------------------------

namespace {

std::mutex program_mutex;
std::shared_ptr<TBasicFaces> program_faces; // a Basic Encoder box's faces, under program_mutex
std::shared_ptr<TBoxSimulator> program_simulator;
// Becomes null by itself when the window is deleted elsewhere, so stop_simulator does not delete
// it twice.
QPointer<QObject> simulator_window_object;

// CreateClientSocket goes by this address and not by the name, which comes from a parameter.
constexpr const char* SIMULATED_BOX_ADDRESS = "00:00:00:00:00:01";

// The Bluetooth component of the simulated machine: a paired headset and the box.
// The box takes the name the "Bluetooth" parameter has when the device window
// creates the component, and keeps it when the user picks another device.
class TSimulatedBluetooth : public TBluetooth {
  public:
    TSimulatedBluetooth() : box_name_(Get_param("Bluetooth")) {}
    void SetEnabled(bool) override {}
    std::vector<TBtDevice> PairedDevices() override {
        return {{"Headset", "00:00:00:00:00:02"}, {box_name_, SIMULATED_BOX_ADDRESS}};
    }
    std::shared_ptr<TBtLink> CreateClientSocket(const TBtDevice& device, const std::string&, bool) override {
        if (device.Address != SIMULATED_BOX_ADDRESS)
            return std::make_shared<TBtLink>(
                []() -> int { throw EBtLinkError("The device does not answer"); });
        // The simulator is looked up at each connect: a replaced one serves the
        // new connections.
        return std::make_shared<TBtLink>([] {
            std::shared_ptr<TBoxSimulator> simulator = current_simulator();
            if (!simulator) throw EBtLinkError("The simulated box is off");
            return simulator->connect_stream();
        });
    }

  private:
    const std::string box_name_;
};

// Lives until the program ends: HID components may use it to the last moment.
hid::FakeBackend& simulated_usb() {
    static hid::FakeBackend* backend = new hid::FakeBackend();
    return *backend;
}

// Every simulator attaches at this same path on the one shared backend, so at most one may be
// attached at a time.
constexpr const char* SIMULATED_USB_PATH = "/dev/hidraw-simulated-box";

// Ids outside 1 to 65535 give the fallback; cut to 16 bits, 0x10000 would become 0.
uint16_t id_or(const char* parameter, uint16_t fallback) {
    int32_t id = Get_iparam(parameter);
    return id > 0 && id <= 0xFFFF ? static_cast<uint16_t>(id) : fallback;
}

// Guarded by program_mutex and copied by start_simulator, so a change takes effect at the next
// start.
TSimulatorOptions next_options;
// The program's control port, created on first use. Its own lock: the server's
// thread looks the simulator up under program_mutex while it is being stopped.
std::mutex control_mutex;
TSimControlServer* control_server = nullptr;

} // namespace

// The caller's share keeps the box alive until it is done, even when the simulator is stopped or
// replaced meanwhile.
std::shared_ptr<TBoxSimulator> current_simulator() {
    std::lock_guard lock(program_mutex);
    return program_simulator;
}

void set_simulator_window(QObject* window) {
    simulator_window_object = window;
}

QObject* simulator_window() {
    return simulator_window_object.data();
}

// The pointer does not keep the box alive; code that may run during a stop or restart needs
// current_simulator() instead.
TBoxSimulator* simulator() {
    return current_simulator().get();
}

void set_simulator_options(const TSimulatorOptions& options) {
    std::lock_guard lock(program_mutex);
    next_options = options;
}

int simulator_control_port() {
    std::lock_guard lock(control_mutex);
    return control_server ? control_server->port() : 0;
}

void start_simulator(SimulatorMode mode) {
    auto created = std::make_shared<TBoxSimulator>(Get_iparam("RA_resolution"));
    // Done before the box is published or attached, so the first position read is this one: (0,
    // 10240) at 14 bits. The new mount has no faults, so the direction is within reach.
    created->point({180.0, 45.0}); // due south, 45 degrees up
    TSimulatorOptions options;
    std::shared_ptr<TBoxSimulator> previous;
    {
        std::lock_guard lock(program_mutex);
        options = next_options;
        // Old and new change places under one lock, so other threads find one or the other, not a
        // gap.
        previous = std::move(program_simulator);
        program_simulator = created;
    }
    created->set_drift(options.drift);
    // Must come before attach_usb: stop() clears the write handler at the shared path, which would
    // otherwise be the new box's.
    if (previous) previous->stop();
    if (options.control_port > 0) {
        std::lock_guard lock(control_mutex);
        if (!control_server) control_server = new TSimControlServer();
        // A port that cannot be opened is only reported; the simulator starts all the same.
        std::string error;
        if (!control_server->start(current_simulator, options.control_port, error))
            std::cerr << "nebrulo: the simulator's control port is off: " << error << std::endl;
    }
    if (mode == SimulatorMode::usb) {
        hid::FakeBackend& backend = simulated_usb();
        hid::set_backend(&backend);
        created->attach_usb(backend, SIMULATED_USB_PATH, id_or("USB_Vendor_ID", 0x04D8),
                            id_or("USB_Device_ID", 0x003F));
    } else if (mode == SimulatorMode::bluetooth) {
        set_bluetooth_factory([] { return std::make_unique<TSimulatedBluetooth>(); });
    } else {
        // A Basic Encoder box: the program reads it on a face of its own; outside clients
        // ask the control port for theirs.
        auto faces = std::make_shared<TBasicFaces>(created);
        std::string error;
        TBoxChoice choice;
        choice.basic = true;
        if (mode == SimulatorMode::basic_serial) {
            choice.kind = BoxKind::basic_serial;
            choice.device = faces->open_pty(error);
            // The box keeps no hold on its faces (they hold the box): both go at the stop.
            created->set_face_opener([weak = std::weak_ptr<TBasicFaces>(faces)]() -> std::string {
                const std::shared_ptr<TBasicFaces> opened = weak.lock();
                if (!opened) return "";
                std::string reason;
                // Each call opens a further pty and returns its path, while the TCP opener below
                // repeats the one port already listened on.
                const std::string path = opened->open_pty(reason);
                return path.empty() ? "" : "pty " + path;
            });
        } else {
            choice.kind = BoxKind::basic_tcp;
            const int port = faces->listen_tcp(0, error);
            if (port > 0) choice.address = "127.0.0.1:" + std::to_string(port);
            created->set_face_opener([port] { return port > 0 ? "tcp " + std::to_string(port) : ""; });
        }
        if (!error.empty()) std::cerr << "nebrulo: the simulated Basic Encoder box has no face: " << error << std::endl;
        set_box_choice_override(choice);
        std::lock_guard lock(program_mutex);
        program_faces = std::move(faces);
    }
}

// The simulator is taken out first, so new lookups find none, while previous keeps the box alive
// for the window, the control server and the faces until they are gone. The box itself stops last.
void stop_simulator() {
    std::shared_ptr<TBoxSimulator> previous;
    {
        std::lock_guard lock(program_mutex);
        previous = std::move(program_simulator);
    }
    if (simulator_window_object) delete simulator_window_object.data();
    {
        std::lock_guard lock(control_mutex);
        if (control_server) control_server->stop();
    }
    set_bluetooth_factory(nullptr);
    std::shared_ptr<TBasicFaces> faces;
    {
        std::lock_guard lock(program_mutex);
        // Moved out so that the stop below runs without program_mutex, and lookups need not wait
        // for it.
        faces = std::move(program_faces);
    }
    if (faces) faces->stop();
    if (previous) previous->stop();
}

} // namespace hardware
