// The operating-system seam on Windows: paths, folders, priority.
#include "platform/platform.h"
#include "platform/system.h"

#include <windows.h>

namespace platform {

std::string system_executable_path() {
    char buffer[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return {};
    return std::string(buffer, n);
}

char path_separator() { return '\\'; }

const char* path_separators() { return "\\/"; }

// The user's home folder: "homedrive" followed by "homepath", else USERPROFILE.
std::string home_dir() {
    std::string h = get_env("homedrive").value_or("") + get_env("homepath").value_or("");
    if (h.empty()) h = get_env("USERPROFILE").value_or("");
    while (h.size() > 3 && (h.back() == '\\' || h.back() == '/'))
        h.pop_back();
    return h;
}

// Stellarium keeps its user folder in the roaming application data.
std::string stellarium_user_dir() {
    std::string appdata = get_env("APPDATA").value_or("");
    if (appdata.empty()) return {};
    if (appdata.back() != '\\') appdata += '\\';
    return appdata + "Stellarium\\";
}

bool make_dir(const std::string& path) {
    if (path.empty()) return false;
    std::string p = path;
    while (p.size() > 3 && (p.back() == '\\' || p.back() == '/'))
        p.pop_back();
    if (CreateDirectoryA(p.c_str(), nullptr)) return true;
    DWORD attributes = GetFileAttributesA(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void raise_priority() {
    // A refusal is ignored, as on every system.
    (void)SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
}

} // namespace platform
