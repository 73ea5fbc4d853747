// Files on Windows. Paths are taken as the program's byte strings (the system's code page);
// the replacement is written through to the disk and moved over the old file in one step.
#include "platform/files.h"
#include "platform/platform.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

// errno value of a Windows error, for the texts the callers show.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    default: return EIO;
    }
}

std::string reason_of(DWORD error) {
    return system_error_text(errno_of(error));
}

} // namespace

std::string system_error_text(int error) {
    return std::generic_category().message(error);
}

std::string replace_file(const std::string& path, const std::string& content,
                         const std::function<void()>& before_rename) {
    // One query answers existence, folder and read-only together; a failed query counts as no
    // file, and the steps below then report what is wrong.
    DWORD attributes = GetFileAttributesA(path.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return system_error_text(EISDIR);
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) return "the file is marked read-only";

    // A name of our own pattern beside the file, made exclusively so no two saves share it.
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Only a name that is already taken earns another attempt; any other error would come back
    // each time, so it ends the loop and is reported below.
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%06lu",
                      static_cast<unsigned long>((GetTickCount() + attempt * 7919u + GetCurrentProcessId()) % 1000000u));
        temporary = path + ".tmp" + suffix;
        // CREATE_NEW fails when the name exists, which is what makes the choice exclusive. The
        // share mode 0 keeps others from opening the file while it is being written.
        file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE)
        return "cannot create a temporary file in its folder: " + reason_of(GetLastError());
    // The error is read first, since the clean-up calls may overwrite it. The handle is closed
    // before the deletion because a file opened without sharing cannot be deleted while it is
    // open.
    auto abandon = [&](const std::string& what) {
        std::string reason = what + ": " + reason_of(GetLastError());
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        DeleteFileA(temporary.c_str());
        return reason;
    };
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        // WriteFile takes a 32-bit count, so larger content goes out in pieces of at most 1 GiB:
        // 2.5 GiB takes at least three calls. The loop advances by the count written, not the
        // count asked for.
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr)) return abandon("writing failed");
        data += written;
        left -= written;
    }
    // Comes before the move, so that path does not come to name content that is still only in
    // memory.
    if (!FlushFileBuffers(file)) return abandon("flushing failed");
    BOOL closed = CloseHandle(file);
    // Keeps abandon from closing the handle a second time. The close itself must precede the move,
    // which the unshared handle would block.
    file = INVALID_HANDLE_VALUE;
    if (!closed) return abandon("closing failed");
    if (before_rename) before_rename();
    // The temporary file lies in the same folder, so this is a rename and not a copy; the
    // write-through flag makes the call return only after the move has reached the disk.
    if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return abandon("cannot rename the new file into place");
    return {};
}

// Windows programs see no symbolic links in configuration paths worth following: the
// file is replaced where it is named.
std::string resolve_link(const std::string& path) {
    return path;
}

void keep_as_backup(const std::string& path, const std::string& backup) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    // Neither the hard link nor MoveFileA replaces an existing name, so the old backup has to go
    // first.
    DeleteFileA(backup.c_str());
    // CreateHardLinkA takes the new name first and the existing file second. Where it fails, for
    // example on a file system without hard links, the move leaves path missing until the caller
    // writes it again.
    if (!CreateHardLinkA(backup.c_str(), path.c_str(), nullptr)) MoveFileA(path.c_str(), backup.c_str());
}

bool read_whole_file(const std::string& path, std::string& content, int& error) {
    content.clear();
    error = 0;
    // Sharing all three kinds of access lets this open succeed beside a program that is writing
    // the file, and keeps the read from blocking a rename or deletion meanwhile.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Saved at once, because the attribute query below may set a new last error.
        DWORD last = GetLastError();
        // A folder opens as access denied; call it what it is.
        DWORD attributes = GetFileAttributesA(path.c_str());
        error = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) ? EISDIR
                                                                                                    : errno_of(last);
        return false;
    }
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            error = errno_of(GetLastError());
            CloseHandle(file);
            content.clear();
            return false;
        }
        // A successful read of 0 bytes marks the end of the file; an empty file therefore gives
        // true with empty content.
        if (n == 0) break;
        content.append(buffer, n);
    }
    CloseHandle(file);
    return true;
}

bool file_exists(const std::string& path) {
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_regular_file(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_directory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool remove_file(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0;
}

bool rename_file(const std::string& from, const std::string& to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy
    // and a deletion.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool same_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    // The overload with an error code does not throw for paths that cannot be examined; those
    // count as not the same. Two hard links to one file do count as the same.
    bool same = std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), ec);
    return !ec && same;
}

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    std::string pattern = (folder.empty() ? std::string(".\\") : folder) + "*";
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileA has already filled in the first entry, so it is handled before the next one
    // is fetched.
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

std::optional<std::chrono::system_clock::time_point> regular_file_time(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // Links are reparse points, so they give nullopt here, as they do on POSIX.
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
    // 100 ns steps since 1601-01-01 to the system clock's epoch (1970-01-01).
    ULARGE_INTEGER ticks;
    ticks.LowPart = data.ftLastWriteTime.dwLowDateTime;
    ticks.HighPart = data.ftLastWriteTime.dwHighDateTime;
    // A stored value of 116444736010000000 leaves 10000000 steps, which times 100 is 1000000000
    // ns: one second after the epoch.
    const long long since_1970 = static_cast<long long>(ticks.QuadPart) - 116444736000000000LL;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(since_1970 * 100)));
}

FileLock lock_file_for_process(const std::string& path) {
    // The handle is never closed: the system drops the lock when the process ends.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FileLock::Unavailable;
    // The zeroed structure starts the range at offset 0, and the two MAXDWORD halves of the length
    // stretch it past any real end, so even an empty file can be locked.
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        // Read before CloseHandle, which may set a new last error.
        const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(file);
        return busy ? FileLock::Busy : FileLock::Unavailable;
    }
    return FileLock::Held;
}

} // namespace platform
