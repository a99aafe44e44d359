// Blocks from mmap, in ordinary pages. Huge pages were measured to cost more
// than they save here: fresh ones come from memory the system has not used
// yet, and zeroing them was up to four times slower than zeroing small pages
// that have been used before. The page work is instead done ahead of the
// receiver (prefault), on another thread.
#include "platform/memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <new>

namespace lintra::platform {

namespace {

class PosixPageMemory final : public PageMemory {
public:
    std::byte* allocate(std::size_t size) override
    {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<std::byte*>(p);
    }

    void release(std::byte* block, std::size_t size) noexcept override { ::munmap(block, size); }

    bool canPrefault() const noexcept override { return populate_; }

    void prefault(std::byte* block, std::size_t size) noexcept override
    {
        // Faults every page in, writable, without writing to it.
        if (populate_ && ::madvise(block, size, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
            populate_ = false;  // a kernel older than the request
    }

private:
    std::atomic<bool> populate_{true};
};

} // namespace

PageMemory& systemPageMemory()
{
    static PosixPageMemory memory;
    return memory;
}

} // namespace lintra::platform
