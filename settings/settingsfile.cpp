#include "settings/settingsfile.h"

#include <charconv>

#include "platform/file.h"

namespace lintra::settings {

std::string desktopSettingsPath(std::string_view programFile)
{
    return std::string(platform::folderOfPath(programFile)) + "lintra.ini";
}

std::string serviceSettingsPath(std::string_view programFile)
{
    // The ".." stays in the text: "/opt/a/b/prog" gives "/opt/a/b/../lintra.ini".
    return std::string(platform::folderOfPath(programFile)) + "../lintra.ini";
}

std::string desktopSettingsPath(platform::Process& process)
{
    return desktopSettingsPath(process.programFilePath());
}

std::string serviceSettingsPath(platform::Process& process)
{
    return serviceSettingsPath(process.programFilePath());
}

}  // namespace lintra::settings

namespace lintra::settings {

long keepHoursFromText(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    long hours = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), hours);
    if (ec != std::errc() || end != text.data() + text.size() || hours < 0)
        return kDefaultKeepHours;
    return hours;
}

}  // namespace lintra::settings
