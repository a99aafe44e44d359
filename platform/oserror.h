// The OS error: a failed platform call, its error code and the system's text.
// Error codes are Windows error numbers on every system; the Linux layer maps
// errno and its own failures onto them.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/result.h"

namespace lintra::platform {

class OSError : public std::runtime_error {
public:
    OSError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The system's message text for a code, as the system gives it.
std::string systemErrorText(int code);

// The error of a code with the system's text for it.
SystemError systemError(int code);

// "System Error.  Code: %d.\r\n%s%s" with the system text stripped of trailing
// blanks, control characters and full stops, and an empty additional text;
// "A call to an OS function failed" for code 0.
std::string osErrorMessage(int code);

[[noreturn]] void raiseOSError(int code);

}  // namespace lintra::platform
