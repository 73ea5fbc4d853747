#pragma once
// The program entry: the command line, the start-up of the windows, the pointing
// engine and the telescope server in their fixed order, and the shutdown that
// stops the control loop before anything it uses is torn down.
//
// Start-up (user-interface thread):
//   1. the main window "Main_view" (its creation runs the system start-up: default
//      table, locations, configuration file, catalogue copies, Stellarium set-up;
//      with --simulate the box simulator is installed right after that);
//   2. the device connection window (USB search, Bluetooth link, link watcher);
//   3. the hidden control window "Control" (Sun position, telescope server, start
//      counts, control loop and Sun tracker);
//   4. the setup wizard and the parameter editor, hidden;
// then the event loop runs until the main window is closed.
// Shutdown: the main window's close handler posts WM_CLOSE_MESSAGE to "Control" and
// saves the configuration; the entry lets the posted messages be handled, stops and
// joins the control loop and the Sun tracker, stops the server, and only then
// destroys the windows and empties the window registry.
// The headless mode (shell/headless.h) runs the same start-up without windows.

#include <stdexcept>
#include <string>
#include <vector>

namespace program {

enum class SimulateMode { none, usb, bluetooth, basic_serial, basic_tcp };

struct TProgramOptions {
    bool headless = false;                      // --headless
    bool json = false;                          // --json: headless events as JSON lines
    SimulateMode simulate = SimulateMode::none; // --simulate=usb|bluetooth
    bool sim_drift = false;                     // --sim-drift: the simulated axes drift
    int sim_control_port = 0;                   // --sim-control=PORT (1 to 65535); 0: none
    bool help = false;                          // --help, -h
    bool version = false;                       // --version
    bool night = false;                         // --night: the night-vision theme for this run
    // The arguments left for the configuration locations ("-i<path>", "/i<path>",
    // "-d<folder>", "/d<folder>"), the program name first.
    std::vector<std::string> rest;
    // Not empty when the command line cannot be used: the message for the user.
    std::string error;
};

// Reads the command line (the program name first). Long options: --headless,
// --simulate=usb|bluetooth (also "--simulate usb"), --sim-drift, --sim-control=PORT,
// --help, --version. Every other
// argument is kept in `rest` in its order. An unknown long option or a simulate
// mode other than usb or bluetooth sets `error`.
TProgramOptions parse_options(const std::vector<std::string>& arguments);

// The usage text printed by --help.
std::string usage_text();

// The desktop mode (shell/desktop.cpp): the windows. The headless executable, which
// links no widget library, runs without it and is always headless.
using TDesktopEntry = int (*)(const TProgramOptions& options, int argc, char** argv);
int run_desktop_entry(const TProgramOptions& options, int argc, char** argv);

// Runs the whole program (both modes) and returns the process exit code:
// 0 after a normal shutdown, 1 when start-up failed (for example a configuration
// file that can be neither read nor written; the message names the file and the
// reason), 2 for a bad command line.
int run_program(int argc, char** argv, TDesktopEntry desktop = run_desktop_entry);

// ---- Shared by both modes -----------------------------------------------------
// A second copy was started with the configuration file of a running one.
class EAlreadyRunning : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// Holds the configuration file's lock for the life of the process: false when another
// running copy holds it. A lock file that cannot be made does not stop the program.
bool take_instance_lock(const std::string& config_file);
// Records the remaining arguments for the configuration locations.
void record_command_line(const std::vector<std::string>& rest);
// The system start-up: the configuration's lock, system_init's init (a failing
// Stellarium set-up is told and start-up goes on), then the simulator when one is
// asked for. Throws EAlreadyRunning (before anything is read or written) when another
// copy runs with the same configuration file, EInOutError when the configuration file
// cannot be used.
void system_start(SimulateMode simulate);
// Handles posted messages until none are left (at most `rounds` passes).
void drain_posted_messages(int rounds = 10);

} // namespace program
