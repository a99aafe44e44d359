#include "platform/thread.h"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/win32/uniquehandle.h"

namespace lintra::platform {

void raiseCurrentThreadPriority() noexcept
{
    // Without the right to raise it, the thread simply keeps its priority.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

std::size_t processThreadCount() noexcept
{
    // A snapshot holds the threads of every process: count ours.
    const win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return 0;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    std::size_t count = 0;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == self)
            ++count;
    return count;
}

}  // namespace lintra::platform
