#include "platform/text.h"

#include <unicode/unistr.h>
#include <unicode/uchar.h>

namespace lintra::platform {

int compareTextNoCase(std::string_view a, std::string_view b)
{
    // Two ASCII texts fold to their lower case, in the same order as the full
    // folding gives; it spares converting long names for every comparison.
    if (isAscii(a) && isAscii(b))
        return compareAsciiNoCase(a, b);
    const auto ua =
        icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())));
    const auto ub =
        icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT);
}

std::string ansiToUtf8(std::string_view bytes)
{
    if (isValidUtf8(bytes))
        return std::string(bytes);
    // Each well-formed character is kept; each byte that starts none becomes
    // U+FFFD.
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t length = 0;
        for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
            if (isValidUtf8(bytes.substr(i, n))) {
                length = n;
                break;
            }
        }
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string lowerCaseText(std::string_view utf8)
{
    auto text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    std::string out;
    text.toLower().toUTF8String(out);
    return out;
}

}  // namespace lintra::platform
