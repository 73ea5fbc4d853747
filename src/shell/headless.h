#pragma once
// The headless mode (nebrulo --headless): the same start-up as the desktop program
// (configuration, hardware layer, pointing engine, telescope server) with no window
// shown, for a small computer on the mount, driven over ssh or by a script.
//
// Standard input: one command per line (shell/console.h splits them): setup, ok,
// cancel, status, save, quit; target NAME, target RA DEC (degrees, J2000), target none,
// target sun confirm; search PREFIX; align NAME, align RA DEC, align target, align list,
// align remove N, align clear. An unknown or
// malformed command gets an error event naming it and nothing else happens. The end
// of standard input does not stop the program.
//
// Standard output: events. Without --json, readable lines that start with the UTC
// time (right ascension, declination and sidereal time at most once a second and
// only when the right ascension or declination changed; one line per presence,
// connection, Sun and server message). With --json, every event is one JSON object per line and nothing else is
// written to standard output (diagnostics go to standard error):
//   {"event":"position","ra":..,"dec":..,"az":..,"alt":..,"lst":..}   degrees, of date
//   {"event":"wizard","step":N,"text":".."}
//   {"event":"sun","near":..,"available":..[,"error":".."]}
//   {"event":"box","connected":..,"link":"usb"|"bluetooth"|"none"}
//   {"event":"server","listening":..,"port":N,"error":".."}   the Stellarium port
//   {"event":"server","listening":..,"port":N,"error":"..","protocol":"lx200"|"encoder"}
//   {"event":"clients","count":N,"stellarium":N,"lx200":N,"encoder":N}
//   {"event":"message","text":".."}
//   {"event":"error","command":"..","text":".."}
//   {"event":"target","name":"..","ra":..,"dec":..,"az":..,"alt":..,"d_az":..,"d_alt":..,
//    "d_ra":..,"d_dec":..,"distance":..,"on_target":..,"below_horizon":..,"near_sun":..}
//    (null differences while there is no telescope position), {"event":"target","active":false}
//   {"event":"alignment","points":[{"name":"..","residual":..},..],"rms":..,"terms":{..},
//    "model":..,"next":[".."]}   (residuals and RMS in arcminutes, terms in degrees)
//   {"event":"matches","query":"..","items":[{"name":"..","type":"..","mag":..},..]}
// SIGINT, SIGTERM, SIGHUP and the quit command shut the program down as closing the
// main window does: the control is told to stop, the configuration is saved, clients
// are closed, the control loop is joined.

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>

#include "engine/calibration.h"
#include "engine/control.h"
#include "engine/notices.h"
#include "link/IPConnect.h"
#include "messages/qt_receiver.h"
#include "shell/console.h"
#include "shell/program.h"
#include "shell/server_report.h"

// The console "Main_view".
class THeadlessView : public QObject, public TQtReceiver {
    Q_OBJECT
  public:
    // Writes to `out`; json selects JSON events. `server` (may be empty) tells the
    // telescope server's state.
    explicit THeadlessView(std::ostream& out, bool json = false, std::function<TServerReport()> server = {},
                           QObject* parent = nullptr);
    ~THeadlessView() override;

    // Adds the target's details (kind, constellation, rise and set, ...) to its event and
    // line, by the target's name.
    using TargetDetails = std::function<void(const std::string& name, console::TJsonEvent& event, std::string& text)>;
    void set_target_details(TargetDetails details) { target_details_ = std::move(details); }

    // Where the clients per protocol are counted (the clients event then carries them).
    void set_client_counts(std::function<TClientCounts()> counts) { client_counts_ = std::move(counts); }

    // ---- Web pages ----
    // The same events reach the pages of the web server: every event goes to `sink` as
    // its JSON text while pages are connected (set_pages), whatever the console's form.
    using Sink = std::function<void(const std::string& json)>;
    void set_event_sink(Sink sink) { sink_ = std::move(sink); }
    // Pages connected or not. While they are, the view ticks at the send interval and a
    // new position goes to them as soon as the control loop posts it; without them the
    // view wakes no more often than before.
    void set_pages(bool connected);
    // Runs a command line for one page: the events that answer it go to `reply` alone,
    // except those that tell every viewer of a change (alignment, target, wizard,
    // setting), which go everywhere.
    void run_for(const std::string& line, const Sink& reply);
    // For the desktop program, where the main window gets the control loop's messages:
    // nothing is written (`console` false; the timer runs only while pages are
    // connected), and the box, the Sun and the clients are looked at on each tick.
    void serve_pages_only();

    // ---- Commands ----
    using Handler = std::function<void(const console::TCommand&)>;
    // Adds (or replaces) the command `word` (lower case).
    void add_command(const std::string& word, Handler handler);
    // The same for a command that takes no words after it: "quit now" is refused with an
    // error event and does nothing.
    void add_bare_command(const std::string& word, Handler handler);
    // Handles one input line.
    void input_line(const std::string& line);
    // Reads commands from the descriptor (standard input) as they come.
    void read_commands_from(int fd);
    // The text console's position line is written by the control loop's thread, in a
    // cycle it runs anyway (at most once a second, when the text changed), so that a
    // position wakes this thread no more. `fd` is the descriptor `out` writes to: while it
    // cannot take a line without waiting, the line is handed to this thread, which waits,
    // so that the loop never does. No effect with JSON events.
    void write_positions_in_loop(int fd);
    // Lists the commands of the table ("help").
    void help();

    // ---- Events ----
    // Writes the event: its JSON text with --json, else `text` as a line (nothing for
    // an empty text).
    void report(const console::TJsonEvent& event, const std::string& text);
    // A message the desktop would show in a message box or on the message line.
    void message(const std::string& text);
    // An error event for a command.
    void error(const std::string& command, const std::string& text);
    // Every state at once: box, Sun, server, clients, and the position when known.
    void status();

    // Message handlers, with wParam as posted.
    void OnChangeRA(uint32_t wParam);
    void OnChangeDE(uint32_t wParam);
    void OnChangeSun(uint32_t wParam);
    void OnChangeTCP(uint32_t wParam);
    void OnDemo(uint32_t wParam);
    void OnSunAvailable(uint32_t wParam);
    void OnServer();

    // The view's tick (every send interval): the position, the server's state when
    // it changed, the reminder that the Sun warning is off (every minute). Called by
    // the view's timer.
    void tick();
    // Writes one line (with the UTC time in front in text mode) and flushes it.
    void line(const std::string& text);

    bool event(QEvent* event) override;
    // Right ascension and declination are kept as the latest value and shown at the
    // next tick, without waking the user-interface thread for each (on an
    // alt-azimuth mount the right ascension changes in every cycle); every other
    // message is queued and handled in posting order.
    void post(uint32_t message, uint32_t param) override;

  protected:
    void handle_message(uint32_t message, uint32_t param) override;

  private:
    console::TJsonEvent clients_event() const;
    void position_tick();
    void target_tick();
    void resume_ticks();
    bool idle() const;
    void target_command(const console::TCommand& command);
    void search_command(const console::TCommand& command);
    void align_command(const console::TCommand& command);
    void alignment_event();
    void sun_event(bool with_error);
    void box_event();
    void server_event(const TServerReport& report);
    std::string position_json() const;
    void page_position();
    void poll_states();
    void check_box_counts(bool box);
    void set_pace();
    // The text position line from the loop's latest angles: written when it changed and a
    // second has passed since the last (at once after forget_position_line). On the loop's
    // thread (`own_thread` false) only while the output takes it without waiting.
    void loop_position_line(bool own_thread);
    void forget_position_line();
    void write_line(const std::string& text); // under out_mutex_

    std::ostream& out_;
    bool json_;
    std::function<TServerReport()> server_;
    std::function<TClientCounts()> client_counts_;
    TargetDetails target_details_;
    TServerReport last_server_;
    bool server_told_ = false;
    std::map<std::string, TServerReport> others_told_; // LX200 and Basic Encoder ports, by protocol
    QTimer timer_;
    std::chrono::steady_clock::time_point last_sun_reminder_{};
    bool have_ra_ = false, have_dec_ = false;
    double ra_ = 0.0, dec_ = 0.0; // arcseconds
    std::string last_position_;
    std::string last_position_event_;
    std::string last_target_event_;
    uint64_t told_near_sun_ = 0;
    uint64_t told_alignment_ = 0; // the alignment's change last told (aligning::view().sequence)
    bool box_connected_ = false;
    int clients_ = 0;
    std::map<std::string, Handler> commands_;
    std::set<std::string> bare_commands_; // commands that take no words
    console::TLineReader reader_;
    std::unique_ptr<QSocketNotifier> input_;
    int input_fd_ = -1;
    Sink sink_;
    const Sink* reply_ = nullptr; // the page whose command runs now
    bool pages_ = false;
    std::atomic<bool> pages_live_{false}, page_push_pending_{false};
    bool console_ = true;  // false: nothing is written (desktop)
    bool console_due_ = true; // text lines are due in this tick (once a second)
    std::chrono::steady_clock::time_point last_text_tick_{};
    std::string last_page_position_, last_page_target_;
    bool polled_box_ = false;
    // Whether a box that came back has the counts it had.
    calibration::TReplugWatch replug_watch_;
    TSunStatus polled_sun_{};
    size_t polled_clients_ = 0;
    // Latest posted parameters, -1 while none came since the last tick.
    std::atomic<int64_t> posted_ra_{-1}, posted_de_{-1};
    // The text console's timer runs (or a wake is queued); false while it sleeps idle.
    std::atomic<bool> ticking_{true};
    std::chrono::steady_clock::time_point last_tick_{};
    // What clients caused, told as "message" events (a repeat as its count, once a second).
    notices::TReader notice_reader_;
    // Lines may be written from the control loop's thread too (write_positions_in_loop):
    // the output and last_position_ are guarded by out_mutex_.
    mutable std::mutex out_mutex_;
    std::atomic<bool> loop_lines_{false};
    int out_fd_ = -1;
    std::atomic<int64_t> loop_ra_{-1}, loop_de_{-1}; // the latest posted parameters
    std::chrono::steady_clock::time_point last_loop_line_{};
    std::atomic<bool> line_handed_{false}; // a line waits for this thread
};

namespace program {
// Runs the headless mode; returns the exit code (see run_program).
int run_headless(const TProgramOptions& options);
} // namespace program
