// Blocks from mmap, in ordinary pages. Huge pages were measured to cost more
// than they save here: fresh ones come from memory the system has not used
// yet, and zeroing them was up to four times slower than zeroing small pages
// that have been used before. The page work is instead done ahead of the
// receiver (prefault), on another thread.
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <new>
#include <string>

namespace lintra::platform {

namespace {

// A number of bytes from a cgroup file, nothing for "max" or a missing file.
std::uint64_t cgroupValue(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return UINT64_MAX;
    return std::stoull(text);
}

// The smallest of the files' values from the cgroup's folder up to the root.
std::uint64_t smallestUpwards(const std::string& root, std::string path,
                              std::initializer_list<const char*> files)
{
    std::uint64_t limit = UINT64_MAX;
    for (;;) {
        for (const char* f : files)
            limit = std::min(limit, cgroupValue(root + path + "/" + f));
        if (path.empty() || path == "/")
            return limit;
        path.erase(path.find_last_of('/'));
    }
}

std::uint64_t cgroupLimit()
{
    // "0::/path" for cgroup v2, "N:memory:/path" (among other controllers)
    // for v1.
    std::ifstream in("/proc/self/cgroup");
    std::uint64_t limit = UINT64_MAX;
    for (std::string line; std::getline(in, line);) {
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (controllers.empty())
            limit = std::min(limit, smallestUpwards("/sys/fs/cgroup", path, {"memory.max", "memory.high"}));
        else if (("," + controllers + ",").find(",memory,") != std::string::npos)
            limit =
                std::min(limit, smallestUpwards("/sys/fs/cgroup/memory", path, {"memory.limit_in_bytes"}));
    }
    return limit;
}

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

}  // namespace

PageMemory& systemPageMemory()
{
    static PosixPageMemory memory;
    return memory;
}

std::uint64_t memoryLimit() noexcept
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    std::uint64_t limit = pages > 0 && pageSize > 0
        ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
        : UINT64_MAX;
    try {
        limit = std::min(limit, cgroupLimit());
    } catch (const std::exception&) {
        // Unreadable cgroup files: the physical memory alone.
    }
    return limit;
}

}  // namespace lintra::platform
