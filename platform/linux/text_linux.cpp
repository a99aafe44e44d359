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
    const auto ua = icu::UnicodeString::fromUTF8(
        icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())));
    const auto ub = icu::UnicodeString::fromUTF8(
        icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT);
}

} // namespace lintra::platform
