// Inside the Linux layer: whole writes and reads at an offset on a file
// descriptor, going on after short transfers and EINTR.
#pragma once

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/spillfile.h"

namespace lintra::platform {

// Writes every byte at the file's position, or from the offset when one is
// given; 0, or the errno of the failure.
inline int writeAll(int fd, std::span<const std::byte> bytes, std::int64_t offset = -1) noexcept
{
    while (!bytes.empty()) {
        const ssize_t n = offset < 0 ? ::write(fd, bytes.data(), bytes.size())
                                     : ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        if (offset >= 0)
            offset += n;
    }
    return 0;
}

// As writeAll, for a job's file in the spool folder: ENOSPC, with nothing
// written, when the bytes would leave less than spillReserve() free on the
// file's file system, so the log and the other jobs still find room.
inline int writeAllKeepingReserve(int fd, std::span<const std::byte> bytes, std::int64_t offset = -1) noexcept
{
    struct statvfs space {};
    if (::fstatvfs(fd, &space) == 0) {
        const std::uint64_t size = std::uint64_t{space.f_blocks} * space.f_frsize;
        const std::uint64_t available = std::uint64_t{space.f_bavail} * space.f_frsize;
        if (available < bytes.size() + spillReserve(size))
            return ENOSPC;
    }
    return writeAll(fd, bytes, offset);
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
