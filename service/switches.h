// The service program's switches: "/" or "-" followed by the name, in any
// case, anywhere among the arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lintra::service {

bool hasSwitch(const std::vector<std::string>& args, std::string_view name);

struct Switches {
    bool install = false;
    bool uninstall = false;
    bool silent = false;
};

Switches parseSwitches(const std::vector<std::string>& args);

}  // namespace lintra::service
