// Files on POSIX systems (Linux).
#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

std::string system_error_text(int error) {
    return std::generic_category().message(error);
}

// The new content is built under another name in the same folder, because rename works only within
// one file system and there swaps the name in one step. A reader of path therefore finds the old
// file or the new one, not a half-written one.
std::string replace_file(const std::string& path, const std::string& content,
                         const std::function<void()>& before_rename) {
    // stat follows links but the rename below does not: a link at path would itself be replaced by
    // a plain file. Passing the path through resolve_link first keeps the link.
    struct stat existing {};
    bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return system_error_text(EISDIR);
    // A file its owner made read-only is not replaced behind their back, also not by
    // an administrator, whom the system would let write anything.
    if (exists && access(path.c_str(), W_OK) != 0) return system_error_text(errno);
    // Mode 0444 has none of the three write bits and is refused here; 0644 passes.
    if (exists && (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "the file is marked read-only";

    std::string temporary = path + ".tmpXXXXXX";
    // mkstemp overwrites the six X in place, so from here on temporary holds the real name that
    // abandon and rename need.
    int fd = mkstemp(temporary.data());
    if (fd < 0) return "cannot create a temporary file in its folder: " + system_error_text(errno);
    // The reason is put together first, because close and unlink may change errno.
    auto abandon = [&](const std::string& what) {
        std::string reason = what + ": " + system_error_text(errno);
        if (fd >= 0) close(fd);
        unlink(temporary.c_str());
        return reason;
    };
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so data and left move on by what was really
        // written; a call interrupted by a signal is simply repeated.
        ssize_t n = write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("writing failed");
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // mkstemp creates the file with mode 0600, so without this step a replaced file would lose its
    // group and other access. A new file gets 0644.
    if (fchmod(fd, exists ? (existing.st_mode & 07777) : 0644) != 0) return abandon("cannot set its permissions");
    // The content must reach the disk before the rename does, or a crash could leave path naming
    // an incomplete file.
    if (fsync(fd) != 0) return abandon("flushing failed");
    int closing = close(fd);
    // Marks the descriptor as gone, even after a failed close, so that abandon does not close a
    // number that may already belong to another file.
    fd = -1;
    if (closing != 0) return abandon("closing failed");
    // Runs only once the new content is complete on the disk, so a hook that moves path away, as
    // the fallback of keep_as_backup does, leaves the shortest possible gap.
    if (before_rename) before_rename();
    if (rename(temporary.c_str(), path.c_str()) != 0) return abandon("cannot rename the new file into place");
    // Make the rename itself durable; a failure here changes nothing that was written.
    size_t slash = path.rfind('/');
    // "conf/a.ini" gives "conf/", "/a.ini" gives "/", and a bare "a.ini" gives the current folder.
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        fsync(folder_fd);
        close(folder_fd);
    }
    return {};
}

std::string resolve_link(const std::string& path) {
    std::string current = path;
    // The limit ends the walk when dangling links point at each other in a circle.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // realpath succeeds only when the whole chain ends at something that exists, and then
        // resolves all of it at once. It allocates the result, which has to be freed here.
        if (char* real = realpath(current.c_str(), nullptr)) {
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
        // A dangling link: one step along it, relative to the link's own folder.
        std::string target(4096, '\0');
        ssize_t n = readlink(current.c_str(), target.data(), target.size());
        // readlink cuts a long target without telling, so a completely filled buffer counts as
        // failure and the link itself is returned.
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return current;
        target.resize(static_cast<size_t>(n));
        if (target[0] != '/') {
            size_t slash = current.rfind('/');
            // With current "/home/u/cfg" pointing to "data/real.cfg", the first 8 characters
            // "/home/u/" go in front, giving "/home/u/data/real.cfg". If nothing is there, the
            // next round's lstat fails and that path is the answer.
            if (slash != std::string::npos) target.insert(0, current, 0, slash + 1);
        }
        current = target;
    }
    return path; // a loop of links: left to the write to fail on
}

void keep_as_backup(const std::string& path, const std::string& backup) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    // link refuses a name that is already taken, so the old backup has to go first.
    unlink(backup.c_str());
    if (link(path.c_str(), backup.c_str()) != 0) rename(path.c_str(), backup.c_str());
}

bool read_whole_file(const std::string& path, std::string& content, int& error) {
    content.clear();
    error = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // An interrupted read has delivered nothing and is repeated. Any other error, such as
            // EISDIR for a folder, which does open for reading, drops the part already collected.
            if (errno == EINTR) continue;
            error = errno;
            ::close(fd);
            content.clear();
            return false;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool file_exists(const std::string& path) {
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove_file(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool rename_file(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat first {}, second{};
    if (a.empty() || b.empty() || stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    // Inode numbers are unique only within one device, so both must match. Two hard links to one
    // file, such as path and its fresh backup, count as the same.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

std::optional<std::chrono::system_clock::time_point> regular_file_time(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a link to a plain file also gives nullopt.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(st.st_mtime);
}

FileLock lock_file_for_process(const std::string& path) {
    // The descriptor is never closed: the system drops the lock when the process ends, so a
    // killed copy never blocks the next start.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return FileLock::Unavailable;
    // LOCK_NB makes flock return at once with EWOULDBLOCK instead of waiting for the holder.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may change errno.
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? FileLock::Busy : FileLock::Unavailable;
    }
    return FileLock::Held;
}

} // namespace platform
