/*
 * Appends bytes to log files and moves one log's contents into another, opening by path on each
 * call and keeping no handle afterwards. Both operations go through openChecked, which turns away
 * anything but a plain disk file with a single link before a byte is written or cut. A refused
 * open is reported through failLogFileOpen with the full path and a reason, while a failed write,
 * read or cut throws std::runtime_error.
 */
#include "platform/logfile.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

#include "platform/oserror.h"
#include "platform/win32/uniquehandle.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

std::string fullPath(const std::wstring& path)
{
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(buf)), buf, nullptr);
    // When buf is too small, n is the size needed instead of the length, so both that case and 0
    // fall back to the path as given.
    return n > 0 && n < std::size(buf) ? win32::fromWide(std::wstring_view(buf, n)) : win32::fromWide(path);
}

std::string reasonText(DWORD code)
{
    std::string text = systemErrorText(static_cast<int>(code));
    // System messages end in a line break, which goes here with trailing blanks. The cast keeps
    // UTF-8 bytes from 0x80 up from comparing as negative and being cut too.
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.pop_back();
    return text;
}

constexpr const char* kNotRegular =
    "It is not a regular file with a single link (a symbolic link, a second hard link, a folder or a "
    "device).";

[[noreturn]] void refuse(const std::wstring& path, bool existed, const std::string& reason)
{
    failLogFileOpen(fullPath(path), existed, reason);
}

[[noreturn]] void failWrite(DWORD code) { throw std::runtime_error(osErrorMessage(static_cast<int>(code))); }

// Opens a log file as asked and checks what it is: never a reparse point
// (a symbolic link or a junction: what it points to is not the log), never
// a file with a second hard link, only a plain disk file. With OPEN_EXISTING
// a missing file gives an invalid handle.
win32::UniqueHandle openChecked(const std::wstring& path, DWORD access, DWORD disposition)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // Taken before the open, because OPEN_ALWAYS may create the file and the difference would be
    // lost.
    const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
    if (existed && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        refuse(path, existed, kNotRegular);
    // Sharing only reads makes a second writer's open fail while this handle lives. A link is
    // opened itself, not followed, so the check on the handle below still sees it.
    win32::UniqueHandle file(::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        const DWORD code = ::GetLastError();
        if (disposition == OPEN_EXISTING && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND))
            return file;
        refuse(path, existed, reasonText(code));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info))
        refuse(path, existed, reasonText(::GetLastError()));
    if (::GetFileType(file.get()) != FILE_TYPE_DISK || info.nNumberOfLinks > 1 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        refuse(path, existed, kNotRegular);
    return file;
}

// Writes every byte at the file's position; false with the last error.
bool writeAll(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!::WriteFile(file, bytes.data(), want, &written, nullptr))
            return false;
        // A success that wrote nothing would repeat forever, so it counts as a full disk.
        if (written == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// SetEndOfFile cuts at the current position, so the move comes first; later writes continue from
// `at`.
bool cutAt(HANDLE file, LARGE_INTEGER at)
{
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

class Win32LogFiles final : public LogFiles {
public:
    bool append(const std::string& path, std::string_view bytes, std::uint64_t limit) override
    {
        const std::wstring wpath = win32::toWide(path);
        const win32::UniqueHandle file = openChecked(wpath, GENERIC_WRITE, OPEN_ALWAYS);
        LARGE_INTEGER end{};
        if (!::SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END))
            failWrite(::GetLastError());
        const auto before = static_cast<std::uint64_t>(end.QuadPart);
        // With limit 1000 and 900 bytes present, 150 more are turned down unwritten. At 1200
        // present, min makes the room 0 instead of wrapping round. An empty file takes any size.
        if (before > 0 && bytes.size() > limit - std::min(limit, before))
            return false;
        if (!writeAll(file.get(), bytes)) {
            // Saved first, since the cut may replace the last error.
            const DWORD code = ::GetLastError();
            // Take back a part line, so the file holds whole lines only.
            cutAt(file.get(), end);
            failWrite(code);
        }
        return true;
    }

    void moveContents(const std::string& from, const std::string& to) override
    {
        const win32::UniqueHandle in =
            openChecked(win32::toWide(from), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
        if (!in)
            return;
        // Opened only once the source is known to exist, so a missing source leaves the target
        // untouched.
        const win32::UniqueHandle out = openChecked(win32::toWide(to), GENERIC_WRITE, OPEN_ALWAYS);
        if (!cutAt(out.get(), LARGE_INTEGER{}))
            failWrite(::GetLastError());
        char buffer[64 * 1024];
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(in.get(), buffer, sizeof buffer, &n, nullptr))
                failWrite(::GetLastError());
            if (n == 0)
                break;
            if (!writeAll(out.get(), std::string_view(buffer, n)))
                failWrite(::GetLastError());
        }
        // The source is emptied last: a failure before this leaves it complete, though the target
        // may hold a partial copy.
        if (!cutAt(in.get(), LARGE_INTEGER{}))
            failWrite(::GetLastError());
    }
};

}  // namespace

LogFiles& systemLogFiles()
{
    static Win32LogFiles files;
    return files;
}

}  // namespace lintra::platform
