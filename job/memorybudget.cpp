/*
 * Counts the bytes jobs hold against one limit and recycles their large blocks. Page requests go
 * through BudgetPages, which tries the pool first, then reserves room and asks the system. A
 * released block enters the pool if it may, and its bytes move from used to pooled. The counters
 * are atomics; the mutex guards the list of idle blocks.
 */
#include "job/memorybudget.h"

#include <algorithm>
#include <new>

namespace lintra::job {

MemoryBudget::MemoryBudget(std::uint64_t limit, platform::PageMemory& memory)
    : limit_(limit), memory_(memory), pages_(*this, memory)
{}

MemoryBudget::~MemoryBudget() { drainPool(); }

MemoryBudget& MemoryBudget::process()
{
    static MemoryBudget budget(platform::memoryLimit() / kShareOfSystem);
    return budget;
}

bool MemoryBudget::fits(std::size_t bytes) noexcept
{
    std::uint64_t used = used_.load(std::memory_order_relaxed);
    do {
        if (used + pooled() + bytes > limit())
            return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    notePeak(used + bytes);
    return true;
}

bool MemoryBudget::tryReserve(std::size_t bytes) noexcept
{
    // Idle blocks never keep a job out: they go back to the system first.
    return fits(bytes) || (drainPool() && fits(bytes));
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

std::size_t MemoryBudget::poolBound() const noexcept
{
    // A limit of 256 MiB gives 16 MiB, or eight blocks; below 32 MiB the bound is smaller than one
    // block and nothing is pooled.
    return static_cast<std::size_t>(std::min(kPoolReserve, limit() / kPoolShareOfBudget));
}

std::byte* MemoryBudget::takePooled() noexcept
{
    std::byte* block = nullptr;
    {
        const std::lock_guard lock(poolMutex_);
        if (pool_.empty())
            return nullptr;
        block = pool_.back();
        pool_.pop_back();
        // Leaves the pooled count before fits() runs, which would otherwise count the block twice.
        pooled_.fetch_sub(kPooledBlockSize, std::memory_order_relaxed);
    }
    if (fits(kPooledBlockSize))
        return block;
    // The budget was made smaller meanwhile: the block goes to the system.
    memory_.release(block, kPooledBlockSize);
    return nullptr;
}

bool MemoryBudget::keepPooled(std::byte* block) noexcept
{
    const std::lock_guard lock(poolMutex_);
    if ((pool_.size() + 1) * kPooledBlockSize > poolBound())
        return false;
    try {
        pool_.push_back(block);
    } catch (const std::bad_alloc&) {
        // Without room in the list the block is not kept, and the caller returns it to the system.
        return false;
    }
    pooled_.fetch_add(kPooledBlockSize, std::memory_order_relaxed);
    return true;
}

bool MemoryBudget::drainPool() noexcept
{
    // Emptied under the lock but released after it, so other threads do not wait for the system
    // calls.
    std::vector<std::byte*> idle;
    {
        const std::lock_guard lock(poolMutex_);
        idle.swap(pool_);
        pooled_.fetch_sub(idle.size() * kPooledBlockSize, std::memory_order_relaxed);
    }
    for (std::byte* block : idle)
        memory_.release(block, kPooledBlockSize);
    return !idle.empty();
}

std::byte* MemoryBudget::BudgetPages::allocate(std::size_t size)
{
    // A pooled block was already charged by takePooled, so it skips the reservation below.
    if (size == kPooledBlockSize)
        if (std::byte* block = budget_.takePooled())
            return block;
    if (!budget_.tryReserve(size))
        throw std::bad_alloc();
    try {
        return memory_.allocate(size);
    } catch (...) {
        // The reservation is undone, or the failed block would take up budget for good.
        budget_.release(size);
        throw;
    }
}

void MemoryBudget::BudgetPages::release(std::byte* block, std::size_t size) noexcept
{
    if (size != kPooledBlockSize || !budget_.keepPooled(block))
        memory_.release(block, size);
    budget_.release(size);
}

}  // namespace lintra::job
