#include "settings/settingsfile.h"

#include "platform/file.h"

namespace lintra::settings {

namespace {

std::string_view folderOf(std::string_view programFile)
{
    std::size_t end = programFile.size();
    while (end > 0 && !platform::isPathSeparator(programFile[end - 1]))
        --end;
    return programFile.substr(0, end);
}

} // namespace

std::string desktopSettingsPath(std::string_view programFile)
{
    return std::string(folderOf(programFile)) + "lintra.ini";
}

std::string serviceSettingsPath(std::string_view programFile)
{
    return std::string(folderOf(programFile)) + "../lintra.ini";
}

std::string desktopSettingsPath(platform::Process& process)
{
    return desktopSettingsPath(process.programFilePath());
}

std::string serviceSettingsPath(platform::Process& process)
{
    return serviceSettingsPath(process.programFilePath());
}

} // namespace lintra::settings
