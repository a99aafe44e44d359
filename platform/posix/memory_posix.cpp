// Blocks from mmap. Where transparent huge pages can be had (the system's
// setting is "always" or "madvise"), a block is placed on a huge-page
// boundary and marked for them, so filling 2 MiB costs one fault instead of
// 512.
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <new>
#include <string>

namespace lintra::platform {

namespace {

std::size_t transparentHugePageSize()
{
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string setting;
    std::getline(enabled, setting);
    // The chosen value is the one in brackets: "always [madvise] never".
    if (setting.find("[never]") != std::string::npos || setting.find('[') == std::string::npos)
        return 0;
    std::ifstream size("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
    std::size_t bytes = 0;
    if (!(size >> bytes))
        return 0;
    return bytes;
}

class PosixPageMemory final : public PageMemory {
public:
    PosixPageMemory() : huge_(transparentHugePageSize()) {}

    std::byte* allocate(std::size_t size) override
    {
        const bool huge = huge_ != 0 && size % huge_ == 0;
        // A huge block needs a huge-page boundary: map one huge page more and
        // give back the ends around the aligned part.
        const std::size_t mapped = huge ? size + huge_ : size;
        void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        auto* base = static_cast<std::byte*>(p);
        if (!huge)
            return base;
        const auto address = reinterpret_cast<std::uintptr_t>(base);
        const std::size_t lead = (huge_ - address % huge_) % huge_;
        if (lead != 0)
            ::munmap(base, lead);
        if (huge_ - lead != 0)
            ::munmap(base + lead + size, huge_ - lead);
        std::byte* block = base + lead;
        // Advice only: without it the block is still usable, in small pages.
        ::madvise(block, size, MADV_HUGEPAGE);
        return block;
    }

    void release(std::byte* block, std::size_t size) noexcept override { ::munmap(block, size); }

    std::size_t hugePageSize() const noexcept override { return huge_; }

private:
    std::size_t huge_;
};

} // namespace

PageMemory& systemPageMemory()
{
    static PosixPageMemory memory;
    return memory;
}

} // namespace lintra::platform
