/*
 * Splits a command line in one pass, one argument per outer round; a quote left open is no error
 * and groups up to the end of the line.
 */
#include "platform/process.h"

namespace lintra::platform {

std::vector<std::string> splitCommandLine(std::string_view line)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (;;) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i >= line.size())
            return args;
        // Only reached at a non-blank, so a bare "" still gives an empty argument.
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !blank(line[i]))) {
            if (line[i] == '\\') {
                // The run is counted whole first, as its meaning hangs on what follows: three
                // backslashes and a quote give one backslash and a literal quote, three before a
                // letter stay three.
                std::size_t n = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++n;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // an even count leaves the quote to toggle grouping
                } else {
                    arg.append(n, '\\');
                }
            } else if (line[i] == '"') {
                // Inside quotes, "" is a literal quote (as the C runtime reads it).
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    // Skips both quotes with grouping still on: "a""b" gives a"b.
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
}

}  // namespace lintra::platform
