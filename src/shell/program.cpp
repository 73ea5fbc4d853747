/*
 * Takes the program from its command line to its end, for both the headless and the desktop form.
 * run_program() parses the options, answers errors, help and version at once, and otherwise
 * records the remaining arguments and hands over to one of the two forms. system_start() reads the
 * configuration and takes the instance lock before anything else is set up, engine_steps()
 * supplies the callbacks that create the server and the device connection, and TEngine::stop()
 * takes things down in a fixed order. Termination signals travel through a pipe to the
 * user-interface thread, where a callback runs as ordinary code.
 */
#include "shell/program.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <unistd.h>

#include "config/params.h"
#include "config/system_init.h"
#include "engine/aligning.h"
#include "engine/clients.h"
#include "engine/control.h"
#include "engine/control_window.h"
#include "engine/notices.h"
#include "engine/target.h"
#include "hardware/hal.h"
#include "hardware/simulator.h"
#include "link/IPConnect.h"
#include "messages/Signals.h"
#include "nebrulo_version.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "shell/headless.h"
#include "shell/program_parts.h"

namespace program {

// ---- Command line -------------------------------------------------------------

TProgramOptions parse_options(const std::vector<std::string>& arguments) {
    // Parsing stops at the first error, so o.error describes the earliest wrong argument. `rest`
    // starts with the program's name, as argv does, followed by the arguments that are passed on.
    TProgramOptions o;
    if (!arguments.empty()) o.rest.push_back(arguments[0]);
    // Shared by the two spellings, "--simulate=usb" and "--simulate usb". A word it does not know
    // leaves the mode unchanged and sets the error, which ends the loop.
    auto set_mode = [&](const std::string& mode) {
        if (mode == "usb")
            o.simulate = SimulateMode::usb;
        else if (mode == "bluetooth")
            o.simulate = SimulateMode::bluetooth;
        else if (mode == "basic-serial")
            o.simulate = SimulateMode::basic_serial;
        else if (mode == "basic-tcp")
            o.simulate = SimulateMode::basic_tcp;
        else
            o.error = "--simulate takes usb, bluetooth, basic-serial or basic-tcp, not \"" + mode + "\"";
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
            // At most five digits are let through to stoi, so the number cannot overflow. "70000"
            // is converted and then refused by the range test; "80a" and an empty text become 0
            // and are refused by the same test.
            const std::string port = a.substr(14);
            const bool digits = !port.empty() && port.size() <= 5 &&
                                port.find_first_not_of("0123456789") == std::string::npos;
            o.sim_control_port = digits ? std::stoi(port) : 0;
            if (o.sim_control_port < 1 || o.sim_control_port > 65535)
                o.error = "--sim-control takes a port from 1 to 65535, not \"" + port + "\"";
        } else if (a.rfind("--simulate=", 0) == 0)
            set_mode(a.substr(11));
        else if (a == "--simulate") {
            // The next argument is consumed whatever it looks like, so "--simulate --json" reports
            // "--json" as a wrong mode.
            if (i + 1 < arguments.size())
                set_mode(arguments[++i]);
            else
                o.error = "--simulate takes usb, bluetooth, basic-serial or basic-tcp";
        } else if (a.rfind("--", 0) == 0)
            o.error = "unknown option \"" + a + "\"";
        else
            o.rest.push_back(a); // -i<path>, /i<path>, -d<folder>, /d<folder>
    }
    // Tested after the loop because the order of options is free: --sim-drift may stand before the
    // --simulate it depends on.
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
           "  --simulate=basic-serial|basic-tcp  a simulated Basic Encoder box on a\n"
           "                             pseudo-terminal or a TCP port of 127.0.0.1\n"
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
    // The pointers borrow the strings of `rest`, so nothing has to be freed. Index 0 is the
    // program's name, which parse_options() put there.
    std::vector<const char*> argv;
    argv.reserve(rest.size());
    for (const std::string& a : rest)
        argv.push_back(a.c_str());
    set_command_line(static_cast<int>(argv.size()), argv.data());
}

bool take_instance_lock(const std::string& config_file) {
    // A folder we cannot write to gives no lock, and no harm.
    static bool held = false;
    // Once held, the lock is not asked for again, so repeated calls in this process succeed.
    if (held) return true;
    const platform::FileLock lock = platform::lock_file_for_process(config_file + ".lock");
    held = lock == platform::FileLock::Held;
    // Only Busy, another holder, gives false. When no lock could be made the result is true but
    // `held` stays false, so a later call tries again.
    return lock != platform::FileLock::Busy;
}

// The order matters: the configuration's path must be known before the lock can be named after it,
// and the lock must be taken before init() runs. Throws EAlreadyRunning when the lock is busy; the
// caller has to catch it and end.
void system_start(SimulateMode simulate) {
    // Where the configuration is, before anything reads or writes it.
    init_param();
    get_conf();
    if (!take_instance_lock(config_file_path()))
        throw EAlreadyRunning("Nebrulo is already running with the configuration " + config_file_path() +
                              "; this copy ends without touching it.");
    // Only a failed Stellarium setup is survivable here; any other exception from init() leaves
    // this function and the simulator is not started.
    try {
        ::init();
    } catch (const EStellariumSetupError& e) {
        // Everything but the Stellarium entry is in place: the program can run.
        platform::message_box(std::string("Stellarium could not be set up: ") + e.what(), "Nebrulo");
    }
    // A configuration file read only in part: told on standard error, the console and the
    // message line (never a window that waits), before anything writes over it.
    if (const std::string damage = config_damage().report(); !damage.empty()) {
        std::cerr << "nebrulo: " << damage << std::endl;
        notices::tell(damage);
    }
    // At most one of these tests holds, and with SimulateMode::none no simulator is started.
    if (simulate == SimulateMode::usb) hardware::start_simulator(hardware::SimulatorMode::usb);
    if (simulate == SimulateMode::bluetooth) hardware::start_simulator(hardware::SimulatorMode::bluetooth);
    if (simulate == SimulateMode::basic_serial) hardware::start_simulator(hardware::SimulatorMode::basic_serial);
    if (simulate == SimulateMode::basic_tcp) hardware::start_simulator(hardware::SimulatorMode::basic_tcp);
}

// One round may not be enough, because a handler can post further messages while it runs; each
// extra round delivers what the one before it produced.
void drain_posted_messages(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

TDeviceWindow::~TDeviceWindow() = default;

namespace {
// The connection alone, no widget.
class TDeviceConnectionOnly : public TDeviceWindow {
  public:
    void init() override { connection_.init(); }

  private:
    TDevConnection connection_;
};
} // namespace

std::unique_ptr<TDeviceWindow> make_device_connection() {
    return std::make_unique<TDeviceConnectionOnly>();
}

// The steps hold references to `engine` and `device`, so both must outlive them. Nothing is
// created here: the server and the connection come into being when the steps are called.
control::TStartSteps engine_steps(TEngine& engine, TDeviceWindow& device, bool hide_device) {
    control::TStartSteps steps;
    steps.create_server = [&engine](const std::string& port_text) -> TPositionServer* {
        // The engine owns the server, and the step returns only a plain pointer to it. That
        // pointer is valid until the engine resets or replaces its server.
        engine.server = std::make_unique<TTelescopeServer>(port_text);
        TTCP_Server& server = engine.server->server();
        server.set_block_handler(clients::stellarium_block);
        // Every text protocol of the table on its port parameter's port.
        for (const TProtocolInfo& info : protocol_table())
            if (TSessionFactory factory = clients::session_factory(info.protocol))
                server.host_from_parameter(info.protocol, std::move(factory));
        // An empty parameter means no serial face. A face that fails to start is dropped and
        // reported, and the server carries on without it, so lx200_serial is non-null after this
        // step only when its start succeeded.
        if (const std::string link = Get_param("LX200_Serial"); !link.empty()) {
            engine.lx200_serial = std::make_unique<TSerialFace>();
            engine.server->serve_elsewhere(); // its app reads the position too
            // An app that comes or goes on the face is told as a client of the server.
            engine.lx200_serial->set_on_client(
                [](bool present) { Signal("Main_view", WM_TCP_MESSAGE, present ? 1 : 0); });
            std::string error;
            if (!engine.lx200_serial->start(link, clients::make_lx200_session, error)) {
                engine.lx200_serial.reset();
                platform::message_box("The LX200 serial face is off: " + error + ".", "Nebrulo");
            }
        }
        return engine.server.get();
    };
    steps.device_init = [&device] { device.init(); };
    steps.bluetooth_link_exists = [] { return get_FreeGo2() != nullptr; };
    // When hiding is not wanted the step stays an empty function.
    if (hide_device) steps.hide_device_window = [&device] { device.hide(); };
    return steps;
}

TServerReport TEngine::server_report() const {
    TServerReport r;
    if (!server) return r;
    // A protocol that is neither listening nor in error keeps the report's default state.
    auto report_of = [this](TProtocol protocol) {
        const TServerStatus status = server->server().server_status(protocol);
        TServerReport one;
        one.protocol = protocol_name(protocol);
        one.port = status.port;
        if (status.listening)
            one.state = TServerReport::listening;
        else if (!status.error.empty())
            one.state = TServerReport::failed;
        one.error = status.error;
        return one;
    };
    // Replaces the whole report, so the other protocols have to be appended after it.
    r = report_of(TProtocol::stellarium);
    // The text protocols' ports, where they are switched on, are told as the Stellarium one.
    for (const TProtocolInfo& info : protocol_table())
        if (info.protocol != TProtocol::stellarium && server->server().server_status(info.protocol).enabled)
            r.others.push_back(report_of(info.protocol));
    return r;
}

// An app on the serial face is not among the server's clients, so it is added three times: on its
// own, to the LX200 clients and to the total. If the server counts 2 clients, one of them LX200,
// the result is 3 in all and 2 for LX200.
TClientCounts TEngine::client_counts() const {
    TClientCounts counts = server ? server->server().client_counts() : TClientCounts{};
    if (lx200_serial) {
        const std::size_t on_face = lx200_serial->client_present() ? 1 : 0;
        counts.lx200_serial = on_face;
        counts.of(TProtocol::lx200) += on_face;
        counts.count += on_face;
    }
    return counts;
}

// One number carries three meanings: a listening server gives its port, -1 means no server or one
// still starting, and -2 stands for every other state.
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
    // The shared state holds a plain pointer to the server, so it is cleared before server.reset()
    // destroys the object; otherwise a later reader would follow a dangling pointer.
    control::state().IPServer = nullptr;
    ctrl.reset();
    lx200_serial.reset();
    server.reset();
    stop_BTcheck();
}

void stop_simulator_if_running() { hardware::stop_simulator(); }

// With GPS switched off the constructor returns at once: client_ and watch_ stay null and the
// timer never starts, so the tick below can use watch_ unchecked.
TGpsPoll::TGpsPoll(const std::function<void(const std::string&)>& tell,
                   const std::function<void()>& pending) {
    if (!Get_bparam("GPS")) return;
    TGpsClient::Options options;
    options.port = Get_param("GPSD_Port").empty() ? std::string("2947") : Get_param("GPSD_Port");
    client_ = std::make_unique<TGpsClient>(options);
    TGpsClient* client = client_.get();
    // Both callbacks use a plain pointer to the client, which client_ owns, so the client must
    // exist whenever the watch calls them.
    watch_ = std::make_unique<gps_site::TGpsWatch>([client] { return client->reading(); },
                                                   [client] { return client->take_state_change(); });
    timer_.setInterval(1000);
    // The callback captures `this`, so the object must stay at its address while the timer runs.
    // `tell` is called unchecked and must be set; `pending` may be empty.
    QObject::connect(&timer_, &QTimer::timeout, [this, tell, pending] {
        // Read before tick(), which can change it, so that `pending` is called only when a site
        // starts waiting and not on every second it goes on waiting.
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
// Read end first, write end second; -1 means not made yet. The signal handler can reach only
// globals, which is why the pipe is not a member. It is made once and reused by a later watch.
int termination_pipe[2] = {-1, -1};

void on_termination_signal(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; the user-interface thread reads the pipe.
    [[maybe_unused]] ssize_t written = ::write(termination_pipe[1], &byte, 1);
}
} // namespace

TTerminationWatch::TTerminationWatch(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
    if (termination_pipe[0] < 0) {
        // Without a pipe there is no way to pass the signal on, so no handler is installed and the
        // signals act as they did before.
        if (::pipe(termination_pipe) != 0) return;
        // Close-on-exec keeps both ends out of programs started from this one. The write end is
        // also non-blocking: with a full pipe the handler's write fails instead of hanging, and
        // the bytes already waiting are enough to wake the reader.
        for (int fd : termination_pipe)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(termination_pipe[1], F_SETFL, O_NONBLOCK);
    }
    notifier_ = std::make_unique<QSocketNotifier>(termination_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        // The bytes must be taken out, or the notifier would fire again and again. Several signals
        // in quick succession may be read together.
        [[maybe_unused]] ssize_t n = ::read(termination_pipe[0], buffer, sizeof buffer);
        // However many signals arrive, the callback runs once for this watch, so a second Ctrl+C
        // does not start a second shutdown.
        if (!fired_) {
            fired_ = true;
            on_signal_();
        }
    });
    // Installed last, when the pipe and its reader are in place. SA_RESTART lets system calls that
    // can be restarted resume after the handler, rather than fail with EINTR.
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// With the default actions back, a signal that comes after the watch is gone ends the process at
// once. The pipe stays open for the next watch.
TTerminationWatch::~TTerminationWatch() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

int run_program(int argc, char** argv, TDesktopEntry desktop) {
    std::vector<std::string> arguments(argv, argv + argc);
    const TProgramOptions options = parse_options(arguments);
    // Errors are tested before help and version, so "--help --bogus" reports the unknown option
    // and returns 2. None of these three exits reads the configuration or takes the lock.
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
    // Both the remaining arguments and the simulator's options are set before either form of the
    // program runs.
    record_command_line(options.rest);
    hardware::set_simulator_options({options.sim_drift, options.sim_control_port});
    // `desktop` may be empty, and then the program runs headless even when --headless was not
    // given.
    if (options.headless || !desktop) return run_headless(options);
    return desktop(options, argc, argv);
}

} // namespace program
