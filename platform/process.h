// The running program, the administrator check, and running another program
// until it ends.
#pragma once

#include <cstddef>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lintra::platform {

class Process {
public:
    virtual ~Process() = default;
    // The full path of the running program file, whatever the working
    // directory is.
    virtual std::string programFilePath() = 0;
};

Process& systemProcess();

// Raises this program's soft limit of open descriptors to its hard limit
// (Linux; nothing on Windows, which has no such limit for sockets). Every
// connection takes one, and the soft limit a service starts with (1024 under
// systemd) would stop the listener after about a thousand open connections.
void raiseOpenFileLimit() noexcept;

// The most connections this program can hold at once and still open what a
// job needs besides (the spooler's connection, spill and log files): its
// soft limit of open descriptors less kDescriptorReserve on Linux;
// kUnboundedConnectionLimit where the system sets no such limit (Windows).
inline constexpr std::size_t kDescriptorReserve = 64;
inline constexpr std::size_t kUnboundedConnectionLimit = 10000;
std::size_t connectionLimit() noexcept;

// What a program reported when it had ended. Windows programs show their own
// message boxes, so there this is not filled; a Linux program writes its
// messages on its standard output and error instead, which are caught here.
struct ProgramReport {
    int exitCode = 0;  // 128 + the signal's number when a signal ended it
    std::string output;  // standard output
    std::string errorOutput;  // standard error
};

class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;

    // isAdministrator: whether this program runs with administrator rights
    // (Windows: shell32's answer, elevated under user account control;
    // Linux: effective user id 0).
    virtual bool isAdministrator() = 0;

    // Starts a program from a command line, without a console window, and
    // returns once it has ended. The first token names the program (in double
    // quotes when its path has blanks); the program inherits the environment
    // and the current folder, and no handle or descriptor of this program
    // beyond its standard ones (Linux: the pipes that catch its output), so
    // no socket of a listener outlives the listener's stop. While it runs,
    // `whileWaiting` is called every 10 ms so the caller can keep its window
    // responsive. A program that cannot be started raises OSError with the
    // system's code; nothing is run then.
    virtual std::optional<ProgramReport> runAndWait(const std::string& commandLine,
                                                    const std::function<void()>& whileWaiting) = 0;
};

ProgramRunner& systemProgramRunner();

// The arguments of a command line by the Windows rules: blanks and tabs
// separate, double quotes group, 2n backslashes before a quote give n
// backslashes and the quote toggles grouping, 2n+1 give n and a literal
// quote; other backslashes are literal. (The Linux runner starts the program
// with these arguments.)
std::vector<std::string> splitCommandLine(std::string_view commandLine);

}  // namespace lintra::platform
