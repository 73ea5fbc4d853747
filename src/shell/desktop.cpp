// The desktop mode: the windows over the same start-up as the headless mode.

#include "shell/program.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <unistd.h>

#include "config/params.h"
#include "config/system_init.h"
#include "engine/aligning.h"
#include "engine/clients.h"
#include "engine/control.h"
#include "engine/target.h"
#include "hardware/dev_int.h"
#include "hardware/hal.h"
#include "hardware/simulator.h"
#include "link/IPConnect.h"
#include "platform/platform.h"
#include "settings/params_edit.h"
#include "setup/Setup_view.h"
#include "shell/main_view.h"
#include "shell/observing_session.h"
#include "shell/program_parts.h"
#include "shell/settings_commands.h"
#include "shell/web_link.h"

namespace program {

namespace {
// The device connection window, shown.
class TDeviceWindowShown : public TDeviceWindow {
  public:
    void show() override {
        window_.show();
        window_.raise();
    }
    void hide() override { window_.hide(); }
    void init() override { window_.init(); }
    // Only a Bluetooth box has to be chosen by hand: no box on USB, no link to a Bluetooth
    // box of the configured name, but paired devices to choose from.
    bool must_choose_bluetooth() {
        return USB_dev == 0 && get_FreeGo2() == nullptr && window_.connection != nullptr &&
               window_.connection->paired_count() > 0;
    }

  private:
    Tdev_int window_;
};
} // namespace

std::unique_ptr<TDeviceWindow> make_device_window() {
    return std::make_unique<TDeviceWindowShown>();
}

namespace {
bool must_choose_bluetooth(TDeviceWindow& device) {
    auto* shown = dynamic_cast<TDeviceWindowShown*>(&device);
    return shown != nullptr && shown->must_choose_bluetooth();
}
} // namespace

// ---- Desktop mode ----------------------------------------------------------------

namespace {

// Message boxes on the user-interface thread; from another thread the request is
// posted there and the caller goes on.
void install_desktop_message_boxes() {
    // Questions are asked on the user-interface thread only (the setup wizard's OK).
    platform::set_question_handler([](const std::string& text, const std::string& caption) {
        return QMessageBox::question(QApplication::activeWindow(), QString::fromStdString(caption),
                                     QString::fromStdString(text)) == QMessageBox::Yes;
    });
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

// The main window over the start-up; none, told on standard error and in a message box,
// when the program cannot run.
std::unique_ptr<TMain_view> start_main_view(const TProgramOptions& options) {
    try {
        return std::make_unique<TMain_view>([&] { system_start(options.simulate); });
    } catch (const EAlreadyRunning& e) {
        std::cerr << "nebrulo: " << e.what() << std::endl;
        QMessageBox::information(nullptr, "Nebrulo", QString::fromStdString(e.what()));
    } catch (const EInOutError& e) {
        std::cerr << "nebrulo: " << e.what() << std::endl;
        QMessageBox::critical(nullptr, "Nebrulo", QString::fromStdString(e.what()));
    }
    platform::set_message_box_handler(nullptr);
    return nullptr;
}

// The web page's address and code on standard output, in the status and in the title; a
// page that cannot be served says why in the status, not only on the terminal.
void show_web_page(TMain_view& main_view, const TWebLink& web) {
    std::cout << "nebrulo: " << web.text() << std::endl;
    main_view.set_web_page(web.status_text());
    main_view.refresh_status();
    if (!web.listening()) return;
    main_view.setWindowTitle(QString::fromStdString("Nebrulo \u2014 web page " + web.address() + ", code " +
                                                    Get_param("Web_Code")));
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
    main_view = start_main_view(options);
    if (!main_view) return 1;
    target::start_loading(get_exepath());
    aligning::load();
    // The device window opens only when a Bluetooth box has to be chosen, or from the menu.
    std::unique_ptr<TDeviceWindow> device = make_device_window();
    TEngine engine;
    engine.ctrl = std::make_unique<Tctrl>(engine_steps(engine, *device, true));
    if (options.simulate == SimulateMode::none && must_choose_bluetooth(*device)) device->show();
    main_view->set_device_window([&device] { device->show(); });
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
    main_view->set_client_counts([&engine] { return engine.client_counts(); });
    std::unique_ptr<TGpsPoll> gps;
    gps = std::make_unique<TGpsPoll>(
        [](const std::string& text) { platform::message_box(text, "GPS"); },
        [&gps, window = main_view.get()] {
            const auto answer = QMessageBox::question(
                window, "GPS", "GPS gives a site more than 0.01 degree from the stored one. Store it?");
            if (answer == QMessageBox::Yes && gps && gps->watch())
                platform::message_box(gps->watch()->use_site(), "GPS");
        });
    if (options.night) main_view->set_night_vision(true, false);
    // The web page: the console's command table and events, with nothing written.
    std::ostream no_console(nullptr);
    THeadlessView page_view(no_console, true, [&engine] { return engine.server_report(); });
    page_view.set_client_counts([&engine] { return engine.client_counts(); });
    page_view.serve_pages_only();
    add_settings_commands(page_view);
    // Tonight, the lists, the log and the target's details: the Tonight panel's session.
    add_observing_commands(page_view, main_view->observing());
    add_target_details(page_view, main_view->observing());
    TWebLink web(page_view);
    web.start();
    show_web_page(*main_view, web);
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
    platform::set_question_handler(nullptr);
    clear_handles();
    return 0;
}

} // namespace

int run_desktop_entry(const TProgramOptions& options, int argc, char** argv) {
    return run_desktop(options, argc, argv);
}

} // namespace program
