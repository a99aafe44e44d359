// Spill files on Windows: a new file of a private name in the temporary
// folder, opened for deletion on close and marked temporary, so that the
// system keeps it in its cache where it can and removes it with the last
// handle, also when the program ends abnormally. It is read back in order,
// and says so (FILE_FLAG_SEQUENTIAL_SCAN: the cache reads ahead).
#include "platform/spillfile.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/oserror.h"
#include "platform/win32/fileio.h"
#include "platform/win32/uniquehandle.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

// Takes the last error before anything else, since building the message may itself change it. Call
// it straight after the failing call, with nothing in between.
[[noreturn]] void raiseSpill(const char* what)
{
    const int code = static_cast<int>(GetLastError());
    throw SpillError(std::string(what) + ": " + systemErrorText(code));
}

class Win32SpillFile final : public SpillFile {
public:
    Win32SpillFile(win32::UniqueHandle file, std::wstring folder)
        : file_(std::move(file)), folder_(std::move(folder))
    {}

    void append(std::span<const std::byte> bytes) override
    {
        std::uint64_t end = size_.load(std::memory_order_relaxed);
        if (!win32::writeAllAtKeepingReserve(file_.get(), folder_, end, bytes))
            raiseSpill("cannot write the temporary file");
        size_.store(end, std::memory_order_release);
    }

    std::size_t readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        std::size_t done = 0;
        if (!win32::readAllAt(file_.get(), offset, size_.load(std::memory_order_acquire), out, done))
            raiseSpill("cannot read the temporary file");
        return done;
    }

private:
    win32::UniqueHandle file_;
    std::wstring folder_;
    // Read beside an append of the job's receiver (a job spooled while it
    // arrives).
    std::atomic<std::uint64_t> size_{0};
};

// The temporary folder, ending in a backslash.
std::wstring tempFolder()
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // A result above MAX_PATH is the buffer size needed, not a length, and folder then holds no
    // usable path.
    if (length == 0 || length > MAX_PATH)
        raiseSpill("no temporary folder");
    return std::wstring(folder, length);
}

class Win32SpillFiles final : public SpillFiles {
public:
    // An empty folder: the temporary folder at the time of each file.
    explicit Win32SpillFiles(std::wstring folder = {}) : folder_(std::move(folder)) {}

    std::unique_ptr<SpillFile> create() override
    {
        const std::wstring folder = folder_.empty() ? tempFolder() : folder_;
        for (;;) {
            const std::wstring name = folder + L"lintra-job-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + std::to_wstring(next_.fetch_add(1)) + L".tmp";
            win32::UniqueHandle file(CreateFileW(
                name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            if (file)
                return std::make_unique<Win32SpillFile>(std::move(file), folder);
            if (GetLastError() != ERROR_FILE_EXISTS)
                raiseSpill("cannot create a temporary file");
        }
    }

private:
    std::wstring folder_;
    // Shared by all instances, so two that use the same folder in one process don't pick the same
    // name.
    static inline std::atomic<unsigned long long> next_{0};
};

}  // namespace

SpillFiles& systemSpillFiles()
{
    static Win32SpillFiles files;
    return files;
}

std::unique_ptr<SpillFiles> spillFilesIn(const std::string& folder)
{
    std::wstring wide = win32::toWide(folder);
    // create() joins folder and name directly, so a separator must end the folder. An empty folder
    // stays empty, which selects the temporary folder.
    if (!wide.empty() && wide.back() != L'\\' && wide.back() != L'/')
        wide += L'\\';
    return std::make_unique<Win32SpillFiles>(std::move(wide));
}

}  // namespace lintra::platform
