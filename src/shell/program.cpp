#include "shell/program.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <unistd.h>

#include "config/params.h"
#include "config/params_edit.h"
#include "config/system_init.h"
#include "engine/control.h"
#include "engine/control_window.h"
#include "engine/aligning.h"
#include "engine/clients.h"
#include "engine/target.h"
#include "hardware/Setup_view.h"
#include "hardware/hal.h"
#include "hardware/simulator.h"
#include "link/IPConnect.h"
#include "nebrulo_version.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "shell/headless.h"
#include "shell/main_view.h"
#include "shell/program_parts.h"

namespace program {

// ---- Command line -------------------------------------------------------------

TProgramOptions parse_options(const std::vector<std::string>& arguments) {
    TProgramOptions o;
    if (!arguments.empty()) o.rest.push_back(arguments[0]);
    auto set_mode = [&](const std::string& mode) {
        if (mode == "usb")
            o.simulate = SimulateMode::usb;
        else if (mode == "bluetooth")
            o.simulate = SimulateMode::bluetooth;
        else
            o.error = "--simulate takes usb or bluetooth, not \"" + mode + "\"";
    };
    for (size_t i = 1; i < arguments.size() && o.error.empty(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--headless")
            o.headless = true;
        else if (a == "--json")
            o.json = true;
        else if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--version")
            o.version = true;
        else if (a == "--sim-drift")
            o.sim_drift = true;
        else if (a == "--night")
            o.night = true;
        else if (a.rfind("--sim-control=", 0) == 0) {
            const std::string port = a.substr(14);
            const bool digits = !port.empty() && port.size() <= 5 &&
                                port.find_first_not_of("0123456789") == std::string::npos;
            o.sim_control_port = digits ? std::stoi(port) : 0;
            if (o.sim_control_port < 1 || o.sim_control_port > 65535)
                o.error = "--sim-control takes a port from 1 to 65535, not \"" + port + "\"";
        } else if (a.rfind("--simulate=", 0) == 0)
            set_mode(a.substr(11));
        else if (a == "--simulate") {
            if (i + 1 < arguments.size())
                set_mode(arguments[++i]);
            else
                o.error = "--simulate takes usb or bluetooth";
        } else if (a.rfind("--", 0) == 0)
            o.error = "unknown option \"" + a + "\"";
        else
            o.rest.push_back(a); // -i<path>, /i<path>, -d<folder>, /d<folder>
    }
    if (o.error.empty() && o.simulate == SimulateMode::none && (o.sim_drift || o.sim_control_port != 0))
        o.error = "--sim-drift and --sim-control steer the simulated box: add --simulate=usb or --simulate=bluetooth";
    return o;
}

std::string usage_text() {
    return "Usage: nebrulo [options]\n"
           "Turns the encoder box of a push-to telescope mount into right ascension and\n"
           "declination and serves them to Stellarium over TCP.\n"
           "\n"
           "  --headless                 run without windows, writing the position and\n"
           "                             events to standard output; SIGINT or SIGTERM ends it\n"
           "  --json                     with --headless: events as one JSON object a line\n"
           "  --night                    the red night-vision theme for every window\n"
           "  --simulate=usb|bluetooth   use a simulated encoder box instead of a real one\n"
           "  --sim-drift                with --simulate: the simulated axes turn slowly\n"
           "  --sim-control=PORT         with --simulate: steer the simulator with text\n"
           "                             commands on 127.0.0.1 port PORT\n"
           "  -i<path>, /i<path>         configuration folder (ending in /) or file\n"
           "  -d<folder>, /d<folder>     folder in which the documents folder is made\n"
           "  --version                  print the version and end\n"
           "  --help                     print this text and end\n";
}

// ---- Shared start-up and shutdown ----------------------------------------------

void record_command_line(const std::vector<std::string>& rest) {
    std::vector<const char*> argv;
    for (const std::string& a : rest)
        argv.push_back(a.c_str());
    set_command_line(static_cast<int>(argv.size()), argv.data());
}

bool take_instance_lock(const std::string& config_file) {
    // A folder we cannot write to gives no lock, and no harm.
    static bool held = false;
    if (held) return true;
    const platform::FileLock lock = platform::lock_file_for_process(config_file + ".lock");
    held = lock == platform::FileLock::Held;
    return lock != platform::FileLock::Busy;
}

void system_start(SimulateMode simulate) {
    // Where the configuration is, before anything reads or writes it.
    init_param();
    get_conf();
    if (!take_instance_lock(config_file_path()))
        throw EAlreadyRunning("Nebrulo is already running with the configuration " + config_file_path() +
                              "; this copy ends without touching it.");
    try {
        ::init();
    } catch (const EStellariumSetupError& e) {
        // Everything but the Stellarium entry is in place: the program can run.
        platform::message_box(std::string("Stellarium could not be set up: ") + e.what(), "Nebrulo");
    }
    if (simulate == SimulateMode::usb) hardware::start_simulator(hardware::SimulatorMode::usb);
    if (simulate == SimulateMode::bluetooth) hardware::start_simulator(hardware::SimulatorMode::bluetooth);
}

void drain_posted_messages(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

TDeviceWindow::TDeviceWindow(bool with_window) {
    if (with_window)
        window = std::make_unique<Tdev_int>();
    else
        connection = std::make_unique<TDevConnection>();
}

TDeviceWindow::~TDeviceWindow() = default;

void TDeviceWindow::show() {
    if (window) window->show();
}

void TDeviceWindow::hide() {
    if (window) window->hide();
}

bool TDeviceWindow::must_choose_bluetooth() const {
    if (!window || window->connection == nullptr) return false;
    return USB_dev == 0 && get_FreeGo2() == nullptr && window->connection->paired_count() > 0;
}

void TDeviceWindow::init() {
    if (window)
        window->init();
    else
        connection->init();
}

control::TStartSteps engine_steps(TEngine& engine, TDeviceWindow& device, bool hide_device) {
    control::TStartSteps steps;
    steps.create_server = [&engine](const std::string& port_text) -> TPositionServer* {
        engine.server = std::make_unique<TTelescopeServer>(port_text);
        TTCP_Server& server = engine.server->server();
        server.set_block_handler(clients::stellarium_block);
        server.host_from_parameter(TProtocol::lx200, clients::make_lx200_session);
        server.host_from_parameter(TProtocol::encoder, clients::make_encoder_session);
        return engine.server.get();
    };
    steps.device_init = [&device] { device.init(); };
    steps.bluetooth_link_exists = [] { return get_FreeGo2() != nullptr; };
    if (hide_device) steps.hide_device_window = [&device] { device.hide(); };
    return steps;
}

TServerReport TEngine::server_report() const {
    TServerReport r;
    if (!server) return r;
    const TServerStatus status = server->server().server_status(TProtocol::stellarium);
    r.port = status.port;
    if (status.listening)
        r.state = TServerReport::listening;
    else if (!status.error.empty())
        r.state = TServerReport::failed;
    r.error = status.error;
    return r;
}

TClientCounts TEngine::client_counts() const {
    return server ? server->server().client_counts() : TClientCounts{};
}

int32_t TEngine::server_state() const {
    if (!server) return -1;
    switch (server->server().state()) {
    case TTCP_Server::State::Starting:
        return -1;
    case TTCP_Server::State::Listening:
        return server->server().listening_port();
    default:
        return -2;
    }
}

void TEngine::stop() {
    // The control window normally got WM_CLOSE_MESSAGE already; stopping again
    // does nothing. The loop and the Sun tracker are joined before the server and
    // the windows they post to go.
    drain_posted_messages();
    control::ctrl_close();
    drain_posted_messages(); // disconnect notices of the server's clients
    control::state().IPServer = nullptr;
    ctrl.reset();
    server.reset();
    stop_BTcheck();
}

void stop_simulator_if_running() { hardware::stop_simulator(); }

TGpsPoll::TGpsPoll(std::function<void(const std::string&)> tell, std::function<void()> pending) {
    if (!Get_bparam("GPS")) return;
    TGpsClient::Options options;
    options.port = Get_param("GPSD_Port").empty() ? std::string("2947") : Get_param("GPSD_Port");
    client_ = std::make_unique<TGpsClient>(options);
    TGpsClient* client = client_.get();
    watch_ = std::make_unique<gps_site::TGpsWatch>([client] { return client->reading(); },
                                                   [client] { return client->take_state_change(); });
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, [this, tell, pending] {
        const bool was_pending = watch_->site_pending();
        for (const std::string& text : watch_->tick())
            tell(text);
        if (watch_->site_pending() && !was_pending && pending) pending();
    });
    timer_.start();
}

TGpsPoll::~TGpsPoll() = default;

// ---- Termination signals ---------------------------------------------------------

namespace {
int termination_pipe[2] = {-1, -1};

void on_termination_signal(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; the user-interface thread reads the pipe.
    [[maybe_unused]] ssize_t written = ::write(termination_pipe[1], &byte, 1);
}
} // namespace

TTerminationWatch::TTerminationWatch(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
    if (termination_pipe[0] < 0) {
        if (::pipe(termination_pipe) != 0) return;
        for (int fd : termination_pipe)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(termination_pipe[1], F_SETFL, O_NONBLOCK);
    }
    notifier_ = std::make_unique<QSocketNotifier>(termination_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        [[maybe_unused]] ssize_t n = ::read(termination_pipe[0], buffer, sizeof buffer);
        if (!fired_) {
            fired_ = true;
            on_signal_();
        }
    });
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

TTerminationWatch::~TTerminationWatch() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

// ---- Desktop mode ----------------------------------------------------------------

namespace {

// Message boxes on the user-interface thread; from another thread the request is
// posted there and the caller goes on.
void install_desktop_message_boxes() {
    platform::set_message_box_handler(
        [](const std::string& text, const std::string& caption, platform::Buttons) {
            const QString t = QString::fromStdString(text), c = QString::fromStdString(caption);
            auto show = [t, c] { QMessageBox::warning(nullptr, c, t); };
            if (QThread::currentThread() == qApp->thread())
                show();
            else
                QMetaObject::invokeMethod(qApp, show, Qt::QueuedConnection);
        });
}

// Ends the event loop once the main window has really closed (its close handler
// may keep it open).
class TCloseWatch : public QObject {
  public:
    explicit TCloseWatch(QWidget* window) : window_(window) { window->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Close)
            QTimer::singleShot(0, qApp, [w = window_] {
                if (!w->isVisible()) QCoreApplication::exit(0);
            });
        return false;
    }

  private:
    QWidget* window_;
};

const char* const NO_DISPLAY_TEXT =
    "nebrulo: there is no display to show the windows on (DISPLAY and WAYLAND_DISPLAY are not set, "
    "or the display cannot be reached).\n"
    "On a computer without a screen, run \"nebrulo --headless\" (add --json for events a script can read).\n";

// True when the windows would have nowhere to go: an on-screen platform without a
// display to connect to.
bool no_display() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool on_screen = platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
    return on_screen && qgetenv("DISPLAY").isEmpty() && qgetenv("WAYLAND_DISPLAY").isEmpty();
}

QtMessageHandler previous_qt_handler = nullptr;

// Qt ends the process with an abort when it cannot reach the display; say what to do
// instead and end with status 1.
void qt_messages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg &&
        (text.contains("could not connect to display") || text.contains("platform plugin"))) {
        std::fputs(NO_DISPLAY_TEXT, stderr);
        std::fflush(stderr);
        ::_exit(1);
    }
    if (previous_qt_handler) previous_qt_handler(type, context, text);
}

// When the display goes away (logout, a dropped ssh -X), Qt ends the process with
// exit() from inside its event loop. The configuration is saved and the worker
// threads are stopped first, and the process ends at once after that, so that nothing
// waits on threads that still run.
std::atomic<bool> desktop_running{false};

void display_lost_exit() {
    if (!desktop_running.exchange(false)) return; // the normal way out: all done already
    stop_servers();
    try {
        save_param("");
    } catch (const EInOutError& e) {
        std::cerr << "nebrulo: Configuration not saved: " << e.what() << std::endl;
    }
    control::ctrl_close();
    stop_BTcheck();
    hardware::stop_simulator();
    std::cerr << "nebrulo: the connection to the display was lost; the configuration was saved." << std::endl;
    std::fflush(nullptr);
    ::_exit(1);
}

int run_desktop(const TProgramOptions& options, int argc, char** argv) {
    if (no_display()) {
        std::fputs(NO_DISPLAY_TEXT, stderr);
        return 1;
    }
    previous_qt_handler = qInstallMessageHandler(qt_messages);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    install_desktop_message_boxes();

    std::unique_ptr<TMain_view> main_view;
    // SIGINT / SIGTERM close the main window, as its close box does. One may come
    // while a message box of the start-up waits for the user: that box's loop is
    // ended, the start-up finishes, closes the main window without showing it and
    // does not enter the main event loop.
    bool terminated = false;
    TTerminationWatch termination([&] {
        terminated = true;
        if (main_view && main_view->isVisible())
            main_view->close();
        else
            QCoreApplication::exit(0);
    });
    try {
        main_view = std::make_unique<TMain_view>([&] { system_start(options.simulate); });
    } catch (const EAlreadyRunning& e) {
        std::cerr << "nebrulo: " << e.what() << std::endl;
        QMessageBox::information(nullptr, "Nebrulo", QString::fromStdString(e.what()));
        platform::set_message_box_handler(nullptr);
        return 1;
    } catch (const EInOutError& e) {
        std::cerr << "nebrulo: " << e.what() << std::endl;
        QMessageBox::critical(nullptr, "Nebrulo", QString::fromStdString(e.what()));
        platform::set_message_box_handler(nullptr);
        return 1;
    }
    target::start_loading(get_exepath());
    aligning::load();
    // The device window opens only when a Bluetooth box has to be chosen, or from the menu.
    TDeviceWindow device;
    TEngine engine;
    engine.ctrl = std::make_unique<Tctrl>(engine_steps(engine, device, true));
    if (options.simulate == SimulateMode::none && device.must_choose_bluetooth()) device.show();
    main_view->set_device_window([&device] { device.show(); });
    main_view->set_wiring_check([] { control::Request_setup(); }, [] { return setup_wiring_changed(); });
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(display_lost_exit) == 0;
    desktop_running = true;
    // The fourth window of the start-up: hidden, without controls, and registered
    // under no name; it has no work in the running program.
    QWidget f_ipconnect;
    f_ipconnect.setObjectName("F_ipconnect");
    auto setup = std::make_unique<TSetup>(main_view.get());
    auto param_view = std::make_unique<TParam_view>(main_view.get());
    main_view->set_setup_wizard(
        setup.get(), [](int32_t s) { setup_view_state().state = s; },
        [wizard = setup.get()] { wizard->SetupTimer->start(); });
    main_view->set_param_editor(param_view.get());
    main_view->set_server_report([&engine] { return engine.server_report(); });
    main_view->set_client_counts([&engine] {
        const TClientCounts c = engine.client_counts();
        return status::TProtocolCounts{c.count, c.stellarium, c.lx200, c.encoder};
    });
    std::unique_ptr<TGpsPoll> gps;
    gps = std::make_unique<TGpsPoll>([](const std::string& text) { platform::message_box(text, "GPS"); },
                                     [&gps, window = main_view.get()] {
                                         const auto answer = QMessageBox::question(
                                             window, "GPS",
                                             "GPS gives a site more than 0.01 degree from the stored one. Store it?");
                                         if (answer == QMessageBox::Yes && gps && gps->watch())
                                             platform::message_box(gps->watch()->use_site(), "GPS");
                                     });
    if (options.night) main_view->set_night_vision(true, false);
    TCloseWatch close_watch(main_view.get());
    if (terminated) {
        main_view->close(); // its close handler tells the control and saves
    } else {
        main_view->show();
        // A window of its own, not a child of the main window: the setup wizard blocks the
        // main window and its children, and the user turns the simulated axes while it is open.
        if (options.simulate != SimulateMode::none) hardware::show_simulator_window(nullptr);
        app.exec();
    }

    desktop_running = false;
    engine.stop();
    stop_simulator_if_running();
    param_view.reset();
    setup.reset();
    main_view.reset();
    platform::set_message_box_handler(nullptr);
    clear_handles();
    return 0;
}

} // namespace

int run_program(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    const TProgramOptions options = parse_options(arguments);
    if (!options.error.empty()) {
        std::cerr << "nebrulo: " << options.error << "\n\n" << usage_text();
        return 2;
    }
    if (options.help) {
        std::cout << usage_text();
        return 0;
    }
    if (options.version) {
        std::cout << "nebrulo " << NEBRULO_VERSION << "\n";
        return 0;
    }
    record_command_line(options.rest);
    hardware::set_simulator_options({options.sim_drift, options.sim_control_port});
    if (options.headless) return run_headless(options);
    return run_desktop(options, argc, argv);
}

} // namespace program
