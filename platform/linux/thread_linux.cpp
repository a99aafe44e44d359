#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace lintra::platform {

void raiseCurrentThreadPriority() noexcept
{
    // Linux keeps a nice value per thread; lowering it needs the right to do
    // so (root or CAP_SYS_NICE). Without it the thread keeps normal priority.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, tid);
    (void)::setpriority(PRIO_PROCESS, tid, current - 2);
}

std::size_t processThreadCount() noexcept
{
    // The kernel's own count, one line of the process's status.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return static_cast<std::size_t>(std::stoul(line.substr(8)));
    return 0;
}

}  // namespace lintra::platform
