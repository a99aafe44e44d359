// The spooler-less targets on Windows: a TCP connection by name
// (GetAddrInfoW, Winsock), a new file in a folder (CreateFileW CREATE_NEW,
// FlushFileBuffers, MoveFileExW without replacing), a port device such as
// \\.\USB001 or LPT1: (CreateFileW, WriteFile).
#include "platform/printtarget.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <random>

#include "platform/oserror.h"
#include "platform/sendgather.h"
#include "platform/socket.h"
#include "platform/win32/systemerror.h"
#include "platform/win32/uniquehandle.h"
#include "platform/win32/wide.h"
#include "platform/win32/winsocket.h"

namespace lintra::platform {

namespace {

// How long a finished connection waits for the printer to close its side
// (and so to have read every byte) before it is closed anyway.
constexpr DWORD kCloseWaitMs = 10000;
// The most one send or WriteFile is asked for.
constexpr std::size_t kMaxIo = 64 * 1024 * 1024;
// How many bytes a connection gathers before it sends them.
constexpr std::size_t kSocketGather = 1024 * 1024;

// Causes that pass by themselves: a printer that refuses, is not reached or
// busy, a name not resolved now; a port device in use or not there.
bool passingCode(int code)
{
    switch (code) {
    case WSAECONNREFUSED:
    case WSAETIMEDOUT:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAENETDOWN:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
    case ERROR_NOT_READY:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_GEN_FAILURE:
        return true;
    default:
        return false;
    }
}

SystemError failure(int code, const std::string& what)
{
    std::string text = systemErrorText(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return SystemError{code, what + ": " + (text.empty() ? "error " + std::to_string(code) : text),
                       passingCode(code)};
}

SystemError lastFailure(const std::string& what) { return failure(static_cast<int>(::GetLastError()), what); }

class SocketDocument final : public RawDocument {
public:
    SocketDocument(win32::Socket s, std::string peer) : s_(std::move(s)), peer_(std::move(peer)) {}

    // The bytes go out in sends of kSocketGather bytes.
    Result<void> write(std::span<const std::byte> bytes) override { return gather_.write(bytes); }

    // Ends the sending side and waits for the printer to end its own, so the
    // close cannot cut off bytes it has not read yet; what it sends back is
    // read and dropped.
    Result<void> finish() override
    {
        if (auto sent = gather_.flush(); !sent)
            return sent;
        if (::shutdown(s_.get(), SD_SEND) == SOCKET_ERROR)
            return failure(::WSAGetLastError(), "Sending to " + peer_);
        const DWORD wait = kCloseWaitMs;
        ::setsockopt(s_.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
        char sink[4096];
        while (::recv(s_.get(), sink, sizeof sink, 0) > 0) {
        }
        s_.reset();
        return {};
    }

private:
    Result<void> sendAll(std::span<const std::byte> bytes)
    {
        while (!bytes.empty()) {
            const int n = ::send(s_.get(), reinterpret_cast<const char*>(bytes.data()),
                                 static_cast<int>(std::min(bytes.size(), kMaxIo)), 0);
            if (n == SOCKET_ERROR)
                return failure(::WSAGetLastError(), "Sending to " + peer_);
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    win32::Socket s_;
    std::string peer_;
    SendGather gather_{kSocketGather, [this](std::span<const std::byte> bytes) { return sendAll(bytes); }};
};

// Writes every byte to the file or device.
Result<void> writeAll(HANDLE h, std::span<const std::byte> bytes, const std::string& what)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kMaxIo)), &written,
                         nullptr))
            return lastFailure(what);
        bytes = bytes.subspan(written);
    }
    return {};
}

std::wstring joinPath(const std::wstring& folder, const std::wstring& name)
{
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
        return folder + L'\\' + name;
    return folder + name;
}

class FolderDocument final : public RawDocument {
public:
    FolderDocument(std::string folder, std::wstring tempPath, win32::UniqueHandle file,
                   FolderFileName nameFor)
        : folder_(std::move(folder)), tempPath_(std::move(tempPath)), file_(std::move(file)),
          nameFor_(std::move(nameFor))
    {}
    FolderDocument(const FolderDocument&) = delete;
    FolderDocument& operator=(const FolderDocument&) = delete;
    // Unfinished, its temporary file goes with it.
    ~FolderDocument() override
    {
        file_.reset();
        if (!tempPath_.empty())
            ::DeleteFileW(tempPath_.c_str());
    }

    Result<void> write(std::span<const std::byte> bytes) override
    {
        return writeAll(file_.get(), bytes, "Writing to " + folder_);
    }

    Result<void> finish() override
    {
        if (!::FlushFileBuffers(file_.get()))
            return lastFailure("Writing to " + folder_);
        file_.reset();
        const std::wstring folder = win32::toWide(folder_);
        for (;;) {
            const std::wstring target = joinPath(folder, win32::toWide(nameFor_()));
            if (::MoveFileExW(tempPath_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
                break;
            const DWORD code = ::GetLastError();
            if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS)
                return failure(static_cast<int>(code), "Naming the file in " + folder_);
        }
        tempPath_.clear();
        return {};
    }

private:
    std::string folder_;
    std::wstring tempPath_;
    win32::UniqueHandle file_;
    FolderFileName nameFor_;
};

class DeviceDocument final : public RawDocument {
public:
    DeviceDocument(win32::UniqueHandle device, std::string path)
        : device_(std::move(device)), path_(std::move(path))
    {}

    Result<void> write(std::span<const std::byte> bytes) override
    {
        return writeAll(device_.get(), bytes, "Writing to " + path_);
    }

    Result<void> finish() override
    {
        // A port that keeps a buffer of its own is drained first where it
        // can be; one that cannot say refuses, and that is no failure.
        ::FlushFileBuffers(device_.get());
        device_.reset();
        return {};
    }

private:
    win32::UniqueHandle device_;
    std::string path_;
};

// A DOS device name (LPT1, COM2, PRN, AUX), with or without its ':'.
bool isDosDeviceName(std::string name)
{
    if (!name.empty() && name.back() == ':')
        name.pop_back();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    if (name == "PRN" || name == "AUX")
        return true;
    return name.size() == 4 && (name.starts_with("LPT") || name.starts_with("COM")) && name[3] >= '1' &&
        name[3] <= '9';
}

bool isDevicePath(const std::string& path) { return path.starts_with("\\\\.\\") || isDosDeviceName(path); }

// The path CreateFileW opens a device by: \\.\NAME.
std::wstring devicePath(std::string path)
{
    if (path.starts_with("\\\\.\\"))
        return win32::toWide(path);
    if (!path.empty() && path.back() == ':')
        path.pop_back();
    return L"\\\\.\\" + win32::toWide(path);
}

std::wstring tempFileName()
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    wchar_t text[40];
    std::swprintf(text, 40, L".lintra-%016llx.tmp", static_cast<unsigned long long>(random()));
    return text;
}

}  // namespace

Result<std::unique_ptr<RawDocument>> connectSocketTarget(const std::string& host, std::uint16_t port)
{
    (void)systemSockets();  // Windows Sockets started
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    const std::string peer = host + ":" + std::to_string(port);
    const int r = ::GetAddrInfoW(win32::toWide(host).c_str(), std::to_wstring(port).c_str(), &hints, &found);
    if (r != 0) {
        SystemError error = failure(r, "Host " + host + " not found");
        error.passing = true;
        return error;
    }
    const std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> owned(found, ::FreeAddrInfoW);
    int lastCode = WSAEHOSTUNREACH;
    for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
        win32::Socket s(::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
        if (!s.valid()) {
            lastCode = ::WSAGetLastError();
            continue;
        }
        if (::connect(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0)
            return std::unique_ptr<RawDocument>(std::make_unique<SocketDocument>(std::move(s), peer));
        lastCode = ::WSAGetLastError();
    }
    return failure(lastCode, "Connecting to " + peer);
}

Result<TargetPathKind> targetPathKind(const std::string& path)
{
    if (isDevicePath(path))
        return TargetPathKind::Device;
    const DWORD attributes = ::GetFileAttributesW(win32::toWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastFailure(path);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return TargetPathKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return TargetPathKind::Device;
    return TargetPathKind::RegularFile;
}

namespace {

// Each job opens its file by the folder's path; the folder is not held open
// (a handle held would keep it from being renamed or removed).
class Win32FolderTarget final : public FolderTarget {
public:
    explicit Win32FolderTarget(std::string path) : folder_(std::move(path)) {}

    Result<std::unique_ptr<RawDocument>> createFile(FolderFileName nameFor) override
    {
        const std::string& folder = folder_;
        const std::wstring wideFolder = win32::toWide(folder);
        for (;;) {
            std::wstring temp = joinPath(wideFolder, tempFileName());
            // CREATE_NEW fails on any name that is there, a symbolic link
            // included: nothing is opened through one.
            win32::UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                                   nullptr));
            if (file)
                return std::unique_ptr<RawDocument>(std::make_unique<FolderDocument>(
                    folder, std::move(temp), std::move(file), std::move(nameFor)));
            const DWORD code = ::GetLastError();
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
                return failure(static_cast<int>(code), "Creating a file in " + folder);
        }
    }

private:
    std::string folder_;
};

}  // namespace

std::unique_ptr<FolderTarget> folderTarget(const std::string& path)
{
    return std::make_unique<Win32FolderTarget>(path);
}

Result<std::unique_ptr<RawDocument>> openDeviceTarget(const std::string& path)
{
    win32::UniqueHandle device(
        ::CreateFileW(devicePath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!device)
        return lastFailure(path);
    return std::unique_ptr<RawDocument>(std::make_unique<DeviceDocument>(std::move(device), path));
}

std::vector<std::string> installedTargetPaths(const std::string& serviceName)
{
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + win32::toWide(serviceName);
    DWORD size = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"TargetPaths", RRF_RT_REG_MULTI_SZ, nullptr, nullptr,
                       &size) != ERROR_SUCCESS)
        return {};
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"TargetPaths", RRF_RT_REG_MULTI_SZ, nullptr,
                       buffer.data(), &size) != ERROR_SUCCESS)
        return {};
    std::vector<std::string> paths;
    for (std::size_t at = 0; at < buffer.size() && buffer[at] != L'\0';) {
        const std::size_t end = buffer.find(L'\0', at);
        paths.push_back(win32::fromWide(std::wstring_view(buffer).substr(at, end - at)));
        at = end + 1;
    }
    return paths;
}

}  // namespace lintra::platform
