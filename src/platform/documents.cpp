// The user's documents folder. Kept apart from the rest of the platform seam because it
// asks Qt, so that programs which never need the folder do not need Qt either.
#include "platform/platform.h"
#include "platform/system.h"

#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace platform {

// The desktop's documents folder as Qt finds it (user-dirs.dirs under XDG_CONFIG_HOME,
// else ~/Documents), when that folder exists; else home.
std::string documents_dir() {
    if (std::string chosen = documents_dir_override(); !chosen.empty()) return chosen;
    const QString location = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    std::string path = QFile::encodeName(location).toStdString();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat st {};
    if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
    return home_dir();
}

// The desktop's data folder as Qt finds it (XDG_DATA_HOME, else ~/.local/share), with the
// program's own folder in it; not created here.
std::string user_data_dir() {
    QString location = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    std::string path = QFile::encodeName(location).toStdString();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty()) path = home_dir() + "/.local/share";
    return path + "/nebrulo";
}

} // namespace platform
