// The user's documents folder on Windows: the shell's known folder "Documents" (the
// "Personal" shell folder), when it exists; else home.
#include "platform/platform.h"
#include "platform/system.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace platform {

namespace {

// The shell's known folder `id` in UTF-8, without trailing backslashes (a drive's root
// keeps its own); empty when the shell does not know it.
std::string known_folder(REFKNOWNFOLDERID id) {
    PWSTR wide = nullptr;
    std::string path;
    if (SHGetKnownFolderPath(id, 0, nullptr, &wide) == S_OK && wide) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        if (n > 1) {
            path.resize(static_cast<size_t>(n - 1));
            WideCharToMultiByte(CP_UTF8, 0, wide, -1, path.data(), n, nullptr, nullptr);
        }
    }
    if (wide) CoTaskMemFree(wide);
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    return path;
}

} // namespace

std::string documents_dir() {
    if (std::string chosen = documents_dir_override(); !chosen.empty()) return chosen;
    const std::string path = known_folder(FOLDERID_Documents);
    DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return path;
    return home_dir();
}

// The roaming application data folder (%APPDATA%) with the program's own folder in it;
// the home folder's when the shell does not know it. Not created here.
std::string user_data_dir() {
    std::string path = known_folder(FOLDERID_RoamingAppData);
    if (path.empty()) path = home_dir();
    return path + "\\nebrulo";
}

} // namespace platform
