#pragma once
// What the core's unit tests need of the system, the same on POSIX systems and on Windows
// (where the core's tests run under Wine). A test that cannot run on a system skips itself
// with its reason: SKIP_ON_WINDOWS("why").

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace test_support {

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    _putenv_s(name, ""); // an empty value removes the variable
#else
    unsetenv(name);
#endif
}

// A new empty folder under the system's temporary folder, without a trailing separator.
inline std::string make_temp_folder(const std::string& prefix) {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / (prefix + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) return candidate.generic_string();
    }
    return {};
}

// Administrators may write what others may not; some checks then do not apply.
inline bool running_as_root() {
#ifdef _WIN32
    return false;
#else
    return geteuid() == 0;
#endif
}

// Runs action with every write limited to bytes per file, as a full disk stops a write.
// False, with action not run, where the system has no such limit (Windows).
template <typename Action> bool with_file_size_limit(unsigned long long bytes, Action action) {
#ifdef _WIN32
    (void)bytes;
    (void)action;
    return false;
#else
    struct rlimit saved {};
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return false;
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::signal(SIGXFSZ, previous_handler);
        return false;
    }
    action();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
    return true;
#endif
}

} // namespace test_support

#ifdef _WIN32
#define SKIP_ON_WINDOWS(why) GTEST_SKIP() << "not run on Windows: " << why
#else
#define SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif
