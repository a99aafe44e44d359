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
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

namespace lintra::job {

class MemoryBudget {
public:
    static constexpr std::uint64_t kShareOfSystem = 4;  // the budget is 1/4 of the system's offer

    explicit MemoryBudget(std::uint64_t limit, platform::PageMemory& memory = platform::systemPageMemory());
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // The budget every job shares, sized on first use.
    static MemoryBudget& process();

    std::uint64_t limit() const noexcept { return limit_.load(std::memory_order_relaxed); }
    // A new size (tests make it small); bytes held beyond it stay held.
    void setLimit(std::uint64_t limit) noexcept { limit_.store(limit, std::memory_order_relaxed); }
    std::uint64_t used() const noexcept { return used_.load(std::memory_order_relaxed); }
    // The most that was ever in use at once.
    std::uint64_t peak() const noexcept { return peak_.load(std::memory_order_relaxed); }

    // Takes the bytes from the budget if they fit.
    bool tryReserve(std::size_t bytes) noexcept;
    // Takes them whether they fit or not: what every connection needs anyway.
    void charge(std::size_t bytes) noexcept;
    void release(std::size_t bytes) noexcept;

    // Page blocks counted against the budget: allocate() raises
    // std::bad_alloc when the budget has no room for the block.
    platform::PageMemory& pages() noexcept { return pages_; }

private:
    void notePeak(std::uint64_t used) noexcept;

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
    std::atomic<std::uint64_t> peak_{0};
    BudgetPages pages_;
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
