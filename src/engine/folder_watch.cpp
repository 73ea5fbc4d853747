/*
 * Turns inotify events on folders into one wake for a thread that follows files. watch() maps each
 * file to a folder and a name in it, wait() sleeps in poll on the inotify and stop descriptors,
 * and relevant() discards events for other names. After a wake for a change the caller must call
 * watch() again, since the folder to watch may be a different one by then. Outside Linux the
 * functions are stubs: no watch is given and wait() returns at once with time_out.
 */
#include "engine/folder_watch.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#ifdef __linux__
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef __linux__

namespace {

// The folder to watch for `file` and the name in it that matters: the file's own folder
// and name; while that folder is missing, its nearest existing parent and the next folder
// on the way.
std::pair<std::string, std::string> watch_point(const std::string& file) {
    std::filesystem::path child = file;
    std::filesystem::path folder = child.parent_path();
    // Climbs one level per turn. For /a/b/c.txt with only /a present, /a/b is no directory, so
    // child becomes /a/b and the result is {/a, b}.
    for (;;) {
        // A bare file name has an empty parent, which stands for the current directory.
        if (folder.empty()) folder = ".";
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) return {folder.string(), child.filename().string()};
        // There is nothing above the root or ".", so the climb ends here even if the folder cannot
        // be watched.
        if (!folder.has_relative_path() || folder == ".") return {folder.string(), child.filename().string()};
        child = folder;
        folder = folder.parent_path();
    }
}

} // namespace

// Non-blocking, so that the loops that drain the descriptor end at an empty queue instead of
// hanging.
TFolderWatch::TFolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

TFolderWatch::~TFolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool TFolderWatch::watch(const std::vector<std::string>& files) {
    if (fd_ < 0) return false;
    for (const auto& [wd, watched] : watched_)
        ::inotify_rm_watch(fd_, wd);
    watched_.clear();
    // Drop what came for the old watches: the caller looks at the files after this anyway.
    char buffer[4096];
    // inotify_rm_watch itself queues IN_IGNORED, which relevant() counts as a change; left unread,
    // it would wake the next wait() at once.
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
    bool all = true;
    for (const std::string& file : files) {
        const auto [folder, name] = watch_point(file);
        const int wd =
            ::inotify_add_watch(fd_, folder.c_str(),
                                IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        // One folder that fails does not stop the rest: the other files are still watched, and
        // false tells the caller that the set is incomplete.
        if (wd < 0) {
            all = false;
            continue;
        }
        // inotify gives the same descriptor for a folder added twice, so files in one folder share
        // an entry and gather their names there.
        TWatched& w = watched_[wd];
        w.folder = folder;
        if (std::find(w.names.begin(), w.names.end(), name) == w.names.end()) w.names.push_back(name);
    }
    return all;
}

bool TFolderWatch::relevant(const char* events, long length) {
    bool any = false;
    for (long at = 0; at + static_cast<long>(sizeof(inotify_event)) <= length;) {
        inotify_event event;
        // Copied out instead of cast, because a plain char pointer promises no alignment for the
        // struct.
        std::copy_n(events + at, sizeof event, reinterpret_cast<char*>(&event));
        const char* name = events + at + sizeof(inotify_event);
        at += static_cast<long>(sizeof(inotify_event) + event.len);
        // Events were lost, or a watched folder went: everything may have changed.
        if (event.wd < 0 ||
            (event.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
            any = true;
            continue;
        }
        const auto found = watched_.find(event.wd);
        // A length of 0 means the event is about the watched folder itself, not an entry in it.
        if (found == watched_.end() || event.len == 0) continue;
        const std::string entry(name);
        const std::vector<std::string>& names = found->second.names;
        if (std::find(names.begin(), names.end(), entry) == names.end()) continue;
        if ((event.mask & IN_CREATE) != 0 && (event.mask & IN_ISDIR) == 0) {
            // A file opened to be written is looked at once it is closed; a link or a
            // file made whole (a hard link) at once.
            struct stat made {};
            const std::string path = found->second.folder + "/" + entry;
            // An empty regular file is passed over because IN_CLOSE_WRITE reports it when its
            // writer closes it. If lstat fails, the event counts as a change.
            if (::lstat(path.c_str(), &made) == 0 && S_ISREG(made.st_mode) && made.st_size == 0) continue;
        }
        any = true;
    }
    return any;
}

TFolderWatch::Wake TFolderWatch::wait(std::chrono::steady_clock::time_point until, int stop_fd) {
    for (;;) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return Wake::time_out;
        // Rounded up, so that the wait never ends before `until`.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        // poll takes its time as an int, so one sleep is capped at an hour and the loop works out
        // the rest anew.
        const int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(ms, 3600000)));
        if (n < 0 && errno != EINTR) return Wake::time_out;
        if (n <= 0) continue;
        // Stop wins when both descriptors are ready. It is not read here, so it stays readable and
        // later waits stop too.
        if (stop_fd >= 0 && (fds[1].revents & POLLIN) != 0) return Wake::stop;
        if ((fds[0].revents & POLLIN) == 0) continue;
        alignas(inotify_event) char buffer[8192];
        bool changed = false;
        // Empties the queue, so that a burst of events gives one wake; if none of them matters,
        // the sleep goes on.
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            changed |= relevant(buffer, got);
        }
        if (changed) return Wake::changed;
    }
}

int make_stop_descriptor() {
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void signal_stop_descriptor(int fd) {
    if (fd < 0) return;
    // An eventfd takes eight-byte writes that add to its counter, and a counter above zero makes
    // it readable.
    const uint64_t one = 1;
    ssize_t written;
    do
        written = ::write(fd, &one, sizeof one);
    while (written < 0 && errno == EINTR);
}

void close_stop_descriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

#else

TFolderWatch::TFolderWatch() = default;
TFolderWatch::~TFolderWatch() = default;
bool TFolderWatch::watch(const std::vector<std::string>&) {
    return false;
}
bool TFolderWatch::relevant(const char*, long) {
    return false;
}
TFolderWatch::Wake TFolderWatch::wait(std::chrono::steady_clock::time_point, int) {
    return Wake::time_out;
}
int make_stop_descriptor() {
    return -1;
}
void signal_stop_descriptor(int) {}
void close_stop_descriptor(int) {}

#endif
