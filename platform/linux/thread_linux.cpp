#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lintra::platform {

void raiseCurrentThreadPriority() noexcept
{
    // Linux keeps a nice value per thread; lowering it needs the right to do
    // so (root or CAP_SYS_NICE). Without it the thread keeps normal priority.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, tid);
    (void)::setpriority(PRIO_PROCESS, tid, current - 2);
}

}  // namespace lintra::platform
