// Large buffers in whole pages straight from the system. A job held in memory
// is a list of such blocks: taking them from the system (and, where it offers
// them, backing them with huge pages) saves the page faults and the heap work
// that ordinary allocations of this size cost.
#pragma once

#include <cstddef>
#include <utility>

namespace lintra::platform {

class PageMemory {
public:
    virtual ~PageMemory() = default;
    // size bytes, not initialised, aligned to hugePageSize() where the system
    // has huge pages; raises std::bad_alloc when the system has no more.
    virtual std::byte* allocate(std::size_t size) = 0;
    virtual void release(std::byte* block, std::size_t size) noexcept = 0;
    // The size of a huge page (blocks that are a multiple of it get them),
    // 0 when the system offers none.
    virtual std::size_t hugePageSize() const noexcept = 0;
};

PageMemory& systemPageMemory();

// One block from a PageMemory, released with the object.
class PageBlock {
public:
    PageBlock() = default;
    explicit PageBlock(std::size_t size, PageMemory& memory = systemPageMemory())
        : memory_(&memory), data_(memory.allocate(size)), size_(size)
    {
    }
    ~PageBlock() { reset(); }
    PageBlock(PageBlock&& other) noexcept
        : memory_(other.memory_), data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0))
    {
    }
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

} // namespace lintra::platform
