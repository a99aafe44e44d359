#include "job/memorybudget.h"

#include <new>

namespace lintra::job {

MemoryBudget::MemoryBudget(std::uint64_t limit, platform::PageMemory& memory)
    : limit_(limit), pages_(*this, memory)
{}

MemoryBudget& MemoryBudget::process()
{
    static MemoryBudget budget(platform::memoryLimit() / kShareOfSystem);
    return budget;
}

bool MemoryBudget::tryReserve(std::size_t bytes) noexcept
{
    std::uint64_t used = used_.load(std::memory_order_relaxed);
    do {
        if (used + bytes > limit())
            return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    notePeak(used + bytes);
    return true;
}

void MemoryBudget::charge(std::size_t bytes) noexcept
{
    notePeak(used_.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

void MemoryBudget::notePeak(std::uint64_t used) noexcept
{
    std::uint64_t peak = peak_.load(std::memory_order_relaxed);
    while (used > peak && !peak_.compare_exchange_weak(peak, used, std::memory_order_relaxed)) {
    }
}

void MemoryBudget::release(std::size_t bytes) noexcept { used_.fetch_sub(bytes, std::memory_order_relaxed); }

std::byte* MemoryBudget::BudgetPages::allocate(std::size_t size)
{
    if (!budget_.tryReserve(size))
        throw std::bad_alloc();
    try {
        return memory_.allocate(size);
    } catch (...) {
        budget_.release(size);
        throw;
    }
}

void MemoryBudget::BudgetPages::release(std::byte* block, std::size_t size) noexcept
{
    memory_.release(block, size);
    budget_.release(size);
}

}  // namespace lintra::job
