#pragma once
// Sleeps until a file may have changed: the folders where it can be are watched (Linux's
// inotify), so that a thread that follows the file needs no timed look at it. A file
// written in place, replaced by a rename, removed, made again, or a folder put where the
// file belongs all wake the sleeper; so does its folder being made, removed or renamed
// (while a folder is missing, its nearest existing parent is watched for it).

#include <chrono>
#include <map>
#include <string>
#include <vector>

class TFolderWatch {
  public:
    TFolderWatch();
    ~TFolderWatch();
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // False when the system gives no watch (not Linux, or out of inotify instances): the
    // caller looks at the files on a timer instead.
    bool usable() const { return fd_ >= 0; }

    // Watches for changes of the files at these paths (replacing what was watched). False
    // when a folder could not be watched.
    bool watch(const std::vector<std::string>& files);

    enum class Wake { changed, time_out, stop };
    // Sleeps until one of the watched files may have changed (watch() again afterwards: a
    // folder may have come or gone), until `until`, or until `stop_fd` can be read.
    Wake wait(std::chrono::steady_clock::time_point until, int stop_fd);

  private:
    // Whether the events in the buffer touch a watched name.
    bool relevant(const char* events, long length);

    int fd_ = -1;
    // By watch descriptor: the folder watched and the names in it that matter (the file's,
    // or the next folder on the way to it while that folder is missing).
    struct TWatched {
        std::string folder;
        std::vector<std::string> names;
    };
    std::map<int, TWatched> watched_;
};

// An event descriptor that wakes a sleeper of TFolderWatch::wait (-1 where there is none).
int make_stop_descriptor();
void signal_stop_descriptor(int fd);
void close_stop_descriptor(int fd);
