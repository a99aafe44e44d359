/*
 * Converts strictly between UTF-8 and UTF-16, and trims, lowers and compares text byte by byte.
 * Validation and the conversion to UTF-16 both walk the input through decodeOne, so they accept
 * exactly the same texts; the way back checks surrogate pairs itself and writes through
 * appendUtf8. Malformed input is not replaced: isValidUtf8 answers false, the converters throw
 * EncodingError. The ASCII helpers leave bytes from 0x80 up unchanged.
 */
#include "platform/text.h"

#include <cstdint>

namespace lintra::platform {

namespace {

// Decodes one code point starting at s[i]; returns false for anything that
// is not well-formed UTF-8.
bool decodeOne(std::string_view s, std::size_t& i, char32_t& cp)
{
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    std::size_t len = 0;
    // The smallest code point that needs this length; a smaller result is an overlong form.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1Fu;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0Fu;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07u;
        min = 0x10000;
    } else {
        return false;
    }
    // Checked before the loop, so a sequence cut off by the end of the text is refused without
    // reading past it.
    if (i + len > s.size())
        return false;
    for (std::size_t k = 1; k < len; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // C0 80 would decode to 0, below the two-byte minimum 0x80, and is refused; so are surrogates
    // and values past the last code point.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    // Moves on only after success; on failure i still points at the bad sequence.
    i += len;
    return true;
}

// Expects a code point already checked. U+20AC goes out as E2 82 AC.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Space (0x20) counts too; the cast keeps bytes from 0x80 up out where char is signed.
bool isControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

bool isValidUtf8(std::string_view bytes)
{
    char32_t cp = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (!decodeOne(bytes, i, cp))
            return false;
    }
    return true;
}

std::u16string utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    // Enough for any input: no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    char32_t cp = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        if (!decodeOne(utf8, i, cp))
            throw EncodingError();
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D, the lower ten, 0x200,
            // give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF)
                throw EncodingError();
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            throw EncodingError();
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::string_view trimLeftControl(std::string_view s)
{
    std::size_t b = 0;
    while (b < s.size() && isControl(s[b]))
        ++b;
    return s.substr(b);
}

std::string_view trimRightControl(std::string_view s)
{
    std::size_t e = s.size();
    while (e > 0 && isControl(s[e - 1]))
        --e;
    return s.substr(0, e);
}

std::string_view trimControl(std::string_view s) { return trimRightControl(trimLeftControl(s)); }

bool isAscii(std::string_view s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = asciiLower(c);
    return out;
}

int compareAsciiNoCase(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so bytes from 0x80 up sort after ASCII.
        const int d =
            static_cast<unsigned char>(asciiLower(a[i])) - static_cast<unsigned char>(asciiLower(b[i]));
        if (d != 0)
            return d;
    }
    // The common length matched, so the shorter text sorts first: "ab" before "ABC".
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace lintra::platform
