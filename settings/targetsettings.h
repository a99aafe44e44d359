// The settings of printing without a spooler: the copy folder (copy=, in
// [setup] and in each [port N]).
#pragma once

#include <string>
#include <string_view>

namespace lintra::settings {

// The folder a copy= value names: the value without blanks around it; empty:
// no copies are kept.
std::string copyFolderFromText(std::string_view text);

}  // namespace lintra::settings
