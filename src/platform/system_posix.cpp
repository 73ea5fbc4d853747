// The operating-system seam on POSIX systems (Linux): paths, folders, priority.
#include "platform/platform.h"
#include "platform/system.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Asks the running system, the environment and the file system for paths, and reports failure as
// an empty string or false.
std::string system_executable_path() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length has to come from n.
    return std::string(buffer, static_cast<size_t>(n));
}

char path_separator() { return '/'; }

const char* path_separators() { return "/"; }

std::string home_dir() {
    auto home = get_env("HOME");
    std::string h = home.value_or("");
    // Stopping at one character keeps the root: "//" becomes "/", while "/home/ann//" becomes
    // "/home/ann".
    while (h.size() > 1 && h.back() == '/')
        h.pop_back();
    return h;
}

std::string stellarium_user_dir() {
    std::string home = home_dir();
    if (home.empty()) return {};
    return home + "/.stellarium/";
}

bool make_dir(const std::string& path) {
    if (path.empty()) return false;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (mkdir(p.c_str(), 0755) == 0) return true;
    struct stat st {};
    // A folder that already exists, even through a symbolic link, counts as success; a plain file
    // or a missing parent gives false.
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void raise_priority() {
    // Non-root users may not lower their nice value; the refusal is ignored.
    errno = 0;
    (void)setpriority(PRIO_PROCESS, 0, -5);
}

} // namespace platform
