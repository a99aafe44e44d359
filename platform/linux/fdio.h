// Inside the Linux layer: whole writes and reads at an offset on a file
// descriptor, going on after short transfers and EINTR.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lintra::platform {

// Writes every byte at the file's position; 0, or the errno of the failure.
inline int writeAll(int fd, std::span<const std::byte> bytes) noexcept
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

// Reads up to out.size() bytes from the offset (fewer only at the end of the
// file) into done; 0, or the errno of the failure.
inline int readAllAt(int fd, std::uint64_t offset, std::span<std::byte> out, std::size_t& done) noexcept
{
    done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace lintra::platform
