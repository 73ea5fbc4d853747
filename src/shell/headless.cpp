#include "shell/headless.h"

#include <QApplication>
#include <QEvent>

#include <cmath>
#include <csignal>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>

#include "astro/convert.h"
#include "config/params.h"
#include "engine/control.h"
#include "nebrulo_version.h"
#include "platform/platform.h"
#include "shell/program_parts.h"
#include "shell/view_messages.h"

namespace {

// An angle text without the blanks that pad it to a fixed width ("-  10d00'00.0\"").
std::string compact(const std::string& text) {
    std::string result;
    for (char c : text)
        if (c != ' ') result += c;
    return result;
}

std::string utc_time_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(platform::utc_now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace

THeadlessView::THeadlessView(std::ostream& out, std::function<int32_t()> server_state, QObject* parent)
    : QObject(parent), TQtReceiver(this), out_(out), server_state_(std::move(server_state)) {
    setObjectName("Main_view");
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
}

THeadlessView::~THeadlessView() {
    remove_handle(this); // no post may reach the members below while they go
}

void THeadlessView::post(uint32_t message, uint32_t param) {
    if (message == WM_RA_MESSAGE)
        posted_ra_.store(param);
    else if (message == WM_DE_MESSAGE)
        posted_de_.store(param);
    else
        TQtReceiver::post(message, param);
}

bool THeadlessView::event(QEvent* event) {
    if (dispatch_message_event(event)) return true;
    return QObject::event(event);
}

void THeadlessView::handle_message(uint32_t message, uint32_t param) {
    handle_view_message(*this, message, param);
}

void THeadlessView::line(const std::string& text) {
    out_ << utc_time_text() << ' ' << text << std::endl;
}

void THeadlessView::OnChangeRA(uint32_t wParam) {
    ra_ = wParam / 10.0;
    have_ra_ = true;
}

void THeadlessView::OnChangeDE(uint32_t wParam) {
    // The declination travels in [0, 1296000): above 648000 it is negative.
    dec_ = checkbound(wParam / 10.0, -648000, 648000);
    have_dec_ = true;
}

void THeadlessView::OnChangeSun(uint32_t wParam) {
    line(wParam ? "Telescope points near the Sun!" : "Telescope no longer points near the Sun");
}

void THeadlessView::OnChangeTCP(uint32_t wParam) {
    if (wParam) {
        ++clients_;
        line("Planetarium client connected (" + std::to_string(clients_) + " connected)");
    } else {
        if (clients_ > 0) --clients_;
        line("Planetarium client disconnected (" + std::to_string(clients_) + " connected)");
    }
}

void THeadlessView::OnDemo(uint32_t wParam) {
    line(wParam ? "No encoder box connected" : "Encoder box connected");
}

void THeadlessView::tick() {
    if (const int64_t ra = posted_ra_.exchange(-1); ra >= 0) OnChangeRA(static_cast<uint32_t>(ra));
    if (const int64_t de = posted_de_.exchange(-1); de >= 0) OnChangeDE(static_cast<uint32_t>(de));
    if (server_state_ && !server_told_) {
        const int32_t port = server_state_();
        if (port >= 0) {
            line("Telescope server listening on port " + std::to_string(port));
            server_told_ = true;
        } else if (port == -2) {
            line("Telescope server is not listening (\"TCP_Port\" is \"" + Get_param("TCP_Port") + "\")");
            server_told_ = true;
        }
    }
    if (!have_ra_ || !have_dec_) return;
    const double lst = Get_LMST(control::location_long());
    const std::string position = "RA " + compact(RealToHour(ra_)) + "  Dec " + compact(RealToDeg(dec_)) +
                                 "  LST " + compact(RealToHour(lst));
    if (position == last_position_) return;
    last_position_ = position;
    line(position);
}

namespace program {

int run_headless(const TProgramOptions& options) {
    // No window is ever shown; the device window still does its work unseen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A log reader that goes away must not end the pointing: writes to a closed
    // standard output then fail quietly instead of raising SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    static int qt_argc = 1;
    static char qt_name[] = "nebrulo";
    static char* qt_argv[] = {qt_name, nullptr};
    QApplication app(qt_argc, qt_argv);
    app.setQuitOnLastWindowClosed(false);

    // SIGINT / SIGTERM are caught from here on. One that comes during the start-up
    // waits in the watch's pipe and is handled by the event loop below, once there
    // is a configuration to save and clients to close.
    std::function<void()> on_termination = [] { QCoreApplication::quit(); };
    TTerminationWatch termination([&on_termination] { on_termination(); });

    try {
        system_start(options.simulate);
    } catch (const EInOutError& e) {
        std::cerr << "nebrulo: " << e.what() << std::endl;
        return 1;
    }

    TEngine engine;
    THeadlessView view(std::cout, [&engine] { return engine.server_state(); });
    Add_handle("Main_view", &view);
    view.line(std::string("Nebrulo ") + NEBRULO_VERSION + " headless, configuration " + config_file_path());

    bool stopping = false;
    auto shut_down = [&] {
        if (stopping) return;
        stopping = true;
        view.line("Shutting down");
        Signal("Control", WM_CLOSE_MESSAGE, 0);
        try {
            save_param("");
            view.line("Configuration saved to " + config_file_path());
        } catch (const EInOutError& e) {
            view.line(std::string("Configuration not saved: ") + e.what());
        }
        QCoreApplication::quit();
    };
    on_termination = shut_down;

    int result = 0;
    {
        TDeviceWindow device; // created, never shown
        engine.ctrl = std::make_unique<Tctrl>(engine_steps(engine, device, false));
        app.exec();
        engine.stop();
        stop_simulator_if_running();
    }
    view.line("Stopped");
    clear_handles();
    return result;
}

} // namespace program
