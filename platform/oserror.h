// The OS error: a failed platform call, its error code and the system's text.
// Error codes are Windows error numbers on every system; the Linux layer maps
// errno and its own failures onto them.
#pragma once

#include <stdexcept>
#include <string>

namespace lintra::platform {

class OSError : public std::runtime_error {
public:
    OSError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The calling thread's last error code (GetLastError on Windows, a
// thread-local value of our own on Linux).
int lastError() noexcept;
void setLastError(int code) noexcept;

// The system's message text for a code, as the system gives it.
std::string systemErrorText(int code);

// "System Error.  Code: %d.\r\n%s%s" with the system text stripped of trailing
// blanks, control characters and full stops, and an empty additional text;
// "A call to an OS function failed" for code 0.
std::string osErrorMessage(int code);

[[noreturn]] void raiseOSError(int code);
[[noreturn]] void raiseLastOSError();

}  // namespace lintra::platform
