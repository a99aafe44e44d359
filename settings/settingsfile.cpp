#include "settings/settingsfile.h"

#include "platform/file.h"

namespace lintra::settings {

std::string desktopSettingsPath(std::string_view programFile)
{
    return std::string(platform::folderOfPath(programFile)) + "lintra.ini";
}

std::string serviceSettingsPath(std::string_view programFile)
{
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
