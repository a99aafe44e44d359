// Blocks from VirtualAlloc. Large pages need the "lock pages in memory"
// right, which a service or desktop program does not have by default, so
// blocks come in ordinary pages.
#include "platform/memory.h"

#include <windows.h>

#include <cstdint>
#include <new>

namespace lintra::platform {

namespace {

class Win32PageMemory final : public PageMemory {
public:
    std::byte* allocate(std::size_t size) override
    {
        void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<std::byte*>(p);
    }

    void release(std::byte* block, std::size_t) noexcept override { VirtualFree(block, 0, MEM_RELEASE); }

    // Committed pages are backed on first use; there is no request that backs
    // private pages ahead without locking them in memory.
    bool canPrefault() const noexcept override { return false; }
    void prefault(std::byte*, std::size_t) noexcept override {}
};

}  // namespace

PageMemory& systemPageMemory()
{
    static Win32PageMemory memory;
    return memory;
}

std::uint64_t memoryLimit() noexcept
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    std::uint64_t limit = GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : UINT64_MAX;
    // A job object may cap this process, or all the processes of its job.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
        if ((job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0 &&
            job.ProcessMemoryLimit < limit)
            limit = job.ProcessMemoryLimit;
        if ((job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0 &&
            job.JobMemoryLimit < limit)
            limit = job.JobMemoryLimit;
    }
    return limit;
}

}  // namespace lintra::platform
