#pragma once
// Files, the part of the operating-system seam that the parameter store and the start-up
// need: replacing a file safely, backups, links, existence, locking. One implementation per
// system (files_posix.cpp, files_windows.cpp); the callers never ask the system themselves.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Writes content to a temporary file beside path ("<path>.tmpXXXXXX"), flushes it to the
// disk, keeps the old file's permissions, calls before_rename (may be empty) and renames the
// temporary file over path. Returns the empty text on success, else what failed and why;
// on failure path is unchanged and the temporary file is gone. A folder at path and a file
// its owner made read-only are refused.
std::string replace_file(const std::string& path, const std::string& content,
                         const std::function<void()>& before_rename = {});

// path with its symbolic links followed (also a dangling one, one step at a time), so that a
// linked file stays a link when it is replaced; path itself where it is no link.
std::string resolve_link(const std::string& path);

// Makes backup a second name of path's file (a hard link), so that path never goes missing
// until it is replaced; where links are not supported, path is renamed to backup. The old
// backup is deleted first. Nothing happens when path is missing or a folder.
void keep_as_backup(const std::string& path, const std::string& backup);

// The whole content of a file as bytes; false with the system error number when it cannot be read.
bool read_whole_file(const std::string& path, std::string& content, int& error);

bool file_exists(const std::string& path);          // anything at path
bool is_regular_file(const std::string& path);      // a plain file (links followed)
bool is_directory(const std::string& path);         // a folder (links followed)
bool remove_file(const std::string& path);          // true when it was removed
bool rename_file(const std::string& from, const std::string& to); // replaces to
bool same_file(const std::string& a, const std::string& b);       // the same file on disk

// The names (not paths) of the entries of a folder; empty when it cannot be read.
std::vector<std::string> folder_entries(const std::string& folder);
// When a plain file (not a link) was last written; nullopt when it is none.
std::optional<std::chrono::system_clock::time_point> regular_file_time(const std::string& path);

// An exclusive lock on a file (created when needed), held until the process ends however
// it ends: Held when this process has it now (also when it had it before), Busy when another
// process holds it, Unavailable when the file cannot be opened (a folder without write access).
enum class FileLock { Held, Busy, Unavailable };
FileLock lock_file_for_process(const std::string& path);
// The system's text for a system error number (errno values on every system).
std::string system_error_text(int error);

} // namespace platform
