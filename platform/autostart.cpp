#include "platform/autostart.h"

namespace lintra::platform {

std::string autostartDesktopEntry(const std::string& name, const std::string& programPath)
{
    // The Exec value: the path as one quoted argument, in which the quote,
    // backquote, dollar and backslash take a backslash and % is doubled; then
    // the string escaping of the file doubles every backslash once more.
    std::string quoted = "\"";
    for (const char c : programPath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string exec;
    for (const char c : quoted) {
        if (c == '\\')
            exec += "\\\\";
        else if (c == '\n')
            exec += "\\n";
        else if (c == '\r')
            exec += "\\r";
        else if (c == '\t')
            exec += "\\t";
        else
            exec += c;
    }
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n";
}

}  // namespace lintra::platform
