// Appending to a text log file: opened for writing with read sharing only,
// written, flushed and closed again in one call.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace lintra::platform {

class LogFiles {
public:
    virtual ~LogFiles() = default;
    // Appends the bytes after the file's last byte, creating the file when it
    // is missing. A failed write leaves the file as it was before the call.
    // Raises std::runtime_error with the failed operation's text:
    // "Cannot create file "%s". %s", "Cannot open file "%s". %s" or the OS
    // error message of a failed write.
    virtual void append(const std::string& path, std::string_view bytes) = 0;
};

LogFiles& systemLogFiles();

}  // namespace lintra::platform
