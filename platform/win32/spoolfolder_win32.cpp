// The spool folder on Windows: plain files, FlushFileBuffers for a file's
// bytes. NTFS journals the names itself, so the folder has nothing to flush.
#include "platform/spoolfolder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/fileio.h"
#include "platform/win32/systemerror.h"
#include "platform/win32/uniquehandle.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

class Win32SpoolFileWriter final : public SpoolFileWriter {
public:
    Win32SpoolFileWriter(win32::UniqueHandle file, std::wstring folder)
        : file_(std::move(file)), folder_(std::move(folder))
    {}

    Result<void> append(std::span<const std::byte> bytes) override
    {
        if (!win32::writeAllAtKeepingReserve(file_.get(), folder_, size_, bytes))
            return win32::lastSystemError();
        return {};
    }

    // Windows has no flush that starts without waiting: flush() does it all.
    void startFlush() override {}

    Result<void> flush() override
    {
        if (!FlushFileBuffers(file_.get()))
            return win32::lastSystemError();
        return {};
    }

private:
    win32::UniqueHandle file_;
    std::wstring folder_;
    std::uint64_t size_ = 0;
};

class Win32SpoolFileReader final : public SpoolFileReader {
public:
    Win32SpoolFileReader(win32::UniqueHandle file, std::uint64_t size) : file_(std::move(file)), size_(size)
    {}

    std::uint64_t size() const override { return size_; }

    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        std::size_t done = 0;
        if (!win32::readAllAt(file_.get(), offset, size_, out, done))
            return win32::lastSystemError();
        return done;
    }

private:
    win32::UniqueHandle file_;
    std::uint64_t size_;
};

class Win32SpoolFolder final : public SpoolFolder {
public:
    explicit Win32SpoolFolder(std::string path) : path_(std::move(path)) {}

    const std::string& path() const override { return path_; }

    Result<void> create() override
    {
        const std::wstring wide = win32::toWide(path_);
        // Each missing folder on the way, from the top down (a drive or a
        // share's root is there already).
        for (std::size_t end = 1; end <= wide.size(); ++end) {
            if (end != wide.size() && wide[end] != L'\\' && wide[end] != L'/')
                continue;
            const std::wstring folder = wide.substr(0, end);
            if (folder.back() == L':' || folder.size() <= 2)
                continue;
            if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
                GetLastError() != ERROR_ACCESS_DENIED)
                return win32::lastSystemError();
        }
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return win32::lastSystemError();
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            SetLastError(ERROR_DIRECTORY);
            return win32::lastSystemError();
        }
        return {};
    }

    Result<std::unique_ptr<SpoolFileWriter>> createFile(const std::string& name) override
    {
        win32::UniqueHandle file(CreateFileW(pathOf(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return win32::lastSystemError();
        return std::unique_ptr<SpoolFileWriter>(
            std::make_unique<Win32SpoolFileWriter>(std::move(file), win32::toWide(path_)));
    }

    Result<std::unique_ptr<SpoolFileReader>> openFile(const std::string& name) override
    {
        win32::UniqueHandle file(CreateFileW(pathOf(name).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return win32::lastSystemError();
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file.get(), &size))
            return win32::lastSystemError();
        return std::unique_ptr<SpoolFileReader>(std::make_unique<Win32SpoolFileReader>(
            std::move(file), static_cast<std::uint64_t>(size.QuadPart)));
    }

    Result<void> removeFile(const std::string& name) override
    {
        if (!DeleteFileW(pathOf(name).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            return win32::lastSystemError();
        return {};
    }

    Result<void> flush() override { return {}; }

    Result<std::vector<std::string>> fileNames() override
    {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(pathOf("*").c_str(), &found);
        std::vector<std::string> names;
        if (search == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_NOT_FOUND)
                return names;
            return win32::lastSystemError();
        }
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                names.push_back(win32::fromWide(found.cFileName));
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }

private:
    std::wstring pathOf(const std::string& name) const { return win32::toWide(path_ + "\\" + name); }

    std::string path_;
};

std::string environmentValue(const wchar_t* name)
{
    wchar_t value[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return {};
    return win32::fromWide(std::wstring_view(value, length));
}

}  // namespace

std::unique_ptr<SpoolFolder> spoolFolderAt(const std::string& path)
{
    std::string folder = path;
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return std::make_unique<Win32SpoolFolder>(std::move(folder));
}

std::string serviceSpoolFolder()
{
    // The known folder, not the environment: a service's environment may lack
    // %ProgramData% (Wine's services have none).
    PWSTR known = nullptr;
    std::string data;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known) == S_OK)
        data = win32::fromWide(known);
    CoTaskMemFree(known);
    if (data.empty())
        data = environmentValue(L"ProgramData");
    return data.empty() ? std::string() : data + "\\lintra\\spool";
}

std::string desktopSpoolFolder()
{
    const std::string local = environmentValue(L"LOCALAPPDATA");
    return local.empty() ? std::string() : local + "\\lintra\\spool";
}

}  // namespace lintra::platform
