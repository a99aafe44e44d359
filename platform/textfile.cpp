#include "platform/textfile.h"

#include <cstdint>

#include "platform/text.h"

namespace lintra::platform {

namespace {

std::string decodeUtf16(std::string_view bytes, bool bigEndian)
{
    if (bytes.size() % 2 != 0)
        throw EncodingError();  // a character cut in half
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const auto first = static_cast<std::uint8_t>(bytes[i]);
        const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
        units += bigEndian ? static_cast<char16_t>((first << 8) | second)
                           : static_cast<char16_t>((second << 8) | first);
    }
    return utf16ToUtf8(units);
}

}  // namespace

std::optional<std::string> decodeWithByteOrderMark(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
        if (!isValidUtf8(bytes))
            throw EncodingError();
        return std::string(bytes);
    }
    if (bytes.starts_with("\xFF\xFE"))
        return decodeUtf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF"))
        return decodeUtf16(bytes.substr(2), true);
    // Differs from a mark with nothing after it, which yields an empty string.
    return std::nullopt;
}

}  // namespace lintra::platform
