/*
 * Answers questions about time, environment and paths, and passes on message boxes, questions and
 * sounds, through replaceable hooks kept in one shared state. The setters store a hook; the
 * matching call takes a copy under the mutex, releases it and only then runs the copy, or falls
 * back to a default when the hook is empty. The clock is the exception: it is an atomic pointer,
 * read without the lock.
 */
#include "platform/platform.h"
#include "platform/system.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>

namespace platform {
namespace {

struct State {
    std::mutex mutex;
    // Not owned: whoever installs a clock keeps it alive while any thread may still be using it.
    std::atomic<Clock*> clock{nullptr};
    std::function<std::optional<std::string>(const std::string&)> env_source;
    std::string executable_path;
    std::string documents_dir;
    MessageBoxHandler message_box;
    QuestionHandler question;
    std::function<bool(const std::string&)> sound;
};

State& state() {
    // Built on first use, in a thread-safe way, so it also works when called during the
    // construction of other static objects.
    static State s;
    return s;
}

} // namespace

std::chrono::system_clock::time_point utc_now() {
    // Loaded once, so the null test and the call see the same clock even if set_clock runs in
    // between.
    Clock* c = state().clock;
    return c ? c->utc_now() : std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point monotonic_now() {
    Clock* c = state().clock;
    return c ? c->monotonic_now() : std::chrono::steady_clock::now();
}

void set_clock(Clock* clock) { state().clock = clock; }

CivilTime to_utc_civil(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // floor rounds towards the earlier day, also before 1970, so the remainder is not negative.
    // One second before the epoch gives 1969-12-31 and 86399 seconds, which split into 23, 59 and
    // 59.
    auto days = floor<std::chrono::days>(t);
    year_month_day ymd{days};
    auto since_midnight = duration<double>(t - days).count();
    int hour = static_cast<int>(since_midnight / 3600.0);
    int minute = static_cast<int>((since_midnight - hour * 3600.0) / 60.0);
    double second = since_midnight - hour * 3600.0 - minute * 60.0;
    return CivilTime{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), hour, minute, second};
}

std::optional<std::string> get_env(const std::string& name) {
    std::function<std::optional<std::string>(const std::string&)> source;
    {
        std::lock_guard lock(state().mutex);
        // Copied so that the source runs without the lock: the mutex is not recursive, and a
        // source that itself called into this module would otherwise block forever.
        source = state().env_source;
    }
    if (source) return source(name);
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void set_env_source(std::function<std::optional<std::string>(const std::string&)> source) {
    std::lock_guard lock(state().mutex);
    state().env_source = std::move(source);
}

std::string executable_path() {
    {
        std::lock_guard lock(state().mutex);
        if (!state().executable_path.empty()) return state().executable_path;
    }
    return system_executable_path();
}

void set_documents_dir(std::string path) {
    std::lock_guard lock(state().mutex);
    state().documents_dir = std::move(path);
}

std::string documents_dir_override() {
    std::lock_guard lock(state().mutex);
    return state().documents_dir;
}

void set_executable_path(std::string path) {
    std::lock_guard lock(state().mutex);
    state().executable_path = std::move(path);
}

void message_box(const std::string& text, const std::string& caption, Buttons buttons) {
    MessageBoxHandler handler;
    {
        std::lock_guard lock(state().mutex);
        // A modal box can stay open for long; running the copy outside the lock keeps other
        // threads' calls from waiting on it.
        handler = state().message_box;
    }
    if (handler) {
        handler(text, caption, buttons);
        return;
    }
    std::cerr << caption << ": " << text << std::endl;
}

void set_message_box_handler(MessageBoxHandler handler) {
    std::lock_guard lock(state().mutex);
    state().message_box = std::move(handler);
}

bool ask(const std::string& text, const std::string& caption) {
    QuestionHandler handler;
    {
        std::lock_guard lock(state().mutex);
        handler = state().question;
    }
    if (handler) return handler(text, caption);
    std::cerr << caption << ": " << text << " (answered No: there is no window to ask in)" << std::endl;
    return false;
}

void set_question_handler(QuestionHandler handler) {
    std::lock_guard lock(state().mutex);
    state().question = std::move(handler);
}

bool play_sound(const std::string& wav_path) {
    std::function<bool(const std::string&)> handler;
    {
        std::lock_guard lock(state().mutex);
        handler = state().sound;
    }
    // Calling an empty std::function would throw, hence the test.
    return handler ? handler(wav_path) : false;
}

void set_sound_handler(std::function<bool(const std::string&)> handler) {
    std::lock_guard lock(state().mutex);
    state().sound = std::move(handler);
}

} // namespace platform
