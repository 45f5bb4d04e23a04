// The marks file on Windows: paths in UTF-8 made wide for the system's own calls, a lock taken
// on a file beside it (FILE.lock), since the file itself is replaced, and the new file moved over
// the old in one step.

#include "platform/kept_file.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace {

// Another run holds the lock only while it reads and writes a marks file, well under a second.
constexpr std::chrono::seconds LONGEST_LOCK_WAIT{5};
constexpr std::chrono::milliseconds LOCK_RETRY{10};

// Owns one Win32 handle and closes it at the end of its scope, which is also how the lock is
// released and files are closed on each early return. Copying is deleted because two owners would
// close the same handle twice.
class handle {
public:
    explicit handle(HANDLE h) : h_(h) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle()
    {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// The length is passed explicitly, so no terminating null is counted: the two bytes of "é" give a
// size of 1. Empty input returns early, since MultiByteToWideChar treats a length of 0 as an
// error.
std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::string error_text(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED: return "access is denied";
    case ERROR_PATH_NOT_FOUND: return "its folder is not there";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "the disk is full";
    case ERROR_SHARING_VIOLATION: return "another program has it open";
    default: return "Windows error " + std::to_string(error);
    }
}

// Whole mebibytes are shortened, anything else is given exactly: 2097152 becomes "2 MB", 1500
// becomes "1500 bytes".
std::string size_text(std::size_t bytes)
{
    constexpr std::size_t MEBIBYTE = 1024 * 1024;
    return bytes % MEBIBYTE == 0 ? std::to_string(bytes / MEBIBYTE) + " MB" : std::to_string(bytes) + " bytes";
}

// Sharing for writing lets a second run open the lock file too, and so reach LockFileEx and wait
// there, rather than fail at once with a sharing violation.
constexpr DWORD SHARED = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reads from the handle's current position, so it expects one just opened. A size equal to largest
// is still accepted.
std::optional<std::string> read_whole(HANDLE file, std::size_t largest, std::string& problem)
{
    if (GetFileType(file) != FILE_TYPE_DISK) {
        problem = "it is no regular file";
        return std::nullopt;
    }
    const std::string too_large = "it is larger than " + size_text(largest) + ", more than any marks file holds";
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > largest) {
        problem = too_large;
        return std::nullopt;
    }
    // One byte more than the size, so that a file that grew since is seen to.
    std::string text(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
    std::size_t read = 0;
    for (;;) {
        DWORD count = 0;
        // With a size of 10 the buffer holds 11: an unchanged file stops at 10 and the next read
        // gives 0, while an eleventh byte fills the buffer and is refused here. The test comes
        // before ReadFile because a request for 0 bytes would look like the end of the file.
        if (read == text.size()) {
            problem = "it grew while it was read";
            return std::nullopt;
        }
        if (!ReadFile(file, text.data() + read, static_cast<DWORD>(text.size() - read), &count, nullptr)) {
            problem = error_text(GetLastError());
            return std::nullopt;
        }
        if (count == 0)
            break;
        read += count;
    }
    text.resize(read);
    return text;
}

}  // namespace

std::optional<std::string> read_kept_file(const std::string& path, std::size_t largest, std::string& problem)
{
    // Opened for writing too, so that one that cannot be written (read-only) is refused now.
    const handle file(CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, SHARED, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A file not yet made reads as empty text, not as a failure; a missing folder is a
        // different error and is reported.
        if (error == ERROR_FILE_NOT_FOUND)
            return std::string();
        problem = error_text(error);
        return std::nullopt;
    }
    return read_whole(file.get(), largest, problem);
}

// Holds the lock from before the read until after the move, so that two runs cannot both start
// from the same old text and one lose the other's change. The callback runs under that lock:
// calling this function from it for the same path would wait out the limit and fail.
bool rewrite_kept_file(const std::string& path, std::size_t largest,
                       const std::function<std::string(std::string_view)>& change, std::string& problem)
{
    const std::wstring name = wide(path);
    const handle lock_file(
        CreateFileW((name + L".lock").c_str(), GENERIC_READ | GENERIC_WRITE, SHARED, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (lock_file.get() == INVALID_HANDLE_VALUE) {
        problem = "its lock cannot be made: " + error_text(GetLastError());
        return false;
    }
    const auto give_up = std::chrono::steady_clock::now() + LONGEST_LOCK_WAIT;
    OVERLAPPED whole{};
    // Locks the single byte at offset 0, which Windows allows even in an empty file. Failing
    // immediately keeps the wait in this loop, where it can be given up.
    while (!LockFileEx(lock_file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        if (std::chrono::steady_clock::now() > give_up) {
            problem = "another program has held it locked for " + std::to_string(LONGEST_LOCK_WAIT.count()) + " seconds";
            return false;
        }
        std::this_thread::sleep_for(LOCK_RETRY);
        whole = OVERLAPPED{};
    }
    // The lock goes with the handle, when it is closed on the way out.

    std::string text;
    {
        // Closed at the end of this block, so that no handle of our own is open on the file when
        // it is replaced.
        const handle file(CreateFileW(name.c_str(), GENERIC_READ, SHARED, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_FILE_NOT_FOUND) {
                problem = error_text(GetLastError());
                return false;
            }
        } else {
            auto read = read_whole(file.get(), largest, problem);
            if (!read)
                return false;
            text = std::move(*read);
        }
    }
    const std::string changed = change(text);
    // An unchanged text leaves the file untouched, and a missing file is not created for an empty
    // result.
    if (changed == text)
        return true;

    // For process 1234, "marks" gives "marks.1234.new". Being in the same folder, it can be moved
    // into place by a rename.
    const std::wstring temporary = name + L"." + std::to_wstring(GetCurrentProcessId()) + L".new";
    bool whole_written = false;
    {
        // Opened without sharing, so it must be closed before the move below. CREATE_ALWAYS
        // empties a leftover of the same name.
        const handle written(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (written.get() == INVALID_HANDLE_VALUE) {
            problem = "a new one cannot be written beside it: " + error_text(GetLastError());
            return false;
        }
        std::string_view rest = changed;
        whole_written = true;
        while (!rest.empty() && whole_written) {
            DWORD count = 0;
            // WriteFile may take only part of the text, so the loop goes on with the rest;
            // requiring a count above 0 keeps it from running forever.
            whole_written = WriteFile(written.get(), rest.data(), static_cast<DWORD>(rest.size()), &count, nullptr) &&
                            count > 0;
            rest.remove_prefix(count);
        }
        // Flushed before the move, so that the file's name does not pass to data that has yet to
        // reach the disk.
        whole_written = whole_written && FlushFileBuffers(written.get());
        if (!whole_written)
            problem = error_text(GetLastError());
    }
    if (whole_written &&
        !MoveFileExW(temporary.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        problem = error_text(GetLastError());
        whole_written = false;
    }
    // The old file is still in place after a failure; only the temporary one is removed.
    if (!whole_written)
        DeleteFileW(temporary.c_str());
    return whole_written;
}
