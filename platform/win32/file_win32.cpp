// Whole files on Windows: CreateFileW/ReadFile, and replacement by a
// temporary file that is written, flushed and moved over the old one with
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
#include "platform/file.h"

#include "platform/oserror.h"
#include "platform/win32/uniquehandle.h"
#include "platform/win32/wide.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace lintra::platform {

namespace {

using win32::fromWide;
using win32::toWide;
using win32::UniqueHandle;

// The system's text for the code without its closing full stop and line end.
std::string reasonText(DWORD code)
{
    std::string text = systemErrorText(static_cast<int>(code));
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string fullPathOf(const std::string& path)
{
    const std::wstring w = toWide(path);
    const DWORD size = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::vector<wchar_t> buf(size);
    const DWORD n = GetFullPathNameW(w.c_str(), size, buf.data(), nullptr);
    if (n == 0 || n >= size)
        return path;
    return fromWide(std::wstring_view(buf.data(), n));
}

// Writes all bytes at the file's position; false (with the system's last
// error) when a write fails.
bool writeAll(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max() / 2));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

[[noreturn]] void fail(const std::string& path, DWORD code)
{
    throw FileError(fullPathOf(path), reasonText(code));
}

std::atomic<unsigned> tempCounter{0};

class Win32FileSystem final : public FileSystem {
public:
    std::optional<std::string> readFile(const std::string& path) override
    {
        // FILE_SHARE_DELETE lets a writer move a new file over this one meanwhile.
        const UniqueHandle file(CreateFileW(toWide(path).c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
                return std::nullopt;
            fail(path, code);
        }
        std::string bytes;
        std::vector<char> buf(65536);
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(file.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
                fail(path, GetLastError());
            if (n == 0)
                break;
            bytes.append(buf.data(), n);
        }
        return bytes;
    }

    // Rewrites an existing file through its own handle; false when it cannot
    // be opened for writing. The room for the new bytes is claimed first, so
    // a full disk leaves the old bytes whole.
    static bool rewriteInPlace(const std::string& path, std::string_view bytes)
    {
        UniqueHandle file(CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return false;
        LARGE_INTEGER size{};
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(bytes.size());
        const LARGE_INTEGER start{};
        const auto fileFail = [&] { fail(path, GetLastError()); };
        if (!GetFileSizeEx(file.get(), &size))
            fileFail();
        if (end.QuadPart > size.QuadPart &&
            (!SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())))
            fileFail();
        if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN))
            fileFail();
        if (!writeAll(file.get(), bytes))
            fileFail();
        if (!SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()) ||
            !FlushFileBuffers(file.get()))
            fileFail();
        if (!file.close())
            fileFail();
        return true;
    }

    void replaceFile(const std::string& path, std::string_view bytes) override
    {
        std::wstring temp;
        UniqueHandle file;
        for (int attempt = 0; attempt < 100 && !file; ++attempt) {
            temp = toWide(path + "." + std::to_string(GetCurrentProcessId()) + "." +
                          std::to_string(tempCounter.fetch_add(1)) + ".tmp");
            file.reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
            if (!file && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        if (!file) {
            const DWORD code = GetLastError();
            // A folder closed to the user holding a file open to it (lintra.ini
            // given to the print administrators): the file is rewritten in place.
            if (code == ERROR_ACCESS_DENIED && rewriteInPlace(path, bytes))
                return;
            fail(path, code);
        }

        const auto abandon = [&](DWORD code) {
            DeleteFileW(temp.c_str());
            fail(path, code);
        };
        if (!writeAll(file.get(), bytes)) {
            const DWORD code = GetLastError();
            file.close();
            abandon(code);
        }
        if (!FlushFileBuffers(file.get())) {
            const DWORD code = GetLastError();
            file.close();
            abandon(code);
        }
        if (!file.close())
            abandon(GetLastError());
        if (!MoveFileExW(temp.c_str(), toWide(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            abandon(GetLastError());
    }
};

}  // namespace

FileSystem& systemFileSystem()
{
    static Win32FileSystem fs;
    return fs;
}

bool isPathSeparator(char c) noexcept { return c == '\\' || c == '/' || c == ':'; }

}  // namespace lintra::platform

namespace lintra::platform {

bool folderIsWritable(const std::string& folder)
{
    // The one sure answer is a file made there: a delete-on-close one leaves
    // nothing behind.
    std::string probe = folder;
    if (!probe.empty() && !isPathSeparator(probe.back()))
        probe += '\\';
    probe += "lintra-probe-" + std::to_string(GetCurrentProcessId()) + ".tmp";
    const UniqueHandle file(CreateFileW(toWide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return static_cast<bool>(file);
}

}  // namespace lintra::platform
