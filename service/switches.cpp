#include "service/switches.h"

#include "platform/text.h"

namespace lintra::service {

bool hasSwitch(const std::vector<std::string>& args, std::string_view name)
{
    for (const std::string& arg : args) {
        // An argument that is no text cannot name a switch.
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-') || !platform::isValidUtf8(arg))
            continue;
        // One leading character is dropped: "/install" is compared as "install", but "--install"
        // as "-install", which is no match.
        if (platform::sameTextNoCase(std::string_view(arg).substr(1), name))
            return true;
    }
    return false;
}

Switches parseSwitches(const std::vector<std::string>& args)
{
    return {hasSwitch(args, "INSTALL"), hasSwitch(args, "UNINSTALL"), hasSwitch(args, "SILENT")};
}

}  // namespace lintra::service
