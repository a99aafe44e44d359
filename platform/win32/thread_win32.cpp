#include "platform/thread.h"

#include <windows.h>

namespace lintra::platform {

void raiseCurrentThreadPriority() noexcept
{
    // Without the right to raise it, the thread simply keeps its priority.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

}  // namespace lintra::platform
