#include "platform/text.h"

#include <algorithm>

#include <unicode/unistr.h>
#include <unicode/uchar.h>

namespace lintra::platform {

namespace {

unsigned char foldAscii(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

} // namespace

int compareTextNoCase(std::string_view a, std::string_view b)
{
    // Two ASCII texts fold to their lower case, in the same order as the full
    // folding gives; it spares converting long names for every comparison.
    if (isAscii(a) && isAscii(b)) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i)
            if (const int d = foldAscii(a[i]) - foldAscii(b[i]); d != 0)
                return d;
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }
    const auto ua = icu::UnicodeString::fromUTF8(
        icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())));
    const auto ub = icu::UnicodeString::fromUTF8(
        icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT);
}

} // namespace lintra::platform
