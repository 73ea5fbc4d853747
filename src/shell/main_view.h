#pragma once
// The main window "Main_view": right ascension, declination and local sidereal time
// of the telescope, the message line (telescope attached, no telescope, Sun warning),
// the lamp of the planetarium connection, the version line, and the menu that opens
// the setup wizard and the parameter editor. Everything it shows about the telescope
// arrives as posted messages (messages/Signals.h); the sidereal time it computes itself
// every 100 ms. Beside them: the target panel (shell/target_panel.h), the telescope's
// azimuth and altitude, and below them the status panel (shell/status_panel.h); the menu
// "View" opens the alignment window (shell/align_view.h) and switches the night-vision
// theme (ui/theme.h) and its brightness.
//
// How the program entry uses it (user-interface thread, QApplication created):
//   1. Create the main window first:
//        TMain_view main_view([] { init(); });   // config/system_init.h
//      The constructor is the creation handler: it fixes the number format ("." as the
//      decimal separator), runs the given system start-up, records the design layout
//      for scaling (ui/size.h), registers the window as "Main_view", loads
//      "nebrulo.lng" (ui/language.h, which also hands the planet names on) and applies
//      its texts, loads the Sun warning sound named by "Sun_Sound", and starts the
//      100 ms sidereal timer and the one-second start-up timer. An exception of the
//      start-up function (EInOutError: configuration file unreadable and unwritable)
//      leaves the constructor before anything is registered; the entry reports it and
//      ends.
//   2. Create the other windows (device window, control window, setup wizard,
//      parameter editor), then hand the last two over:
//        main_view.set_setup_wizard(&setup, [](int32_t s) { <wizard state> = s; },
//                                   [&setup] { <start the wizard's 100 ms timer>; });
//        main_view.set_param_editor(&param_view);
//      Until they are handed over, the Setup action and the Parameters item do nothing.
//   3. main_view.show(); run the event loop until the main window is closed.
//      The close handler posts WM_CLOSE_MESSAGE (0) to "Control" and saves the whole
//      configuration (a failure is shown in a message box naming the file and the
//      reason); the entry does not save again, it lets the posted messages be handled
//      and stops the engine before teardown.
//
// Sound of the Sun warning: PlaySnd holds the WAV data of "Sun_Sound" in memory and
// plays it through Qt Multimedia; when the file is missing or no WAV file, the built-in
// warning (builtin_sun_warning) plays instead; an empty "Sun_Sound" keeps the warning silent.

#include "engine/calibration.h"
#include "engine/notices.h"
#include "messages/qt_receiver.h"
#include "shell/align_view.h"
#include "shell/server_report.h"
#include "shell/status_panel.h"
#include "shell/target_panel.h"
#include "shell/tonight_panel.h"
#include "shell/wav.h"

#include <QColor>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class TBevel;
class TImage;
class TShape;

// ---- Sound player --------------------------------------------------------------------

// One sound of the player.
struct TSoundList {
    std::string Name;  // looked up with case
    std::string Sound; // the whole WAV file, held in memory
};

// Plays WAV data held in memory, asynchronously; a sound started later replaces one
// still playing. The real output is Qt Multimedia's default audio device (none: silent);
// tests put a recorder in with set_output.
class TSound {
  public:
    std::vector<TSoundList> List;
    // Starts every entry whose Name equals Sound_Name exactly; returns at once.
    void Play(const std::string& Sound_Name);
    // Replaces (or adds) the entry `name` with the WAV file at `path`; a file that cannot
    // be read or is not a WAV file removes the entry, so that sound stays silent.
    // False in that case, with reason set.
    bool Load(const std::string& name, const std::string& path, std::string& reason);
    using Output = std::function<void(const std::string& wav_bytes)>;
    // An empty function restores the audio device.
    void set_output(Output output);

  private:
    Output output_;
};
// The program's player.
extern TSound PlaySnd;
// The Sun warning played when the file "Sun_Sound" names is missing or no WAV file: three
// high-low pairs of tones (1200 and 800 Hz, 0.2 s each).
std::string builtin_sun_warning();

// The telescope's azimuth and altitude as a person reads them (prefix "Az / Alt"): past
// the zenith (an altitude above 90 degrees) the tube points at 180 degrees less that
// altitude in the azimuth turned by half a circle, said as "past the zenith". Arcseconds in.
std::string altaz_line(const std::string& prefix, double az_arcsec, double alt_arcsec);

// ---- The window ------------------------------------------------------------------------

class TMain_view : public QMainWindow, public TQtReceiver {
    Q_OBJECT
  public:
    // The creation handler (see the top of this file). system_start may be empty (tests).
    explicit TMain_view(const std::function<void()>& system_start = {}, QWidget* parent = nullptr);
    ~TMain_view() override;

    // The setup wizard: its window (placed and shown modally with exec()), how to set its
    // state (1 to 4) and how to switch its 100 ms timer on.
    void set_setup_wizard(QDialog* wizard, std::function<void(int32_t)> set_state,
                          std::function<void()> start_timer);
    // The parameter editor (shown modally with exec(); Rejected counts as cancel).
    void set_param_editor(QDialog* editor);
    // The device window (the list of paired Bluetooth devices), opened from the menu.
    void set_device_window(std::function<void()> show);
    // Whether the box's wiring looks changed since the wizard learned it: `ask` asks the box
    // for its configuration when it appears, `changed` is true once its answer differs from
    // what the wizard stored. While "Setup_done" is Yes only that opens the wizard by itself.
    void set_wiring_check(std::function<void()> ask, std::function<bool()> changed);
    // Where the window learns the telescope server's state (asked with each tick of the
    // sidereal timer; shown on the "Stellarium" lamp and the message line).
    void set_server_report(std::function<TServerReport()> report);
    // Where the window learns the planetarium clients by protocol (asked with each connect
    // and disconnect notice, and for the status panel); without it, each notice counts one.
    void set_client_counts(std::function<status::TProtocolCounts()> counts);
    // The web page's address and access code, for the status panel's server line.
    void set_web_page(const std::string& text) { web_page = text; }
    // The Tonight panel's observing session, which the web page's commands share.
    TObservingSession& observing() { return *Observing; }

    // Message handlers (wParam as posted).
    void OnChangeRA(uint32_t wParam);
    void OnChangeDE(uint32_t wParam);
    void OnChangeSun(uint32_t wParam);
    void OnChangeTCP(uint32_t wParam);
    void OnDemo(uint32_t wParam);
    // 1: the Sun warning works, 0: it does not (the reason comes from control::sun_status).
    void OnSunAvailable(uint32_t wParam);

    // Window events and menu actions.
    void FormActivate();
    void FormResize();
    void SederialTimerTimer();
    void InitTimerTimer();
    void setlanguage();
    void M_SetupClick();
    void M_ParametersClick();
    // Ctrl+F: the search field has the focus, its text selected.
    void focus_find();
    // F11: full screen and back.
    void toggle_full_screen();

    // The night-vision theme on or off for every window; `keep` stores the choice in
    // "Night_Vision" (the menu does; the option --night is for this run only).
    void set_night_vision(bool on, bool keep = true);
    // Night-vision brightness in percent (10 to 100).
    void set_brightness(int percent);
    // Opens the alignment window (not modal).
    void M_AlignmentClick();
    // View > Tonight: the Tonight panel, beside the main window.
    void show_tonight();
    // The states the status panel shows now, and the panel brought up to date with them.
    status::TStatusInput status_input();
    void refresh_status();

    // Controls (object names as the language file knows them).
    QLabel* L_conn = nullptr;
    TImage* conn_led_off = nullptr;
    TImage* conn_led_on = nullptr;
    TImage* conn_led_fail = nullptr; // red: the server cannot listen
    // The Sun lamp: green while the warning works, red while the telescope points near the
    // Sun, grey while the warning does not work (the reason below).
    QLabel* L_sun = nullptr;
    TImage* sun_led_ok = nullptr;
    TImage* sun_led_near = nullptr;
    TImage* sun_led_off = nullptr;
    // Below the lamps: why a lamp is grey or red.
    QLabel* L_lamps = nullptr;
    QLabel* Object_bev_t = nullptr;
    TShape* Shape1 = nullptr;
    TBevel* Bevel1 = nullptr;
    QLabel* L_Object = nullptr;
    QLabel* L_loc_sider = nullptr;
    QLineEdit* LocalMainSiderialTime = nullptr;
    QLabel* curpos_bev_t = nullptr;
    TBevel* Bevel2 = nullptr;
    QLabel* L_RA = nullptr;
    QLabel* L_DE = nullptr;
    QLineEdit* tele_RA = nullptr;
    QLineEdit* tele_dec = nullptr;
    QLabel* Version = nullptr;
    QMenu* M_File = nullptr;
    QAction* M_exit = nullptr;
    QMenu* M_configure = nullptr;
    QAction* M_Setup = nullptr;
    QAction* M_Parameters = nullptr;
    QAction* M_Device = nullptr;
    QAction* M_Find = nullptr;
    QAction* M_FullScreen = nullptr;
    QMenu* M_View = nullptr;
    QAction* M_Alignment = nullptr;
    QAction* M_Night = nullptr;
    QMenu* M_Brightness = nullptr;
    QAction* M_Target_sound = nullptr;
    QAction* M_Tonight = nullptr;
    QLabel* tele_altaz = nullptr;
    TTarget_panel* Target_panel = nullptr;
    TStatus_panel* Status_panel = nullptr;
    // The observing session of the Tonight panel, a window of its own that View > Tonight
    // opens beside the main window (to the right of the target panel).
    std::unique_ptr<TObservingSession> Observing;
    TTonight_panel* Tonight_panel = nullptr;
    TAlign_view* Align_view = nullptr;
    QTimer SederialTimer;
    QTimer InitTimer;
    // Flashes the Sun warning in the night theme, where a red line alone does not stand out.
    QTimer SunFlashTimer;

    // Design size of the client area, pixels: the position and message part (479 x 363),
    // the target panel right of it, the status panel below both.
    static constexpr int design_width = 479 + TTarget_panel::design_width;
    static constexpr int design_height = 363 + TStatus_panel::design_height;
    // The smallest client area when the window scales its contents, as a share of the design
    // size: below it the texts could no longer be read whole.
    static constexpr double smallest_share = 0.75;

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void handle_message(uint32_t message, uint32_t param) override;

  private:
    void create_controls();
    void create_lamps(QWidget* client);
    void create_position_fields(QWidget* client);
    void create_panels(QWidget* client);
    void create_menus();
    // The message line and its colour from the states it shows: the Sun warning first,
    // then a Sun warning that does not work and a server that cannot listen, then
    // whether a telescope is connected.
    void refresh_message_line();
    void show_server(const TServerReport& report);
    // The lamps and the reasons below them from the states now.
    void refresh_lamps();
    // The texts that must be read fitted to their boxes (after scaling or a new text).
    void fit_texts();
    void set_smallest_size();
    void load_sound();
    void start_screenshot_tour(const QString& folder);

    // Texts from the language file (section "Main_View").
    std::string Sun_msg = "Telescope points near the Sun!";
    std::string No_Telescope = "No telescope connected";
    std::string Telescope = "Telescope connected";
    bool DemoMode = true; // true until the hardware layer reports an encoder box
    bool sun_near = false;
    bool sun_available = true; // until the control says otherwise
    std::string sun_error;
    std::function<TServerReport()> server_report;
    std::function<status::TProtocolCounts()> client_counts;
    TServerReport shown_server;
    std::string server_problem; // message-line text while the server cannot listen
    std::string client_notice;  // what a planetarium client caused last (message line, status panel)
    std::string web_page;       // "Web page http://…/ (code …)", or empty
    notices::TReader notice_reader;
    std::string base_line;      // the message line's text when nothing more urgent shows
    QColor base_colour;
    bool base_set = false;
    double last_longitude = 0.0; // arcseconds: the last readable "LONG"
    int clients = 0;             // planetarium clients connected
    bool lamp_off_shown = true;  // the lamp's pictures as the connect notices set them
    bool lamp_on_shown = false;
    bool box_seen = false;       // an encoder box was connected earlier in this run
    bool sun_flash_on = false;
    int status_ticks = 0; // sidereal timer ticks since the status panel was refreshed
    status::TUsbAccess usb_access;

    // A box that came back with other counts under an alignment: the sync asked for
    // (message line, status panel) until the alignment changes or the box goes, and the
    // change of the alignment when it was told.
    calibration::TReplugWatch replug_watch;
    std::string box_notice;
    uint64_t box_notice_alignment = 0;

    QPointer<QDialog> setup_wizard;
    std::function<void(int32_t)> set_setup_state;
    std::function<void()> start_setup_timer;
    QPointer<QDialog> param_editor;
    std::function<void()> show_device_window;
    std::function<void()> ask_wiring;
    std::function<bool()> wiring_changed;
    bool wiring_pending = false; // a box appeared; its wiring is not compared yet
};
