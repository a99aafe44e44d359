// The program's command-line arguments as UTF-8 (on Windows taken from the
// UTF-16 command line, not from the narrow argv).
#pragma once

#include <string>
#include <vector>

namespace lintra::platform {

// Every argument after the program name.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace lintra::platform
