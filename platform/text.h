// Text facilities: UTF-8 inside, UTF-16 at the system boundary.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace lintra::platform {

// The message of every failed decoding of bytes into text.
inline constexpr std::string_view kNoMappingText =
    "No mapping for the Unicode character exists in the target multi-byte code page";

// Raised when bytes are not well-formed UTF-8, or UTF-16 holds a lone surrogate.
class EncodingError : public std::runtime_error {
public:
    EncodingError() : std::runtime_error(std::string(kNoMappingText)) {}
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

std::u16string utf8ToUtf16(std::string_view utf8);  // throws EncodingError
std::string utf16ToUtf8(std::u16string_view utf16);  // throws EncodingError

// Removes leading / trailing characters with codes up to U+0020 (blanks and
// control characters).
std::string_view trimControl(std::string_view s);
std::string_view trimLeftControl(std::string_view s);
std::string_view trimRightControl(std::string_view s);

// The lower case of a text, by the system's case mapping (ICU on Linux, the
// NLS functions on Windows).
std::string lowerCaseText(std::string_view utf8);

// Text in the system's 8-bit code page (Windows: the ANSI code page; Linux:
// UTF-8, where a byte that forms no character becomes U+FFFD) as UTF-8.
std::string ansiToUtf8(std::string_view bytes);

// Whether every byte is below 0x80.
bool isAscii(std::string_view s);

// ASCII case folding: A to Z become a to z, every other byte (and so every
// byte of a non-ASCII UTF-8 character) stays as it is.
char asciiLower(char c);
std::string asciiLower(std::string_view s);
// Compares byte by byte after folding A to Z onto a to z; returns <0, 0 or >0
// (unsigned byte order, shorter first on a common prefix).
int compareAsciiNoCase(std::string_view a, std::string_view b);
inline bool sameAsciiNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && compareAsciiNoCase(a, b) == 0;
}

// Compares two texts without regard to letter case, with the system's
// locale-aware case folding (ICU on Linux, the NLS functions on Windows).
// Returns <0, 0 or >0.
int compareTextNoCase(std::string_view a, std::string_view b);
inline bool sameTextNoCase(std::string_view a, std::string_view b) { return compareTextNoCase(a, b) == 0; }

}  // namespace lintra::platform
