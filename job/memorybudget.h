// The memory that received jobs may hold, all jobs together. A job keeps its
// bytes in memory while the budget has room and continues in a temporary
// file beyond it (see JobBuffer), so however large or many the jobs are, the
// program's memory stays within the budget plus a little per connection,
// and the system never has to take it back by ending the program.
//
// The process's budget is a quarter of what the system offers the program
// (its memory cgroup's limit where it has one, the physical memory
// otherwise): the rest is left to the spilled jobs' file cache, the
// connections and the other programs.
//
// Page blocks of the pooled size that a job gives back are kept, backed, in
// a small pool and handed to the next job that asks, so jobs one after the
// other do not pay the system for fresh zeroed pages and for unmapping them
// again. The pool holds at most a small reserve (the rest goes back to the
// system at once, so a flood of large jobs leaves no memory held), counts
// against the budget like the jobs' blocks, and gives its blocks back to the
// system whenever the budget needs their room.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/memory.h"

namespace lintra::job {

class MemoryBudget {
public:
    static constexpr std::uint64_t kShareOfSystem = 4;  // the budget is 1/4 of the system's offer
    // The size of the blocks the pool keeps (a job's large blocks).
    static constexpr std::size_t kPooledBlockSize = 2 * 1024 * 1024;
    // The pool keeps at most this much, and at most 1/16 of the budget.
    static constexpr std::uint64_t kPoolReserve = 64 * 1024 * 1024;
    static constexpr std::uint64_t kPoolShareOfBudget = 16;

    explicit MemoryBudget(std::uint64_t limit, platform::PageMemory& memory = platform::systemPageMemory());
    // Gives the pool's blocks back to the system.
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // The budget every job shares, sized on first use.
    static MemoryBudget& process();

    std::uint64_t limit() const noexcept { return limit_.load(std::memory_order_relaxed); }
    // A new size (tests make it small); bytes held beyond it stay held.
    void setLimit(std::uint64_t limit) noexcept { limit_.store(limit, std::memory_order_relaxed); }
    // The bytes the jobs hold (the pool's idle blocks not among them).
    std::uint64_t used() const noexcept { return used_.load(std::memory_order_relaxed); }
    // The bytes in idle blocks kept for the next job.
    std::uint64_t pooled() const noexcept { return pooled_.load(std::memory_order_relaxed); }
    // The most that was ever in use at once.
    std::uint64_t peak() const noexcept { return peak_.load(std::memory_order_relaxed); }

    // Takes the bytes from the budget if they fit, the pool's idle blocks
    // given back to the system first when they stand in the way.
    bool tryReserve(std::size_t bytes) noexcept;
    // Takes them whether they fit or not: what every connection needs anyway.
    void charge(std::size_t bytes) noexcept;
    void release(std::size_t bytes) noexcept;

    // Page blocks counted against the budget, blocks of the pooled size from
    // the pool where it has one: allocate() raises std::bad_alloc when the
    // budget has no room for the block.
    platform::PageMemory& pages() noexcept { return pages_; }

private:
    void notePeak(std::uint64_t used) noexcept;
    bool fits(std::size_t bytes) noexcept;
    std::size_t poolBound() const noexcept;
    // An idle block moved to the jobs' side, or nullptr when none is idle or
    // the budget has no room for it.
    std::byte* takePooled() noexcept;
    // Keeps the block when the pool has room for it.
    bool keepPooled(std::byte* block) noexcept;
    // Gives every idle block back to the system; false when there was none.
    bool drainPool() noexcept;

    class BudgetPages final : public platform::PageMemory {
    public:
        BudgetPages(MemoryBudget& budget, platform::PageMemory& memory) : budget_(budget), memory_(memory) {}
        std::byte* allocate(std::size_t size) override;
        void release(std::byte* block, std::size_t size) noexcept override;
        bool canPrefault() const noexcept override { return memory_.canPrefault(); }
        void prefault(std::byte* block, std::size_t size) noexcept override { memory_.prefault(block, size); }

    private:
        MemoryBudget& budget_;
        platform::PageMemory& memory_;
    };

    std::atomic<std::uint64_t> limit_;
    std::atomic<std::uint64_t> used_{0};
    std::atomic<std::uint64_t> pooled_{0};
    std::atomic<std::uint64_t> peak_{0};
    platform::PageMemory& memory_;
    BudgetPages pages_;
    std::mutex poolMutex_;
    std::vector<std::byte*> pool_;  // idle blocks of kPooledBlockSize, backed
};

// Bytes charged to a budget, given back with the object.
class BudgetCharge {
public:
    BudgetCharge() = default;
    BudgetCharge(MemoryBudget& budget, std::size_t bytes) noexcept : budget_(&budget), bytes_(bytes)
    {
        budget.charge(bytes);
    }
    ~BudgetCharge() { reset(); }
    BudgetCharge(BudgetCharge&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_)
    {
        other.budget_ = nullptr;
    }
    BudgetCharge& operator=(BudgetCharge&& other) noexcept
    {
        if (this != &other) {
            reset();
            budget_ = other.budget_;
            bytes_ = other.bytes_;
            other.budget_ = nullptr;
        }
        return *this;
    }
    BudgetCharge(const BudgetCharge&) = delete;
    BudgetCharge& operator=(const BudgetCharge&) = delete;

private:
    void reset() noexcept
    {
        if (budget_ != nullptr)
            budget_->release(bytes_);
        budget_ = nullptr;
    }
    MemoryBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace lintra::job
