// Appending to a text log file kept to a bound: opened for writing with read
// sharing only, checked, written and closed again in one call; rotated by
// size into numbered older files ("lintra.log" -> "lintra.log.1" ... ".5").
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lintra::platform {

// Every open, of the log and of its older files alike, refuses a symbolic
// link, a file with a second hard link and anything but a regular file, so
// a link made after the file was handed to the service is never followed.
class LogFiles {
public:
    static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

    virtual ~LogFiles() = default;
    // Appends the bytes after the file's last byte, creating the file when it
    // is missing; unless the file already holds bytes and would grow beyond
    // `limit` bytes: then nothing is written and the result is false. A failed
    // write leaves the file as it was before the call. Raises
    // std::runtime_error with the failed operation's text:
    // "Cannot create file "%s". %s", "Cannot open file "%s". %s" or the OS
    // error message of a failed write.
    virtual bool append(const std::string& path, std::string_view bytes, std::uint64_t limit = kNoLimit) = 0;
    // Gives `to` the bytes of `from` (creating `to` when missing) and empties
    // `from`, both files staying where they are: the service may write the
    // files but not their folder, so a rename is not open to it. Nothing
    // happens when `from` is missing. Raises std::runtime_error as append.
    virtual void moveContents(const std::string& from, const std::string& to) = 0;
};

LogFiles& systemLogFiles();

// For the implementations: raises the error of an open that failed or was
// refused, "Cannot open file "%s". %s" (or "Cannot create file" when the
// file did not exist), with the full path and the reason.
[[noreturn]] void failLogFileOpen(const std::string& fullPath, bool existed, const std::string& reason);

// How large the log may grow and how many older files are kept.
struct LogRotation {
    std::uint64_t fileBytes = 10u << 20;
    int olderFiles = 5;
};

// The name of the older file number n (1: the newest): "lintra.log.1".
std::string olderLogFile(const std::string& path, int n);

// Appends the bytes; when they would take the file beyond its bound, the
// older files move up by one first (the oldest is overwritten) and the log
// starts empty. Bytes larger than the bound alone still go in whole.
void appendRotating(LogFiles& files, const std::string& path, std::string_view bytes,
                    const LogRotation& rotation);

}  // namespace lintra::platform
