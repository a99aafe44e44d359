#include "settings/valuerules.h"

namespace lintra::settings {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::int32_t> parseWholeNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    // One sign at most: in "+-5" the "-" reaches the digit loop and the text is refused.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string_view rest = text.substr(i);
    if (rest.empty())
        return std::nullopt;

    std::size_t prefix = 0;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')
        prefix = 1;
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        prefix = 2;

    if (prefix != 0) {
        const std::string_view digits = rest.substr(prefix);
        // Eight digits fill 32 bits. The count includes leading zeros, so "$000000001" is refused.
        if (digits.empty() || digits.size() > 8)
            return std::nullopt;
        std::uint32_t pattern = 0;
        for (const char c : digits) {
            const int d = hexDigit(c);
            if (d < 0)
                return std::nullopt;
            pattern = (pattern << 4) | static_cast<std::uint32_t>(d);
        }
        // Unsigned negation wraps: "-$1" becomes 0xFFFFFFFF, which reads as -1, just as
        // "$FFFFFFFF" does.
        if (negative)
            pattern = 0u - pattern;
        return static_cast<std::int32_t>(pattern);
    }

    // Decimal: accumulate the magnitude and stop as soon as it leaves the range.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t magnitude = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Checking after each digit keeps the magnitude far below the 64-bit limit, however long
        // the text is.
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    // Negating as unsigned lets "-2147483648" through, whose magnitude does not fit a signed
    // 32-bit value.
    const auto low = static_cast<std::uint32_t>(magnitude);
    return static_cast<std::int32_t>(negative ? 0u - low : low);
}

bool boolFromText(std::string_view text, bool defaultValue)
{
    const auto number = parseWholeNumber(text);
    return number ? *number != 0 : defaultValue;
}

std::string_view boolText(bool value) { return value ? "1" : "0"; }

std::uint16_t portFromText(std::string_view text)
{
    const auto number = parseWholeNumber(text);
    if (!number)
        return kDefaultPort;
    // "65616" gives 80 and "-1" gives 65535; "0" stays 0 and does not become the default.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(*number) & 0xFFFFu);
}

std::chrono::seconds timeoutFromText(std::string_view text)
{
    const auto number = parseWholeNumber(text);
    if (!number || *number < 0)
        return kDefaultTimeout;
    return std::chrono::seconds(*number);
}

std::size_t maxConnectionsFromText(std::string_view text, std::size_t defaultValue)
{
    const auto number = parseWholeNumber(text);
    if (!number || *number <= 0)
        return defaultValue;
    return static_cast<std::size_t>(*number);
}

std::uint64_t maxJobBytesFromText(std::string_view text)
{
    const auto number = parseWholeNumber(text);
    if (!number || *number <= 0)
        return 0;
    return static_cast<std::uint64_t>(*number) << 20;
}

}  // namespace lintra::settings
