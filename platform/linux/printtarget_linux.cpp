// The spooler-less targets on Linux: a TCP connection by name (getaddrinfo),
// a new file in a folder (an unnamed file beside the folder's descriptor,
// kept open between jobs, fsync, linkat; or a temporary file and renameat2
// without replacing), a character device or FIFO (open, write).
#include "platform/printtarget.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>

#include "platform/groupflush.h"
#include "platform/linux/errnomap.h"
#include "platform/sendgather.h"
#include "platform/linux/uniquefd.h"

namespace lintra::platform {

namespace {

// How long a finished connection waits for the printer to close its side
// (and so to have read every byte) before it is closed anyway.
constexpr int kCloseWaitMs = 10000;
// How many bytes a connection gathers before it sends them.
constexpr std::size_t kSocketGather = 1024 * 1024;
// How long a connection to a printer may take to be set up.
constexpr int kConnectWaitMs = 30000;
// The Windows Sockets number for a name that did not resolve.
constexpr int kHostNotFound = 11001;

SystemError errnoFailure(int e, const std::string& what)
{
    SystemError error = errnoError(e);
    error.text = what + ": " + error.text;
    return error;
}

// Causes that pass by themselves: a printer that refuses, is not reached or
// busy; a device that is busy or not there (unplugged); a FIFO nobody reads.
bool passingErrno(int e)
{
    switch (e) {
    case ECONNREFUSED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ECONNRESET:
    case EPIPE:
    case EBUSY:
    case EAGAIN:
    case ENXIO:
    case ENODEV:
    case ENOENT:
        return true;
    default:
        return false;
    }
}

SystemError passingFailure(int e, const std::string& what)
{
    SystemError error = errnoFailure(e, what);
    error.passing = passingErrno(e);
    return error;
}

// Writes every byte to fd (a socket: without SIGPIPE); errno on failure.
bool writeAll(int fd, std::span<const std::byte> bytes, bool socket)
{
    while (!bytes.empty()) {
        const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// A document written straight to a descriptor (a connection, a device);
// what names it in its errors ("Sending to HOST:PORT", "Writing to PATH").
class DescriptorDocument : public RawDocument {
public:
    DescriptorDocument(UniqueFd fd, std::string what, bool socket)
        : fd_(std::move(fd)), what_(std::move(what)), socket_(socket)
    {}

    Result<void> write(std::span<const std::byte> bytes) override
    {
        if (!writeAll(fd_.get(), bytes, socket_))
            return passingFailure(errno, what_);
        return {};
    }

protected:
    UniqueFd fd_;
    std::string what_;

private:
    bool socket_;
};

// The bytes go out in sends of kSocketGather bytes.
class SocketDocument final : public DescriptorDocument {
public:
    SocketDocument(UniqueFd fd, const std::string& peer)
        : DescriptorDocument(std::move(fd), "Sending to " + peer, true)
    {}

    Result<void> write(std::span<const std::byte> bytes) override { return gather_.write(bytes); }

    // Ends the sending side and waits for the printer to end its own, so the
    // close cannot cut off bytes it has not read yet; what it sends back is
    // read and dropped.
    Result<void> finish() override
    {
        if (auto sent = gather_.flush(); !sent)
            return sent;
        if (::shutdown(fd_.get(), SHUT_WR) != 0)
            return passingFailure(errno, what_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
        std::byte sink[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd_.get(), POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            const ssize_t n = ::recv(fd_.get(), sink, sizeof sink, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
        }
        fd_.reset();
        return {};
    }

private:
    SendGather gather_{kSocketGather,
                       [this](std::span<const std::byte> bytes) { return DescriptorDocument::write(bytes); }};
};

// The folder as opened for the jobs writing into it: its descriptor, which
// folder it is, whether its file system takes unnamed files and how they get
// their name, and the flush its files' names share.
struct OpenFolder {
    enum class Naming { Temporary, EmptyPath, ProcFd };
    UniqueFd fd;
    Naming naming = Naming::Temporary;
    GroupFlush names;
};

// Links the unnamed file fd into folder under name: by the descriptor itself
// where the process may (AT_EMPTY_PATH), else through its /proc link. 0, or
// -1 with errno (EEXIST: the name is taken).
int linkUnnamed(int fd, OpenFolder::Naming naming, int folder, const char* name)
{
    if (naming == OpenFolder::Naming::EmptyPath)
        return ::linkat(fd, "", folder, name, AT_EMPTY_PATH);
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW);
}

class FolderDocument final : public RawDocument {
public:
    // tempName empty: file is an unnamed file of the folder.
    FolderDocument(std::shared_ptr<OpenFolder> folder, std::string folderPath, UniqueFd file,
                   std::string tempName, FolderFileName nameFor)
        : folder_(std::move(folder)), folderPath_(std::move(folderPath)), file_(std::move(file)),
          tempName_(std::move(tempName)), nameFor_(std::move(nameFor))
    {}
    FolderDocument(const FolderDocument&) = delete;
    FolderDocument& operator=(const FolderDocument&) = delete;
    // Unfinished, its temporary file goes with it (an unnamed one goes with
    // its descriptor).
    ~FolderDocument() override
    {
        if (!tempName_.empty())
            ::unlinkat(folder_->fd.get(), tempName_.c_str(), 0);
    }

    Result<void> write(std::span<const std::byte> bytes) override
    {
        if (!writeAll(file_.get(), bytes, false))
            return errnoFailure(errno, "Writing to " + folderPath_);
        return {};
    }

    Result<void> finish() override
    {
        if (::fsync(file_.get()) != 0)
            return errnoFailure(errno, "Writing to " + folderPath_);
        const bool unnamed = tempName_.empty();
        if (!unnamed && !file_.close())
            return errnoFailure(errno, "Writing to " + folderPath_);
        const int folder = folder_->fd.get();
        for (;;) {
            const std::string name = nameFor_();
            if (unnamed) {
                // A link never replaces a name that is there.
                if (linkUnnamed(file_.get(), folder_->naming, folder, name.c_str()) == 0)
                    break;
                if (errno == EEXIST)
                    continue;
                return errnoFailure(errno, "Naming the file in " + folderPath_);
            }
            if (::renameat2(folder, tempName_.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
                break;
            if (errno == EEXIST)
                continue;
            // A file system without RENAME_NOREPLACE: a second link fails on
            // an existing name just the same.
            if (errno != EINVAL)
                return errnoFailure(errno, "Naming the file in " + folderPath_);
            if (::linkat(folder, tempName_.c_str(), folder, name.c_str(), 0) == 0) {
                ::unlinkat(folder, tempName_.c_str(), 0);
                break;
            }
            if (errno != EEXIST)
                return errnoFailure(errno, "Naming the file in " + folderPath_);
        }
        tempName_.clear();
        if (unnamed && !file_.close())
            return errnoFailure(errno, "Writing to " + folderPath_);
        // The new name itself reaches the disk with the folder, in one flush
        // for the files named meanwhile.
        return folder_->names.run([folder]() -> Result<void> {
            ::fsync(folder);
            return {};
        });
    }

private:
    std::shared_ptr<OpenFolder> folder_;
    std::string folderPath_;
    UniqueFd file_;
    std::string tempName_;
    FolderFileName nameFor_;
};

class DeviceDocument final : public DescriptorDocument {
public:
    DeviceDocument(UniqueFd fd, const std::string& path)
        : DescriptorDocument(std::move(fd), "Writing to " + path, false)
    {}

    Result<void> finish() override
    {
        // A device with a buffer of its own (a printer port) is drained
        // first where it can be; a FIFO or a device without one refuses.
        if (::fsync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS)
            return passingFailure(errno, what_);
        if (!fd_.close())
            return passingFailure(errno, what_);
        return {};
    }
};

// connect(2) on a non-blocking socket, waiting at most kConnectWaitMs for its
// outcome (the system's own wait for a printer that is off is two minutes);
// the socket blocks again afterwards. 0, or -1 with errno.
int connectWithin(int fd, const sockaddr* address, socklen_t length)
{
    if (::connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLOUT, 0};
            const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return -1;
            if (ready == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            break;
        }
        int soError = 0;
        socklen_t size = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) != 0)
            return -1;
        if (soError != 0) {
            errno = soError;
            return -1;
        }
    }
    const int flags = ::fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

std::string tempFileName()
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char text[40];
    std::snprintf(text, sizeof text, ".lintra-%016llx.tmp", static_cast<unsigned long long>(random()));
    return text;
}

}  // namespace

Result<std::unique_ptr<RawDocument>> connectSocketTarget(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const std::string peer = host + ":" + service;
    int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (r == EAI_NONAME || r == EAI_ADDRFAMILY) {
        // A numeric address of a family with no configured address here
        // (loopback only, say) is still worth a try.
        hints.ai_flags &= ~AI_ADDRCONFIG;
        r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    }
    if (r != 0) {
        const bool system = r == EAI_SYSTEM;
        SystemError error{
            system ? win32FromErrno(errno) : kHostNotFound,
            "Host " + host + " not found: " + (system ? errnoError(errno).text : ::gai_strerror(r)), true};
        return error;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    int lastErrno = EHOSTUNREACH;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!fd) {
            lastErrno = errno;
            continue;
        }
        const int c = connectWithin(fd.get(), a->ai_addr, a->ai_addrlen);
        if (c == 0)
            return std::unique_ptr<RawDocument>(std::make_unique<SocketDocument>(std::move(fd), peer));
        lastErrno = errno;
    }
    return passingFailure(lastErrno, "Connecting to " + peer);
}

Result<TargetPathKind> targetPathKind(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return passingFailure(errno, path);
    if (S_ISDIR(st.st_mode))
        return TargetPathKind::Folder;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
        return TargetPathKind::Device;
    if (S_ISREG(st.st_mode))
        return TargetPathKind::RegularFile;
    return TargetPathKind::Other;
}

namespace {

class LinuxFolderTarget final : public FolderTarget {
public:
    explicit LinuxFolderTarget(std::string path) : path_(std::move(path)) {}

    Result<std::unique_ptr<RawDocument>> createFile(FolderFileName nameFor) override
    {
        auto opened = current();
        if (!opened)
            return opened.error();
        std::shared_ptr<OpenFolder> folder = std::move(opened).value();
        if (folder->naming != OpenFolder::Naming::Temporary) {
            UniqueFd file(::openat(folder->fd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
            if (!file)
                return errnoFailure(errno, "Creating a file in " + path_);
            return std::unique_ptr<RawDocument>(std::make_unique<FolderDocument>(
                std::move(folder), path_, std::move(file), std::string(), std::move(nameFor)));
        }
        for (;;) {
            std::string temp = tempFileName();
            // O_EXCL with O_CREAT never follows a symbolic link that is there.
            UniqueFd file(::openat(folder->fd.get(), temp.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (file)
                return std::unique_ptr<RawDocument>(std::make_unique<FolderDocument>(
                    std::move(folder), path_, std::move(file), std::move(temp), std::move(nameFor)));
            if (errno != EEXIST)
                return errnoFailure(errno, "Creating a file in " + path_);
        }
    }

private:
    // The folder the path names: the one open while the path still names it
    // (one stat), else the one there now, opened. The folder stays open
    // while a job writes into it, and is closed when none does (so that it
    // does not keep its file system from being unmounted, say).
    Result<std::shared_ptr<OpenFolder>> current()
    {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0)
            return passingFailure(errno, path_);
        const std::lock_guard lock(mutex_);
        const auto isKnown = [this](const struct stat& at) {
            return known_ && device_ == at.st_dev && inode_ == at.st_ino;
        };
        if (isKnown(st)) {
            if (auto folder = open_.lock())
                return folder;
        }
        // The path as written is followed to the folder first opened, and
        // to it again while the path names it; another folder is taken only
        // where the path names it itself, never through a symbolic link put
        // in its place.
        bool follow = !known_ || isKnown(st);
        for (;;) {
            auto folder = std::make_shared<OpenFolder>();
            folder->fd = openFd(path_.c_str(), O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW));
            if (!folder->fd) {
                const int e = errno;
                if (known_ && ::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                    return SystemError{
                        kErrnoCode | ELOOP,
                        path_ + " was replaced by a symbolic link, which a folder target does not follow"};
                return passingFailure(e, path_);
            }
            if (::fstat(folder->fd.get(), &st) != 0)
                return errnoFailure(errno, path_);
            const bool known = isKnown(st);
            if (follow && known_ && !known) {
                follow = false;  // replaced between the look and the open
                continue;
            }
            // How its files are named is found out once per folder.
            if (!known)
                naming_ = unnamedFileNaming(folder->fd.get());
            folder->naming = naming_;
            known_ = true;
            device_ = st.st_dev;
            inode_ = st.st_ino;
            open_ = folder;
            return folder;
        }
    }

    // How an unnamed file of the folder gets its name, tried once on a
    // file of its own (named with a temporary name and removed again):
    // Temporary where the file system has no unnamed files or none can be
    // named.
    static OpenFolder::Naming unnamedFileNaming(int folder)
    {
        UniqueFd probe(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (!probe)
            return OpenFolder::Naming::Temporary;
        for (const auto naming : {OpenFolder::Naming::EmptyPath, OpenFolder::Naming::ProcFd}) {
            const std::string name = tempFileName();
            if (linkUnnamed(probe.get(), naming, folder, name.c_str()) == 0) {
                ::unlinkat(folder, name.c_str(), 0);
                return naming;
            }
        }
        return OpenFolder::Naming::Temporary;
    }

    std::string path_;
    std::mutex mutex_;
    std::weak_ptr<OpenFolder> open_;
    // The folder last opened: which it is and how its files are named.
    bool known_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    OpenFolder::Naming naming_ = OpenFolder::Naming::Temporary;
};

}  // namespace

std::unique_ptr<FolderTarget> folderTarget(const std::string& path)
{
    return std::make_unique<LinuxFolderTarget>(path);
}

Result<std::unique_ptr<RawDocument>> openDeviceTarget(const std::string& path)
{
    // Opened without waiting: a FIFO with no reader fails at once (ENXIO)
    // instead of holding the job's thread; then the writes wait as usual.
    UniqueFd fd = openFd(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (!fd)
        return passingFailure(errno, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return errnoFailure(errno, path);
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
        return SystemError{kErrnoCode | EINVAL, path + " is not a character device or a FIFO"};
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return errnoFailure(errno, path);
    return std::unique_ptr<RawDocument>(std::make_unique<DeviceDocument>(std::move(fd), path));
}

std::vector<std::string> installedTargetPaths(const std::string& serviceName)
{
    (void)serviceName;  // the unit's environment is the running service's own
    std::vector<std::string> paths;
    for (int i = 1;; ++i) {
        const char* value = std::getenv(("LINTRA_TARGET_PATH_" + std::to_string(i)).c_str());
        if (value == nullptr)
            break;
        paths.emplace_back(value);
    }
    return paths;
}

}  // namespace lintra::platform
