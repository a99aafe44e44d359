#include "settings/targetsettings.h"

#include "settings/settingsfile.h"

namespace lintra::settings {

std::string copyFolder(const IniFile& file)
{
    std::string folder = file.readString(kSection, kCopyKey, "");
    const std::size_t first = folder.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return folder.substr(first, folder.find_last_not_of(" \t") - first + 1);
}

}  // namespace lintra::settings
