// Inside the Win32 layer: whole writes and reads at an offset on a file
// handle, in pieces of at most 1 GiB (one call's DWORD count).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace lintra::platform::win32 {

inline OVERLAPPED offsetOf(std::uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

inline DWORD pieceOf(std::size_t size) { return size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size); }

// Writes every byte at `end`, which moves on; false with the last error set.
inline bool writeAllAt(HANDLE file, std::uint64_t& end, std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        OVERLAPPED at = offsetOf(end);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), pieceOf(bytes.size()), &written, &at))
            return false;
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        end += written;
        bytes = bytes.subspan(written);
    }
    return true;
}

// Reads up to out.size() bytes from the offset, not beyond `end` (fewer only
// at the end of the file), into done; false with the last error set.
inline bool readAllAt(HANDLE file, std::uint64_t offset, std::uint64_t end, std::span<std::byte> out,
                      std::size_t& done)
{
    done = 0;
    while (done < out.size() && offset + done < end) {
        OVERLAPPED at = offsetOf(offset + done);
        DWORD read = 0;
        if (!ReadFile(file, out.data() + done, pieceOf(out.size() - done), &read, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return false;
        }
        if (read == 0)
            break;
        done += read;
    }
    return true;
}

}  // namespace lintra::platform::win32
