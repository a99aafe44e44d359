// The spool folder on Linux: plain files of mode 0600 in a folder of mode
// 0700; sync_file_range to start a file's flush, fdatasync to end it, fsync
// of the folder's descriptor for its names.
#include "platform/spoolfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux/errnomap.h"
#include "platform/linux/fdio.h"
#include "platform/linux/uniquefd.h"

namespace lintra::platform {

namespace {

// Takes a file's bytes from creation to disk: append() as often as needed, startFlush() to get the
// disk going early, flush() to wait for the data. The file's name is not covered by this; it needs
// the folder's own flush().
class LinuxSpoolFileWriter final : public SpoolFileWriter {
public:
    explicit LinuxSpoolFileWriter(UniqueFd fd) : fd_(std::move(fd)) {}

    Result<void> append(std::span<const std::byte> bytes) override
    {
        if (const int error = writeAllKeepingReserve(fd_.get(), bytes))
            return errnoError(error);
        return {};
    }

    // Offset 0 with length 0 means the whole file to its end. The call only starts the writing and
    // does not wait for it, so nothing counts as stored until flush() has returned without error.
    void startFlush() override
    {
        // An error here shows again in flush().
        (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }

    Result<void> flush() override
    {
        // fdatasync also writes the metadata needed to read the data back, such as a grown file
        // size, but leaves out the likes of timestamps.
        if (::fdatasync(fd_.get()) != 0)
            return errnoError(errno);
        return {};
    }

private:
    UniqueFd fd_;
};

class LinuxSpoolFileReader final : public SpoolFileReader {
public:
    // The size is the one openFile() found; it does not follow a file that grows later, and
    // readAt() does not check against it.
    LinuxSpoolFileReader(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

    std::uint64_t size() const override { return size_; }

    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        std::size_t done = 0;
        if (const int error = readAllAt(fd_.get(), offset, out, done))
            return errnoError(error);
        return done;
    }

private:
    UniqueFd fd_;
    std::uint64_t size_;
};

class LinuxSpoolFolder final : public SpoolFolder {
public:
    explicit LinuxSpoolFolder(std::string path) : path_(std::move(path)) {}

    const std::string& path() const override { return path_; }

    Result<void> create() override
    {
        // Each missing folder on the way, from the top down.
        for (std::size_t end = 1; end <= path_.size(); ++end) {
            // Stops at each slash and at the end of the path: "/var/spool/lintra" yields "/var",
            // "/var/spool" and "/var/spool/lintra". Starting at 1 skips the root's slash. An empty
            // path makes no folder and fails at the stat below.
            if (end != path_.size() && path_[end] != '/')
                continue;
            const std::string folder = path_.substr(0, end);
            // A folder that exists already keeps its mode; 0700 goes only to those made here.
            // EEXIST also comes back when the name belongs to a plain file, hence the check of the
            // type afterwards.
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                return errnoError(errno);
        }
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0)
            return errnoError(errno);
        if (!S_ISDIR(st.st_mode))
            return errnoError(ENOTDIR);
        return {};
    }

    Result<std::unique_ptr<SpoolFileWriter>> createFile(const std::string& name) override
    {
        // O_EXCL makes a name that is already taken an error, so an existing file is never
        // overwritten or appended to.
        UniqueFd fd(::open(file(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd)
            return errnoError(errno);
        return std::unique_ptr<SpoolFileWriter>(std::make_unique<LinuxSpoolFileWriter>(std::move(fd)));
    }

    Result<std::unique_ptr<SpoolFileReader>> openFile(const std::string& name) override
    {
        UniqueFd fd(::open(file(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd)
            return errnoError(errno);
        struct stat st {};
        // Asks the open descriptor, not the name, so type and size belong to the very file that
        // will be read.
        if (::fstat(fd.get(), &st) != 0)
            return errnoError(errno);
        if (!S_ISREG(st.st_mode))
            return errnoError(EINVAL);
        return std::unique_ptr<SpoolFileReader>(
            std::make_unique<LinuxSpoolFileReader>(std::move(fd), static_cast<std::uint64_t>(st.st_size)));
    }

    Result<void> removeFile(const std::string& name) override
    {
        // A file already gone counts as removed, so a removal can be repeated.
        if (::unlink(file(name).c_str()) != 0 && errno != ENOENT)
            return errnoError(errno);
        return {};
    }

    // Makes created and removed names last through a crash; flushing a file alone does not secure
    // its entry in the folder.
    Result<void> flush() override
    {
        const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            return errnoError(errno);
        if (::fsync(fd.get()) != 0)
            return errnoError(errno);
        return {};
    }

    Result<std::vector<std::string>> fileNames() override
    {
        DIR* dir = ::opendir(path_.c_str());
        if (dir == nullptr)
            return errnoError(errno);
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            // Some file systems do not report a type. Their entries are kept, so a subfolder's
            // name can be in the list; openFile() refuses it with EINVAL.
            if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        // The folder's own two entries get this far only when their type is unknown.
        std::erase_if(names, [](const std::string& n) { return n == "." || n == ".."; });
        return names;
    }

private:
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    std::string path_;
};

// An unset variable and an empty one look the same to the caller.
std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::unique_ptr<SpoolFolder> spoolFolderAt(const std::string& path)
{
    std::string folder = path;
    // "/spool//" becomes "/spool", while "/" alone stays as it is.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return std::make_unique<LinuxSpoolFolder>(std::move(folder));
}

std::string serviceSpoolFolder() { return "/var/spool/lintra"; }

// With HOME=/home/u and no usable XDG_STATE_HOME the result is
// "/home/u/.local/state/lintra/spool"; without HOME as well it is empty, which the caller has to
// check.
std::string desktopSpoolFolder()
{
    // XDG: a relative XDG_STATE_HOME is to be ignored.
    std::string state = environmentValue("XDG_STATE_HOME");
    if (state.empty() || state.front() != '/') {
        const std::string home = environmentValue("HOME");
        if (home.empty())
            return {};
        state = home + "/.local/state";
    }
    return state + "/lintra/spool";
}

}  // namespace lintra::platform
