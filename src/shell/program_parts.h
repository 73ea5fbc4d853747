#pragma once
// Pieces of the program entry shared by the desktop and the headless mode.
// User-interface thread only.

#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/control.h"
#include "engine/control_window.h"
#include "engine/gps_site.h"
#include "hardware/dev_connection.h"
#include "link/serial_face.h"
#include "shell/headless.h"

namespace program {

// The device connection: the window (USB search and reports, Bluetooth link and
// watcher) on the desktop, the connection alone, with no widget, in the headless mode.
class TDeviceWindow {
  public:
    virtual ~TDeviceWindow();
    virtual void show() {}
    virtual void hide() {}
    virtual void init() = 0; // start counts of the encoders
};
// The connection alone, no widget (headless mode).
std::unique_ptr<TDeviceWindow> make_device_connection();
// The device connection window (desktop mode, shell/desktop.cpp).
std::unique_ptr<TDeviceWindow> make_device_window();

// The pointing engine as the entry holds it: the control window and the telescope
// server it created.
struct TEngine {
    std::unique_ptr<TTelescopeServer> server;
    // LX200 on a pseudo-terminal behind the link "LX200_Serial" names (none when empty).
    std::unique_ptr<TSerialFace> lx200_serial;
    std::unique_ptr<Tctrl> ctrl;
    // The server's port when it listens (0 or more), -1 while it starts, -2 when it cannot.
    int32_t server_state() const;
    // The same with the port tried and the reason it does not listen.
    TServerReport server_report() const;
    // Clients connected, per protocol.
    TClientCounts client_counts() const;
    // Lets posted messages be handled, stops the engine (loop and Sun tracker
    // joined, server stopped), handles the disconnect notices, then drops the
    // control window and the server.
    void stop();
};

// The control start-up's steps: the server goes into engine.server; the device
// window gives the start counts; with hide_device it is hidden when a Bluetooth
// link exists.
control::TStartSteps engine_steps(TEngine& engine, TDeviceWindow& device, bool hide_device);

void stop_simulator_if_running();

// Location and time from gpsd while "GPS" is Yes: looks once a second and hands each
// text for the user to `tell`; `pending` is called when a fix gives a site that differs
// from the stored one (the user may store it with gps_site::TGpsWatch::use_site).
// Without "GPS" Yes nothing is started.
class TGpsPoll {
  public:
    TGpsPoll(const std::function<void(const std::string&)>& tell, const std::function<void()>& pending);
    ~TGpsPoll();
    bool active() const { return watch_ != nullptr; }
    gps_site::TGpsWatch* watch() { return watch_.get(); }

  private:
    std::unique_ptr<TGpsClient> client_;
    std::unique_ptr<gps_site::TGpsWatch> watch_;
    QTimer timer_;
};

// Calls on_signal once, on the user-interface thread, when SIGINT, SIGTERM or SIGHUP
// (the terminal closed) arrives.
class TTerminationWatch {
  public:
    explicit TTerminationWatch(std::function<void()> on_signal);
    ~TTerminationWatch();

  private:
    std::function<void()> on_signal_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool fired_ = false;
};

} // namespace program
