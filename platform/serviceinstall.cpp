/*
 * Refuses command text byte by byte for control characters, then as a whole for malformed UTF-8.
 */
#include "platform/serviceinstall.h"

#include "platform/text.h"

namespace lintra::platform {

bool unsafeCommandText(std::string_view text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return true;
    }
    return !isValidUtf8(text);
}

}  // namespace lintra::platform
