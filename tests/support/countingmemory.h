// Page memory for tests: heap blocks that count what is asked of them, and
// refuse every block after the first `limit`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "platform/memory.h"

namespace lintra::testing {

// The class owns each block through live_, keyed by the address it handed out. One mutex guards
// the counters and containers, so several threads may allocate and release at once.
class CountingMemory final : public lintra::platform::PageMemory {
public:
    explicit CountingMemory(std::size_t limit = SIZE_MAX, bool canPrefault = true)
        : limit_(limit), canPrefault_(canPrefault)
    {}

    std::byte* allocate(std::size_t size) override
    {
        const std::lock_guard lock(mutex_);
        // The limit counts blocks ever handed out, not those still held, as release() does not
        // lower allocated_. With a limit of 2, the third request throws even when both earlier
        // blocks are back.
        if (allocated_ == limit_)
            throw std::bad_alloc();
        ++allocated_;
        auto block = std::make_unique<std::byte[]>(size);
        std::byte* data = block.get();
        live_.emplace(data, std::move(block));
        return data;
    }
    void release(std::byte* block, std::size_t) noexcept override
    {
        const std::lock_guard lock(mutex_);
        // Erasing the entry frees the block; an address that is not in the map is ignored.
        live_.erase(block);
    }
    bool canPrefault() const noexcept override { return canPrefault_; }
    void prefault(std::byte* block, std::size_t) noexcept override
    {
        const std::lock_guard lock(mutex_);
        // Addresses stay here after a release, so wasPrefaulted() can still be asked about a block
        // that is gone.
        prefaulted_.insert(block);
    }

    std::size_t allocated() const
    {
        const std::lock_guard lock(mutex_);
        return allocated_;
    }
    std::size_t live() const
    {
        const std::lock_guard lock(mutex_);
        return live_.size();
    }
    bool wasPrefaulted(const std::byte* block) const
    {
        const std::lock_guard lock(mutex_);
        return prefaulted_.count(block) != 0;
    }

private:
    mutable std::mutex mutex_;
    const std::size_t limit_;
    const bool canPrefault_;
    std::size_t allocated_ = 0;
    std::map<const std::byte*, std::unique_ptr<std::byte[]>> live_;
    std::set<const std::byte*> prefaulted_;
};

}  // namespace lintra::testing
