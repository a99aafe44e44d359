// The buffers of the service listings and of the configuration query: the
// records first, the texts they point to behind them, as the Win32 calls lay
// them out.
#include "platform/scm.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "platform/oserror.h"

namespace lintra::platform {

namespace {

// Copies texts into the tail of a buffer, handing out their addresses.
class TextArea {
public:
    // No end of the buffer is kept, so the sizes summed before fits() must count every byte that
    // put() and putList() write.
    TextArea(std::byte* at) : next_(at) {}
    const char* put(const std::string& s)
    {
        std::byte* start = next_;
        std::memcpy(start, s.c_str(), s.size() + 1);
        next_ += s.size() + 1;
        return reinterpret_cast<const char*>(start);
    }
    // Each text keeps its own zero and one more zero ends the list: "a" and "bc" take 6 bytes, an
    // empty list takes 1.
    const char* putList(const std::vector<std::string>& list)
    {
        std::byte* start = next_;
        for (const auto& s : list)
            put(s);
        *next_++ = std::byte{0};
        return reinterpret_cast<const char*>(start);
    }

private:
    std::byte* next_;
};

// On false the last error is set and bytesNeeded holds the full size, so a caller can ask with a
// null buffer, allocate and ask again; on true it is 0.
bool fits(std::size_t needed, void* buffer, std::uint32_t bufSize, std::uint32_t& bytesNeeded,
          int tooSmallError)
{
    // Must come before the cast below, which would cut a larger size to 32 bits; bytesNeeded is 0
    // here because it cannot hold the real one.
    if (needed > std::numeric_limits<std::uint32_t>::max()) {
        setLastError(kErrorNotEnoughMemory);
        bytesNeeded = 0;
        return false;
    }
    if (buffer == nullptr || bufSize < needed) {
        bytesNeeded = static_cast<std::uint32_t>(needed);
        setLastError(tooSmallError);
        return false;
    }
    bytesNeeded = 0;
    return true;
}

} // namespace

// All or nothing: when the buffer is too small, no record is written and count stays 0. The buffer
// must be aligned for ServiceRecord, since the records are built in place at its start, and their
// pointers hold only as long as the buffer does.
bool packServiceEntries(std::span<const ServiceEntry> entries, void* buffer,
                        std::uint32_t bufSize, std::uint32_t& bytesNeeded,
                        std::uint32_t& count)
{
    count = 0;
    std::size_t needed = entries.size() * sizeof(ServiceRecord);
    for (const auto& e : entries)
        needed += e.serviceName.size() + 1 + e.displayName.size() + 1;
    // Without this, an empty list asked for with a null buffer would fail in fits() with
    // kErrorMoreData.
    if (entries.empty()) {
        bytesNeeded = 0;
        return true;
    }
    if (!fits(needed, buffer, bufSize, bytesNeeded, kErrorMoreData))
        return false;
    auto* base = static_cast<std::byte*>(buffer);
    TextArea texts(base + entries.size() * sizeof(ServiceRecord));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const char* name = texts.put(e.serviceName);
        const char* display = texts.put(e.displayName);
        ::new (base + i * sizeof(ServiceRecord)) ServiceRecord{name, display, e.status};
    }
    count = static_cast<std::uint32_t>(entries.size());
    return true;
}

bool packServiceConfig(const ServiceConfig& c, void* buffer, std::uint32_t bufSize,
                       std::uint32_t& bytesNeeded)
{
    // The last 1 is the zero that ends the dependency list, needed even when there are no
    // dependencies.
    std::size_t needed = sizeof(ServiceConfigRecord) + c.binaryPathName.size() + 1 +
                         c.loadOrderGroup.size() + 1 + c.serviceStartName.size() + 1 +
                         c.displayName.size() + 1 + 1;
    for (const auto& d : c.dependencies)
        needed += d.size() + 1;
    if (!fits(needed, buffer, bufSize, bytesNeeded, kErrorInsufficientBuffer))
        return false;
    auto* base = static_cast<std::byte*>(buffer);
    TextArea texts(base + sizeof(ServiceConfigRecord));
    // The texts go in before the record because it is built from their addresses.
    const char* binary = texts.put(c.binaryPathName);
    const char* group = texts.put(c.loadOrderGroup);
    const char* deps = texts.putList(c.dependencies);
    const char* start = texts.put(c.serviceStartName);
    const char* display = texts.put(c.displayName);
    ::new (base) ServiceConfigRecord{c.serviceType, c.startType, c.errorControl, binary, group,
                                    c.tagId, deps, start, display};
    return true;
}

} // namespace lintra::platform
