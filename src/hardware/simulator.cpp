// The box simulator and its window.

#include "hardware/simulator.h"

#include "astro/convert.h"
#include "config/params.h"
#include "hardware/bluez.h"
#include "hardware/hid_backend_fake.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hardware {

namespace {

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// True when text is a proper beginning of the request (more bytes may complete it).
bool begins_request(const std::string& text, const char* request) {
    size_t length = std::char_traits<char>::length(request);
    return text.size() < length && std::string(request, text.size()) == text;
}

// A count folded into one turn, [0, turn): a negative count that rounds up to a whole
// turn comes out as 0, not as `turn`.
double wrap(double count, int32_t turn) {
    return checkbound(count, 0, turn);
}

constexpr int TICK_MS = 20;         // drift and USB report pacing
constexpr int USB_REFRESH_MS = 500; // a position report at least this often
constexpr int SERVE_POLL_MS = 50;   // a server thread notices stop() within this

} // namespace

std::optional<SimulatorMode> parse_simulator_mode(const std::string& text) {
    if (text == "usb") return SimulatorMode::usb;
    if (text == "bluetooth") return SimulatorMode::bluetooth;
    return std::nullopt;
}

TBoxSimulator::TBoxSimulator(int resolution_bits)
    : counts_per_turn_(resolution_bits >= 1 && resolution_bits <= 24 ? int32_t{1} << resolution_bits
                                                                     : int32_t{1} << 14) {
    ticker_ = std::thread([this] { ticker(); });
}

TBoxSimulator::~TBoxSimulator() {
    stop();
}

int32_t TBoxSimulator::axis(int index) const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(std::floor(axes_[index & 1]));
}

void TBoxSimulator::set_axis(int index, int32_t count) {
    std::lock_guard lock(mutex_);
    axes_[index & 1] = wrap(count, counts_per_turn_);
}

void TBoxSimulator::turn_axis(int index, int32_t counts) {
    std::lock_guard lock(mutex_);
    axes_[index & 1] = wrap(axes_[index & 1] + counts, counts_per_turn_);
}

void TBoxSimulator::set_drift(bool on) {
    std::lock_guard lock(mutex_);
    drift_ = on;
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

void TBoxSimulator::advance(double seconds) {
    std::lock_guard lock(mutex_);
    if (!drift_) return;
    for (int i = 0; i < 2; ++i)
        axes_[i] = wrap(axes_[i] + drift_rate_[i] * seconds, counts_per_turn_);
}

TBoxFlags TBoxSimulator::flags() const {
    std::lock_guard lock(mutex_);
    return flags_;
}

void TBoxSimulator::set_flags(const TBoxFlags& flags) {
    std::lock_guard lock(mutex_);
    flags_ = flags;
}

std::pair<int32_t, int32_t> TBoxSimulator::reported_counts() const {
    std::lock_guard lock(mutex_);
    int32_t first = static_cast<int32_t>(std::floor(axes_[0]));
    int32_t second = static_cast<int32_t>(std::floor(axes_[1]));
    if (flags_.enc_swap) std::swap(first, second);
    if (flags_.ra_enc_ccw) first = (counts_per_turn_ - first) % counts_per_turn_;
    if (flags_.de_enc_ccw) second = (counts_per_turn_ - second) % counts_per_turn_;
    return {first, second};
}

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
        return usb_config_report();
    }
    if (d[7] == USB_DIRECTION_END) {
        ++direction_commands_;
        std::lock_guard lock(mutex_);
        // The command only switches settings on.
        if (d[1] & 1) flags_.enc_swap = true;
        if (d[1] & 2) flags_.ra_enc_ccw = true;
        if (d[1] & 4) flags_.de_enc_ccw = true;
        flags_.configured = true;
    }
    return std::nullopt;
}

std::string TBoxSimulator::bt_config_reply() const {
    TBoxFlags f = flags();
    auto flag = [](bool on) { return on ? '1' : '0'; };
    return std::string{
        'I', 'a', flag(f.configured), '0', flag(f.ra_enc_ccw), flag(f.de_enc_ccw), flag(f.enc_swap), '#'};
}

std::string TBoxSimulator::bt_position_reply() const {
    auto [first, second] = reported_counts();
    char text[40];
    std::snprintf(text, sizeof text, "RA%010d DE%010d", first, second);
    return text;
}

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
            pending.erase(0, 1);
        }
    }
    return replies;
}

// ---- Transports ---------------------------------------------------------------------

void TBoxSimulator::attach_usb(hid::FakeBackend& backend, const std::string& path, uint16_t vendor_id,
                               uint16_t product_id) {
    {
        std::lock_guard lock(threads_mutex_);
        usb_backend_ = &backend;
        usb_path_ = path;
        last_sent_ = {-1, -1};
    }
    hid::FakeBackend::Device device;
    device.info.path = path;
    device.info.vendor_id = vendor_id;
    device.info.product_id = product_id;
    device.info.version_number = 0x0100;
    device.info.manufacturer = "Nebrulo";
    device.info.product = "Encoder box simulator";
    device.info.serial_number = "SIM0001";
    backend.set_write_handler(path, [this, &backend, path](const std::vector<uint8_t>& transfer) {
        if (std::optional<THidReport> answer = handle_usb_output(transfer.data(), transfer.size()))
            backend.inject(path, 0, *answer);
        return static_cast<int>(transfer.size());
    });
    backend.plug(device);
}

void TBoxSimulator::send_position_if_due() {
    hid::FakeBackend* backend;
    std::string path;
    std::pair<int32_t, int32_t> counts = reported_counts();
    int64_t now = now_ms();
    {
        std::lock_guard lock(threads_mutex_);
        backend = usb_backend_;
        if (!backend) return;
        if (counts == last_sent_ && now - last_sent_ms_ < USB_REFRESH_MS) return;
        path = usb_path_;
        last_sent_ = counts;
        last_sent_ms_ = now;
    }
    backend->inject(path, 0, usb_position_report());
}

void TBoxSimulator::ticker() {
    auto last = std::chrono::steady_clock::now();
    std::unique_lock lock(threads_mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::milliseconds(TICK_MS));
        if (stopping_) break;
        lock.unlock();
        auto now = std::chrono::steady_clock::now();
        advance(std::chrono::duration<double>(now - last).count());
        last = now;
        send_position_if_due();
        lock.lock();
    }
}

void TBoxSimulator::serve(int fd) {
    std::string pending;
    for (;;) {
        {
            std::lock_guard lock(threads_mutex_);
            if (stopping_) break;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, SERVE_POLL_MS);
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
            own = -1;
        }
}

void TBoxSimulator::serve_stream(int fd) {
    std::lock_guard lock(threads_mutex_);
    if (stopping_) {
        ::close(fd);
        return;
    }
    stream_fds_.push_back(fd);
    servers_.emplace_back([this, fd] { serve(fd); });
}

int TBoxSimulator::connect_stream() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw EBtLinkError("The simulator cannot make a socket pair");
    serve_stream(fds[1]);
    return fds[0];
}

std::shared_ptr<TBtLink> TBoxSimulator::bluetooth_link() {
    return std::make_shared<TBtLink>([this] { return connect_stream(); });
}

void TBoxSimulator::stop() {
    std::vector<std::thread> servers;
    hid::FakeBackend* backend;
    std::string path;
    {
        std::lock_guard lock(threads_mutex_);
        stopping_ = true;
        servers.swap(servers_);
        backend = usb_backend_;
        path = usb_path_;
        usb_backend_ = nullptr;
    }
    wake_.notify_all();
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
std::shared_ptr<TBoxSimulator> program_simulator;
QPointer<QWidget> simulator_window;

std::shared_ptr<TBoxSimulator> current_simulator() {
    std::lock_guard lock(program_mutex);
    return program_simulator;
}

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

constexpr const char* SIMULATED_USB_PATH = "/dev/hidraw-simulated-box";

uint16_t id_or(const char* parameter, uint16_t fallback) {
    int32_t id = Get_iparam(parameter);
    return id > 0 && id <= 0xFFFF ? static_cast<uint16_t>(id) : fallback;
}

// The window: one slider per axis (turning one stops the drift) and the drift switch.
class TSimulatorWindow : public QWidget {
  public:
    explicit TSimulatorWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
        setObjectName("Simulator_view");
        setWindowTitle("Encoder box simulator");
        auto* grid = new QGridLayout(this);
        const char* names[2] = {"First axis (azimuth)", "Second axis (altitude)"};
        std::shared_ptr<TBoxSimulator> simulator = current_simulator();
        int32_t turn = simulator ? simulator->counts_per_turn() : 16384;
        for (int i = 0; i < 2; ++i) {
            grid->addWidget(new QLabel(names[i], this), i, 0);
            sliders_[i] = new QSlider(Qt::Horizontal, this);
            sliders_[i]->setObjectName(i == 0 ? "S_first" : "S_second");
            sliders_[i]->setRange(0, turn - 1);
            sliders_[i]->setPageStep(std::max(1, turn / 360)); // about a degree
            sliders_[i]->setMinimumWidth(240);
            grid->addWidget(sliders_[i], i, 1);
            values_[i] = new QLabel(this);
            values_[i]->setMinimumWidth(60);
            grid->addWidget(values_[i], i, 2);
            // valueChanged is blocked while refresh() moves the slider, so it
            // comes only from the user.
            connect(sliders_[i], &QSlider::valueChanged, this,
                    [this, i](int value) { take_slider(i, value); });
        }
        drift_ = new QCheckBox("Drift", this);
        drift_->setObjectName("C_drift");
        grid->addWidget(drift_, 2, 0, 1, 3);
        connect(drift_, &QCheckBox::toggled, this, [](bool on) {
            if (std::shared_ptr<TBoxSimulator> s = current_simulator()) s->set_drift(on);
        });
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { refresh(); });
        timer->start(100);
        refresh();
    }

    void refresh() {
        std::shared_ptr<TBoxSimulator> simulator = current_simulator();
        if (!simulator) return;
        for (int i = 0; i < 2; ++i) {
            if (!sliders_[i]->isSliderDown()) {
                QSignalBlocker block(sliders_[i]);
                sliders_[i]->setValue(simulator->axis(i));
            }
            values_[i]->setText(QString::number(simulator->axis(i)));
        }
        QSignalBlocker block(drift_);
        drift_->setChecked(simulator->drift());
    }

  private:
    void take_slider(int i, int value) {
        std::shared_ptr<TBoxSimulator> simulator = current_simulator();
        if (!simulator) return;
        simulator->set_drift(false);
        simulator->set_axis(i, value);
        refresh();
    }

    QSlider* sliders_[2] = {nullptr, nullptr};
    QLabel* values_[2] = {nullptr, nullptr};
    QCheckBox* drift_ = nullptr;
};

} // namespace

TBoxSimulator* simulator() {
    return current_simulator().get();
}

void start_simulator(SimulatorMode mode) {
    auto created = std::make_shared<TBoxSimulator>(Get_iparam("RA_resolution"));
    int32_t turn = created->counts_per_turn();
    created->set_axis(0, turn / 2);
    created->set_axis(1, turn * 5 / 8); // 45 degrees above the default altitude zero
    created->set_drift(true);
    std::shared_ptr<TBoxSimulator> previous;
    {
        std::lock_guard lock(program_mutex);
        previous = std::move(program_simulator);
        program_simulator = created;
    }
    if (previous) previous->stop();
    if (mode == SimulatorMode::usb) {
        hid::FakeBackend& backend = simulated_usb();
        hid::set_backend(&backend);
        created->attach_usb(backend, SIMULATED_USB_PATH, id_or("USB_Vendor_ID", 0x04D8),
                            id_or("USB_Device_ID", 0x003F));
    } else {
        set_bluetooth_factory([] { return std::make_unique<TSimulatedBluetooth>(); });
    }
}

void show_simulator_window(QWidget* parent) {
    if (!current_simulator()) return;
    if (!simulator_window) simulator_window = new TSimulatorWindow(parent);
    simulator_window->show();
    simulator_window->raise();
}

void stop_simulator() {
    std::shared_ptr<TBoxSimulator> previous;
    {
        std::lock_guard lock(program_mutex);
        previous = std::move(program_simulator);
    }
    if (simulator_window) delete simulator_window.data();
    set_bluetooth_factory(nullptr);
    if (previous) previous->stop();
}

} // namespace hardware
