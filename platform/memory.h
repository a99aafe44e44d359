// Large buffers in whole pages straight from the system. A job held in memory
// is a list of such blocks: taking them from the system saves the heap work
// and the copies that growing one ordinary allocation costs, and the pages of
// the next blocks can be made ready ahead (prefault).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace lintra::platform {

// The memory this program may use in all: the limit of its memory cgroup
// (Linux, v2 or v1, the smallest along its path) or of its job object
// (Windows) where there is one, the machine's physical memory otherwise.
std::uint64_t memoryLimit() noexcept;

class PageMemory {
public:
    virtual ~PageMemory() = default;
    // size bytes, not initialised, on a page boundary; raises std::bad_alloc
    // when the system has no more.
    virtual std::byte* allocate(std::size_t size) = 0;
    virtual void release(std::byte* block, std::size_t size) noexcept = 0;
    // Whether prefault() does anything on this system.
    virtual bool canPrefault() const noexcept = 0;
    // Has the system back the whole block with memory now, leaving what it
    // holds as it is, so that writing it later does not wait for fresh pages.
    // Advice only: where it cannot be done, the pages come on first use.
    virtual void prefault(std::byte* block, std::size_t size) noexcept = 0;
};

PageMemory& systemPageMemory();

// One block from a PageMemory, released with the object.
class PageBlock {
public:
    PageBlock() = default;
    explicit PageBlock(std::size_t size, PageMemory& memory = systemPageMemory())
        : memory_(&memory), data_(memory.allocate(size)), size_(size)
    {}
    ~PageBlock() { reset(); }
    PageBlock(PageBlock&& other) noexcept
        : memory_(other.memory_), data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0))
    {}
    PageBlock& operator=(PageBlock&& other) noexcept
    {
        if (this != &other) {
            reset();
            memory_ = other.memory_;
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;

    std::byte* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    void reset() noexcept
    {
        if (data_ != nullptr)
            memory_->release(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

    PageMemory* memory_ = nullptr;
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace lintra::platform
