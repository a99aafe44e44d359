// The text of a file: its byte-order mark and its lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lintra::platform {

// The text of bytes that start with a byte-order mark (UTF-8, UTF-16 LE or
// UTF-16 BE), as UTF-8; nothing when they start with none. Raises
// EncodingError for bytes that are not text in that encoding, a UTF-16 text
// cut in the middle of a character included.
std::optional<std::string> decodeWithByteOrderMark(std::string_view bytes);

// Calls f for every line of the text: lines end at CR LF, at a lone LF and at
// a lone CR, and a line end at the very end adds no empty line.
template <typename F>
void forEachLine(std::string_view text, F f)
{
    // A plain scan for the two line-end characters: find_first_of looks up
    // every character in the set with a call of its own.
    const auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };
    std::size_t start = 0;
    while (start < text.size()) {
        const auto at =
            std::find_if(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), isLineEnd);
        if (at == text.end()) {
            f(text.substr(start));
            return;
        }
        const auto end = static_cast<std::size_t>(at - text.begin());
        f(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}

}  // namespace lintra::platform
