/*
 * Copies argv into owned strings, leaving out argv[0]; argc below 2 gives an empty list.
 */
#include "platform/cmdline.h"

namespace lintra::platform {

std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

}  // namespace lintra::platform
