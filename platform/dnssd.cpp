#include "platform/dnssd.h"

#include <charconv>

namespace lintra::platform {

std::string cutUtf8(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that does not fit whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string alternativeServiceName(const std::string& name)
{
    constexpr std::size_t kMaxLabel = 63;
    std::string base = name;
    unsigned number = 2;
    // A name that already ends in " #n" gets the next number.
    if (const auto hash = name.rfind(" #"); hash != std::string::npos && hash + 2 < name.size()) {
        unsigned n = 0;
        const char* first = name.data() + hash + 2;
        const char* last = name.data() + name.size();
        const auto [end, error] = std::from_chars(first, last, n);
        if (error == std::errc() && end == last && *first != '0') {
            base = name.substr(0, hash);
            number = n + 1;
        }
    }
    const std::string suffix = " #" + std::to_string(number);
    return cutUtf8(base, kMaxLabel - suffix.size()) + suffix;
}

}  // namespace lintra::platform
