// The escapes and number texts the three renderers share.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "status/statusrender.h"

namespace lintra::status {

// Without a format or precision argument, to_chars picks the shortest text that reads back as the
// same double and ignores the locale: 0.1 gives "0.1", never a decimal comma.
std::string numberText(double value)
{
    if (!std::isfinite(value))
        return value > 0 ? "+Inf" : value < 0 ? "-Inf" : "NaN";
    // The longest shortest form of a double has 24 characters, as in "-2.2250738585072014e-308",
    // so it fits.
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would pass the test for
        // control characters below; as unsigned it is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// One pass over the input, so replacements are not escaped again: "<" becomes "&lt;" and its
// ampersand stays as it is.
std::string escapedText(std::string_view text, std::initializer_list<Escape> escapes)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const Escape* found =
            std::find_if(escapes.begin(), escapes.end(), [c](const Escape& e) { return e.c == c; });
        if (found != escapes.end())
            out += found->text;
        else
            out += c;
    }
    return out;
}

std::string htmlText(std::string_view text)
{
    return escapedText(text,
                       {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}});
}

std::string labelValue(std::string_view text)
{
    return escapedText(text, {{'\\', "\\\\"}, {'"', "\\\""}, {'\n', "\\n"}});
}

}  // namespace lintra::status
