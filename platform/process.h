// The running program.
#pragma once

#include <string>

namespace lintra::platform {

class Process {
public:
    virtual ~Process() = default;
    // The full path of the running program file, whatever the working
    // directory is.
    virtual std::string programFilePath() = 0;
};

Process& systemProcess();

} // namespace lintra::platform
