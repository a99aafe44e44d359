// The settings of printing without a spooler: the copy folder.
#pragma once

#include <string>

#include "settings/inifile.h"

namespace lintra::settings {

// The folder named by copy= in [setup], without blanks around it; empty:
// no copies are kept.
std::string copyFolder(const IniFile& file);

}  // namespace lintra::settings
