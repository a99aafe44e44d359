/*
 * Turns error codes into messages, exceptions or SystemError values around the text from
 * systemErrorText.
 */
#include "platform/oserror.h"

namespace lintra::platform {

std::string osErrorMessage(int code)
{
    if (code == 0)
        return "A call to an OS function failed";
    std::string text = systemErrorText(code);
    // Without the cast, bytes above 0x7F would be negative where char is signed and be stripped as
    // blanks.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.'))
        text.pop_back();
    return "System Error.  Code: " + std::to_string(code) + ".\r\n" + text;
}

void raiseOSError(int code) { throw OSError(code, osErrorMessage(code)); }

SystemError systemError(int code) { return SystemError{code, systemErrorText(code)}; }

}  // namespace lintra::platform
