#pragma once
// The operating-system seam: the only place that asks the system about time,
// environment variables, folders, process priority, message boxes and sound.
// Everything a test must control can be replaced through the setters below;
// passing an empty function (or nullptr) restores the real behaviour.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// ---- Clock ---------------------------------------------------------------
// UTC wall-clock time (for sidereal time and the Sun) and a monotonic clock
// (for elapsed-time timers). Tests install a fake clock.
struct Clock {
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point utc_now() = 0;
    virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
};
std::chrono::system_clock::time_point utc_now();
std::chrono::steady_clock::time_point monotonic_now();
// nullptr restores the system clock. The clock object must outlive its use.
void set_clock(Clock* clock);

// Broken-down UTC date and time of a time point.
struct CivilTime {
    int year, month, day, hour, minute;
    double second; // with fraction
};
CivilTime to_utc_civil(std::chrono::system_clock::time_point t);

// ---- Environment ----------------------------------------------------------
// The value of an environment variable, or nullopt when it is not set.
std::optional<std::string> get_env(const std::string& name);
// Tests replace the environment wholesale; an empty function restores getenv.
void set_env_source(std::function<std::optional<std::string>(const std::string&)> source);

// ---- Paths ----------------------------------------------------------------
char path_separator();                // '/' on Linux, '\\' on Windows
const char* path_separators();        // every character that ends a folder in a path ("/"; "\\/" on Windows)
std::string executable_path();        // full path of the running executable
void set_executable_path(std::string path); // tests: empty restores /proc/self/exe
std::string home_dir();               // $HOME (no trailing separator), "" if unknown
std::string documents_dir();          // the desktop's documents folder (Qt), else home; no trailing separator
void set_documents_dir(std::string path); // tests: the folder documents_dir gives; empty restores the system's
std::string stellarium_user_dir();    // Stellarium's user folder, with trailing separator
std::string user_data_dir();          // the program's folder in the user's data folder (the observation
                                      // log): $XDG_DATA_HOME/nebrulo, ~/.local/share/nebrulo; %APPDATA%\nebrulo
bool make_dir(const std::string& path); // one level; true when it exists afterwards

// ---- Process --------------------------------------------------------------
// Raises the priority of the calling process where allowed; a refusal is ignored.
void raise_priority();

// ---- Message boxes --------------------------------------------------------
enum class Buttons { Ok, OkCancel };
// Shows a modal box on the user-interface thread; from another thread it posts
// the request there and returns. The default handler writes to standard error.
void message_box(const std::string& text, const std::string& caption, Buttons buttons = Buttons::Ok);
using MessageBoxHandler = std::function<void(const std::string& text, const std::string& caption, Buttons)>;
void set_message_box_handler(MessageBoxHandler handler);
// A question with the buttons Yes and No in a modal box on the user-interface thread;
// true for Yes. The default handler (no window to ask in) answers No.
bool ask(const std::string& text, const std::string& caption);
using QuestionHandler = std::function<bool(const std::string& text, const std::string& caption)>;
void set_question_handler(QuestionHandler handler);

// ---- Sound ----------------------------------------------------------------
// Plays a WAV file once, without waiting; false when it cannot be played.
// The default handler plays nothing and returns false.
bool play_sound(const std::string& wav_path);
void set_sound_handler(std::function<bool(const std::string&)> handler);

} // namespace platform
