#pragma once
// The headless mode (nebrulo --headless): the same start-up as the desktop program
// (configuration, hardware layer, pointing engine, telescope server) with no window
// shown, for a small computer on the mount. A console receiver registered as
// "Main_view" writes what the main window would show to standard output:
//   - right ascension, declination and local sidereal time as angle texts, at most
//     once a second and only when one of them changed;
//   - one line for each presence, connection and Sun message;
//   - one line when the telescope server listens (or cannot), and at shutdown.
// Every line starts with the UTC time. The connection line reads
//   "<time> Planetarium client connected (<n> connected)"
// SIGINT and SIGTERM shut the program down as closing the main window does: the
// control is told to stop, the configuration is saved, clients are closed, the
// control loop is joined.

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "shell/program.h"
#include "shell/qt_receiver.h"

// The console "Main_view".
class THeadlessView : public QObject, public TQtReceiver {
    Q_OBJECT
  public:
    // Writes to `out`. `server_state` (may be empty) tells the listening port (0 or
    // more), -1 while the server is still starting, -2 when it cannot listen.
    explicit THeadlessView(std::ostream& out, std::function<int32_t()> server_state = {},
                           QObject* parent = nullptr);
    ~THeadlessView() override;

    // Message handlers, with wParam as posted.
    void OnChangeRA(uint32_t wParam);
    void OnChangeDE(uint32_t wParam);
    void OnChangeSun(uint32_t wParam);
    void OnChangeTCP(uint32_t wParam);
    void OnDemo(uint32_t wParam);

    // The once-a-second tick: the position line when a text changed, and the
    // server's state once it is known. Called by the view's timer.
    void tick();
    // Writes one line with the UTC time in front and flushes it.
    void line(const std::string& text);

    bool event(QEvent* event) override;
    // Right ascension and declination are kept as the latest value and shown at the
    // next tick, without waking the user-interface thread for each (on an
    // alt-azimuth mount the right ascension changes in every cycle); every other
    // message is queued and handled in posting order.
    void post(uint32_t message, uint32_t param) override;

    // The last position line written, without the time (tests).
    std::string last_position_line() const { return last_position_; }
    int connected_clients() const { return clients_; }

  protected:
    void handle_message(uint32_t message, uint32_t param) override;

  private:
    std::ostream& out_;
    std::function<int32_t()> server_state_;
    bool server_told_ = false;
    QTimer timer_;
    bool have_ra_ = false, have_dec_ = false;
    double ra_ = 0.0, dec_ = 0.0; // arcseconds
    std::string last_position_;
    int clients_ = 0;
    // Latest posted parameters, -1 while none came since the last tick.
    std::atomic<int64_t> posted_ra_{-1}, posted_de_{-1};
};

namespace program {
// Runs the headless mode; returns the exit code (see run_program).
int run_headless(const TProgramOptions& options);
} // namespace program
