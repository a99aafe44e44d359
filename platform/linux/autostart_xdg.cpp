// The start-at-logon entry on Linux: /etc/xdg/autostart/<name>.desktop, which
// desktop sessions run at every user's logon. The folder stands for the
// registry key: it opens only when it exists and may be written.
#include "platform/autostart.h"
#include "platform/linux/uniquefd.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lintra::platform {

namespace {

constexpr const char* kFolder = "/etc/xdg/autostart";

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class XdgAutostartKey final : public AutostartKey {
public:
    bool writeEntry(const std::string& name, const std::string& programPath) override
    {
        // A temporary file beside the entry, renamed over it: the entry is
        // never seen half written.
        const std::string path = entryPath(name);
        std::string temp = std::string(kFolder) + "/." + name + ".desktop.XXXXXX";
        std::vector<char> pattern(temp.begin(), temp.end());
        pattern.push_back('\0');
        UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!fd)
            return false;
        temp = pattern.data();
        const bool written = writeAll(fd.get(), autostartDesktopEntry(name, programPath)) &&
            ::fchmod(fd.get(), 0644) == 0 && ::fsync(fd.get()) == 0;
        const bool closed = fd.close();
        if (written && closed && ::rename(temp.c_str(), path.c_str()) == 0)
            return true;
        ::unlink(temp.c_str());
        return false;
    }

    bool deleteEntry(const std::string& name) override { return ::unlink(entryPath(name).c_str()) == 0; }

private:
    static std::string entryPath(const std::string& name)
    {
        return std::string(kFolder) + "/" + name + ".desktop";
    }
};

bool isFolder(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

class XdgAutostart final : public Autostart {
public:
    std::unique_ptr<AutostartKey> openRunKey(bool create) override
    {
        if (create && !isFolder(kFolder)) {
            ::mkdir("/etc/xdg", 0755);
            ::mkdir(kFolder, 0755);
        }
        // Opening for writing: the folder must exist and take new files.
        if (!isFolder(kFolder) || ::access(kFolder, W_OK | X_OK) != 0)
            return nullptr;
        return std::make_unique<XdgAutostartKey>();
    }
};

}  // namespace

Autostart& systemAutostart()
{
    static XdgAutostart autostart;
    return autostart;
}

}  // namespace lintra::platform
