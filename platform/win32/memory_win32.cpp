// Blocks from VirtualAlloc. Large pages need the "lock pages in memory"
// right, which a service or desktop program does not have by default, so
// blocks come in ordinary pages.
#include "platform/memory.h"

#include <windows.h>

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

    void release(std::byte* block, std::size_t) noexcept override
    {
        VirtualFree(block, 0, MEM_RELEASE);
    }

    // Committed pages are backed on first use; there is no request that backs
    // private pages ahead without locking them in memory.
    bool canPrefault() const noexcept override { return false; }
    void prefault(std::byte*, std::size_t) noexcept override {}
};

} // namespace

PageMemory& systemPageMemory()
{
    static Win32PageMemory memory;
    return memory;
}

} // namespace lintra::platform
