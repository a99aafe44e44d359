// Service registration under systemd: the unit file
// /etc/systemd/system/<name>.service, then a reload and enabling (automatic
// start = wanted by multi-user.target) over systemd's D-Bus API.
#include "platform/serviceinstall.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/oserror.h"
#include "platform/linux/errnomap.h"
#include "platform/linux/sdbus.h"
#include "platform/linux/uniquefd.h"

extern char** environ;

namespace lintra::platform {

namespace {

constexpr const char* kUnitFolder = "/etc/systemd/system/";

// The error of a failed bus call.
SystemError busError(const sd_bus_error& error, int r)
{
    if (sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) ||
        sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
        return systemError(kErrorAccessDenied);
    const int e = sd_bus_error_is_set(&error) ? sd_bus_error_get_errno(&error) : -r;
    return systemError(win32FromErrno(e > 0 ? e : -r));
}

// The error of a failed call that set errno.
SystemError errnoFailure(int e) { return systemError(win32FromErrno(e)); }

// A word of the unit syntax in double quotes: '%' starts a specifier, '\'
// and '"' are escaped C-style. In the arguments of a command line '$' starts
// a variable ("$$" is one '$'); the program's own path and the paths of the
// other settings take it as it is.
std::string quotedWord(const std::string& text, bool variables)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '%')
            out += "%%";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '$' && variables)
            out += "$$";
        else
            out += c;
    }
    return out + '"';
}

// The service's command line. systemd runs a program path directly only when
// it holds none of '\', '"' and '\'' ("Executable name contains special
// characters" otherwise); ':' keeps variables out of its argv[0]. Any other
// path is handed as an argument, where every character can be escaped, to the
// shell, which replaces itself with the program (the process stays the
// service's main process).
std::string execStart(const std::string& program)
{
    if (program.find_first_of("\\\"'") == std::string::npos)
        return ':' + quotedWord(program, false);
    return "/bin/sh -c 'exec \"$$0\"' " + quotedWord(program, true);
}

// A setting that takes its text as it is, specifiers aside.
std::string plainValue(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

// Whether the account may write the device or FIFO by its owner's or
// everyone's rights, without a group of the device's.
bool writableWithoutGroup(const struct stat& st, const std::string& account)
{
    if ((st.st_mode & S_IWOTH) != 0)
        return true;
    const struct passwd* pw = account.empty() ? nullptr : ::getpwnam(account.c_str());
    return pw != nullptr && st.st_uid == pw->pw_uid && (st.st_mode & S_IWUSR) != 0;
}

// A target path as the unit names it: the folder or FIFO writable, a device
// bound into the service's private /dev and allowed there; a device or FIFO
// the account may write only by its group makes the service a member of that
// group. The path is also handed to the service in its environment, for it to
// know what it may write.
std::string targetSettings(const ServiceDefinition& d)
{
    std::string text;
    std::set<std::string> groups;
    int i = 0;
    for (const std::string& path : d.targetPaths) {
        struct stat st {};
        const bool exists = ::stat(path.c_str(), &st) == 0;
        if (exists && S_ISCHR(st.st_mode))
            text +=
                "BindPaths=" + quotedWord(path, false) + "\nDeviceAllow=" + quotedWord(path, false) + " w\n";
        else
            text += "ReadWritePaths=" + quotedWord(path, false) + "\n";
        if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) && !d.account.empty() &&
            !writableWithoutGroup(st, d.account)) {
            const struct group* gr = ::getgrgid(st.st_gid);
            groups.insert(gr != nullptr ? std::string(gr->gr_name) : std::to_string(st.st_gid));
        }
        text += "Environment=" + quotedWord("LINTRA_TARGET_PATH_" + std::to_string(++i) + "=" + path, false) +
            "\n";
    }
    if (!groups.empty()) {
        text += "SupplementaryGroups=";
        for (const std::string& group : groups)
            text += (&group == &*groups.begin() ? "" : " ") + group;
        text += "\n";
    }
    return text;
}

std::string unitFileText(const ServiceDefinition& d)
{
    std::string text = "[Unit]\nDescription=" + plainValue(d.displayName) +
        "\n\n[Service]\nType=notify\nExecStart=" + execStart(d.programFile) + "\n";
    // An abnormal end (a signal, a time-out) brings it back; a start that
    // failed (port in use, bad settings) ends with an exit code and stays
    // stopped.
    text += "Restart=on-abnormal\n";
    if (!d.account.empty())
        text += "User=" + d.account + "\nGroup=" + d.account + "\n";
    // Nothing of the system is writable but the job log; no capability but
    // the one to bind a port below 1024, and that only when the settings ask
    // for such a port at install.
    text += "ProtectSystem=strict\n"
            "ProtectHome=read-only\n";
    for (const std::string& file : d.writableFiles)
        text += "ReadWritePaths=" + quotedWord("-" + file, false) + "\n";
    if (!d.writableFolder.empty())
        text += "ReadWritePaths=" + quotedWord("-" + d.writableFolder, false) + "\n";
    text += targetSettings(d);
    if (d.privilegedPort)
        text += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n";
    else
        text += "CapabilityBoundingSet=\nAmbientCapabilities=\nPrivateUsers=yes\n";
    text += "NoNewPrivileges=yes\n"
            "PrivateTmp=yes\n"
            "PrivateDevices=yes\n"
            "PrivateIPC=yes\n"
            "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
            "RestrictNamespaces=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictSUIDSGID=yes\n"
            "RemoveIPC=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectClock=yes\n"
            "ProtectHostname=yes\n"
            "ProtectProc=invisible\n"
            "ProcSubset=pid\n"
            "KeyringMode=private\n"
            "DevicePolicy=closed\n"
            "LockPersonality=yes\n"
            "MemoryDenyWriteExecute=yes\n"
            "SystemCallArchitectures=native\n"
            "SystemCallFilter=@system-service\n"
            "SystemCallFilter=~@privileged @resources\n"
            "SystemCallErrorNumber=EPERM\n";
    if (d.startType == scm::kAutoStart)
        text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

// The account's ids, made as a system account (no login, no home) when it
// does not exist yet.
bool ensureAccount(const std::string& name, uid_t& uid, gid_t& gid)
{
    const auto lookUp = [&] {
        const struct passwd* pw = ::getpwnam(name.c_str());
        if (pw == nullptr)
            return false;
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        return true;
    };
    if (lookUp())
        return true;
    const std::string line = "u " + name + " - \"" + name + " print service\" / /usr/sbin/nologin";
    std::string inlineArg = "--inline";
    std::vector<char*> argv{const_cast<char*>("systemd-sysusers"), inlineArg.data(),
                            const_cast<char*>(line.c_str()), nullptr};
    // Its reports would mix with the program's own messages.
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return false;
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "systemd-sysusers", &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && lookUp();
}

// A file the service may write: a regular file with one link, never
// reached through a symbolic link, made when missing and given to the
// account. Gives whether it made the file.
Result<bool> prepareWritableFile(const std::string& path, uid_t uid, gid_t gid)
{
    bool created = false;
    UniqueFd fd = openFd(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd.get() < 0 && errno == ENOENT) {
        fd = openFd(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        created = fd.get() >= 0;
    }
    if (fd.get() < 0)
        return errno == ELOOP ? systemError(kErrorInvalidName) : errnoFailure(errno);
    const auto refused = [&](SystemError error) {
        if (created)
            ::unlink(path.c_str());
        return error;
    };
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return refused(systemError(kErrorInvalidName));
    if (::fchown(fd.get(), uid, gid) != 0)
        return refused(errnoFailure(errno));
    return created;
}

// The service's own folder (its spool): made with the folders above it when
// missing (those readable for all, the folder itself for its account only),
// never through a symbolic link, and given to the account.
Result<void> prepareWritableFolder(const std::string& path, uid_t uid, gid_t gid)
{
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != '/')
            continue;
        const std::string folder = path.substr(0, end);
        if (::mkdir(folder.c_str(), end == path.size() ? 0700 : 0755) != 0 && errno != EEXIST)
            return errnoFailure(errno);
    }
    UniqueFd fd = openFd(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd.get() < 0)
        return errno == ELOOP || errno == ENOTDIR ? systemError(kErrorInvalidName) : errnoFailure(errno);
    if (::fchown(fd.get(), uid, gid) != 0 || ::fchmod(fd.get(), 0700) != 0)
        return errnoFailure(errno);
    return {};
}

// The folders the unit gives the service a private, empty copy of
// (PrivateTmp=, PrivateDevices=): a program there is out of its sight.
constexpr const char* kPrivateFolders[] = {"/tmp", "/var/tmp", "/dev"};

bool isUnder(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        path[folder.size()] == '/';
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// A path and what the account must be able to do with it (access()'s mode).
struct AccessCheck {
    std::string path;
    int mode;
};

// The index of the first check the account fails, or -1. The check runs in
// a child that takes the account's ids, so the kernel judges it (permission
// bits and access lists alike); an account that does not exist yet is
// checked as one with no rights but those of others.
int firstDenied(const std::vector<AccessCheck>& checks, const std::string& account)
{
    uid_t uid = 65534;
    gid_t gid = 65534;
    std::vector<gid_t> groups;
    if (const struct passwd* pw = ::getpwnam(account.c_str())) {
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        int count = 64;
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(account.c_str(), gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(account.c_str(), gid, groups.data(), &count);
        }
        groups.resize(static_cast<std::size_t>(count > 0 ? count : 0));
    }
    if (groups.empty())
        groups.push_back(gid);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;  // the start will tell
    if (pid == 0) {
        // Only calls that are safe after fork in a threaded program.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(255);
        for (std::size_t i = 0; i < checks.size(); ++i) {
            if (::access(checks[i].path.c_str(), checks[i].mode) != 0)
                ::_exit(static_cast<int>(i) + 1);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status) - 1;
}

// "/" and every folder below it on the way to the absolute path (the path
// itself not), each to be passed.
std::vector<AccessCheck> wayTo(const std::string& path)
{
    std::vector<AccessCheck> checks{{"/", X_OK}};
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        checks.push_back({path.substr(0, slash), X_OK});
    return checks;
}

// Folders whose files make up the system: the service must not add to them.
constexpr const char* kSystemFolders[] = {"/etc",  "/usr",  "/bin", "/sbin", "/lib",     "/lib32", "/lib64",
                                          "/boot", "/proc", "/sys", "/run",  "/var/lib", "/root"};

// Why a folder at the real path is no place for the service to write, or
// nothing (the path as written may still lie under a private folder).
std::string unsafePlaceReason(const std::string& path, const std::string& real)
{
    if (real == "/")
        return "it is the root folder";
    for (const char* folder : kSystemFolders) {
        if (real == folder || isUnder(real, folder))
            return std::string("it lies in the system's folder ") + folder;
    }
    for (const char* folder : kPrivateFolders) {
        if (real == folder || isUnder(real, folder) || isUnder(path, folder))
            return std::string("the service gets a private, empty ") + folder + " of its own";
    }
    return {};
}

// The real path of a path that does not exist yet: that of the nearest
// folder above it that does, with the rest as written.
std::string realPathToBe(const std::string& path)
{
    std::size_t slash = path.size();
    while ((slash = path.rfind('/', slash - 1)) != std::string::npos && slash > 0) {
        struct stat st {};
        const std::string above = path.substr(0, slash);
        if (::stat(above.c_str(), &st) == 0)
            return realPath(above) + path.substr(slash);
    }
    return path;
}

// Whether the folder's file system keeps access lists (POSIX ACLs).
bool keepsAccessLists(const std::string& folder)
{
    acl_t acl = ::acl_get_file(folder.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr)
        return errno != ENOTSUP;
    ::acl_free(acl);
    return true;
}

// Why the service must not be given the path to write, or nothing. A path
// that does not exist is a folder the installer makes; a device or FIFO the
// account cannot write by its rights must give write to a group that is not
// root's (the service joins it); a folder the account cannot write gets an
// access list entry, so its file system must keep them.
std::string unsafeTargetReason(const std::string& path, const std::string& account)
{
    if (unsafeCommandText(path) || path.empty() || path[0] != '/')
        return "it is not an absolute path of printable characters";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A missing device is not made (nor a folder in the private /dev).
        if (errno != ENOENT || isUnder(path, "/dev"))
            return std::string("it cannot be looked at (") + ::strerror(errno) + ")";
        return unsafePlaceReason(path, realPathToBe(path));
    }
    if (S_ISCHR(st.st_mode)) {
        // Memory and I/O ports are no printers (of major 1 only null, zero
        // and full are harmless).
        if (::major(st.st_rdev) == 1 && ::minor(st.st_rdev) != 3 && ::minor(st.st_rdev) != 5 &&
            ::minor(st.st_rdev) != 7)
            return "it is a device of the system's memory";
    } else if (!S_ISDIR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        return "it is neither a folder nor a character device or FIFO";
    }
    const std::string real = realPath(path);
    if (!S_ISCHR(st.st_mode)) {
        if (std::string reason = unsafePlaceReason(path, real); !reason.empty())
            return reason;
    }
    if (account.empty())
        return {};
    const std::vector<AccessCheck> way = wayTo(real);
    if (const int i = firstDenied(way, account); i >= 0)
        return "the service's account " + account + " cannot pass the folder " +
            way[static_cast<std::size_t>(i)].path + " on the way to it";
    if (!S_ISDIR(st.st_mode)) {
        if (writableWithoutGroup(st, account))
            return {};
        if (st.st_gid == 0)
            return "the service's account " + account +
                " may not write it and its group is root's: give it a group that may write it (such as lp)";
        if ((st.st_mode & S_IWGRP) == 0)
            return "the service's account " + account + " may not write it and its group may not either";
        return {};
    }
    if (firstDenied({{real, W_OK | X_OK}}, account) >= 0 && !keepsAccessLists(real))
        return "the service's account " + account +
            " may not write it and its file system keeps no access lists to let it: give the folder to " +
            account;
    return {};
}

// Lets the account (uid) read, write and pass the folder by an entry of its
// access list, the entries there kept.
Result<void> grantFolder(const std::string& folder, uid_t uid)
{
    // Freed at the end, whichever list the calls below leave in it.
    struct List {
        acl_t acl;
        ~List()
        {
            if (acl != nullptr)
                ::acl_free(acl);
        }
    } list{::acl_get_file(folder.c_str(), ACL_TYPE_ACCESS)};
    acl_t& acl = list.acl;
    if (acl == nullptr)
        return errnoFailure(errno);
    // The account's own entry when it has one, else a new one.
    acl_entry_t entry = nullptr;
    bool found = false;
    for (int which = ACL_FIRST_ENTRY; !found && ::acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) != 0 || tag != ACL_USER)
            continue;
        void* qualifier = ::acl_get_qualifier(entry);
        found = qualifier != nullptr && *static_cast<uid_t*>(qualifier) == uid;
        ::acl_free(qualifier);
    }
    if (!found &&
        (::acl_create_entry(&acl, &entry) != 0 || ::acl_set_tag_type(entry, ACL_USER) != 0 ||
         ::acl_set_qualifier(entry, &uid) != 0))
        return errnoFailure(errno);
    acl_permset_t permissions = nullptr;
    if (::acl_get_permset(entry, &permissions) != 0 || ::acl_add_perm(permissions, ACL_READ) != 0 ||
        ::acl_add_perm(permissions, ACL_WRITE) != 0 || ::acl_add_perm(permissions, ACL_EXECUTE) != 0 ||
        ::acl_set_permset(entry, permissions) != 0 || ::acl_calc_mask(&acl) != 0 ||
        ::acl_set_file(folder.c_str(), ACL_TYPE_ACCESS, acl) != 0)
        return errnoFailure(errno);
    return {};
}

// A target folder for the account: made when missing (the folders above
// readable for all, the folder itself for the account only) and given to
// it; an existing one it cannot write gets an access list entry for it.
// Devices and FIFOs are left as they are. The folders it made are added to
// made, in order.
Result<void> prepareTargetFolder(const std::string& path, const std::string& account, uid_t uid, gid_t gid,
                                 std::vector<std::string>& made)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || firstDenied({{path, W_OK | X_OK}}, account) < 0)
            return {};
        return grantFolder(path, uid);
    }
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != '/')
            continue;
        const std::string folder = path.substr(0, end);
        if (::mkdir(folder.c_str(), end == path.size() ? 0750 : 0755) == 0)
            made.push_back(folder);
        else if (errno != EEXIST)
            return errnoFailure(errno);
    }
    UniqueFd fd = openFd(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd.get() < 0)
        return errno == ELOOP || errno == ENOTDIR ? systemError(kErrorInvalidName) : errnoFailure(errno);
    if (::fchown(fd.get(), uid, gid) != 0)
        return errnoFailure(errno);
    return {};
}

class SystemdInstaller final : public ServiceInstaller {
public:
    Result<ScHandle> openManager() override
    {
        // Registering a service needs the administrator.
        if (::geteuid() != 0)
            return systemError(kErrorAccessDenied);
        sd_bus* raw = nullptr;
        if (const int r = sd_bus_open_system(&raw); r < 0)
            return errnoFailure(-r);
        const std::lock_guard lock(mutex_);
        const ScHandle h = next_++;
        managers_[h] = BusPtr(raw);
        return h;
    }

    Result<ScHandle> createService(ScHandle manager, const ServiceDefinition& d) override
    {
        auto bus = busOf(manager);
        if (!bus)
            return bus.error();
        // What the unit syntax cannot hold safely is refused before
        // anything is written.
        if (unsafeCommandText(d.programFile) || unsafeCommandText(d.displayName) ||
            std::any_of(d.writableFiles.begin(), d.writableFiles.end(), unsafeCommandText) ||
            unsafeCommandText(d.writableFolder) ||
            (!d.writableFolder.empty() && d.writableFolder[0] != '/') || d.programFile.empty() ||
            d.programFile[0] != '/' ||
            d.account.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") != std::string::npos)
            return systemError(kErrorInvalidName);
        uid_t uid = 0;
        gid_t gid = 0;
        if (!d.account.empty() && !ensureAccount(d.account, uid, gid))
            return systemError(kErrorInvalidServiceAccount);
        const std::string unit = d.serviceName + ".service";
        const std::string path = kUnitFolder + unit;
        UniqueFd fd = openFd(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (!fd)
            return errno == EEXIST ? systemError(kErrorServiceExists) : errnoFailure(errno);
        const std::string text = unitFileText(d);
        const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const int writeErrno = errno;
        fd.reset();
        if (!written) {
            ::unlink(path.c_str());
            return errnoFailure(writeErrno);
        }
        // The files and folders made here go again when the install fails
        // after them.
        std::vector<std::string> madeFiles;
        std::vector<std::string> madeFolders;
        const auto undo = [&] {
            ::unlink(path.c_str());
            for (const std::string& made : madeFiles)
                ::unlink(made.c_str());
            for (auto made = madeFolders.rbegin(); made != madeFolders.rend(); ++made)
                ::rmdir(made->c_str());
        };
        if (!d.account.empty()) {
            for (const std::string& file : d.writableFiles) {
                auto prepared = prepareWritableFile(file, uid, gid);
                if (!prepared) {
                    undo();
                    return prepared.error();
                }
                if (prepared.value())
                    madeFiles.push_back(file);
            }
        }
        if (!d.writableFolder.empty() && !d.account.empty()) {
            if (Result<void> prepared = prepareWritableFolder(d.writableFolder, uid, gid); !prepared) {
                undo();
                return prepared.error();
            }
        }
        if (!d.account.empty()) {
            for (const std::string& target : d.targetPaths) {
                if (Result<void> prepared = prepareTargetFolder(target, d.account, uid, gid, madeFolders);
                    !prepared) {
                    undo();
                    return prepared.error();
                }
            }
        }
        Result<void> registered = reload(bus.value());
        if (registered && d.startType == scm::kAutoStart)
            registered = changeUnitFile(bus.value(), "EnableUnitFiles", unit);
        if (!registered) {
            undo();
            (void)reload(bus.value());
            return registered.error();
        }
        return serviceHandle(manager, d.serviceName);
    }

    LocationProblem checkProgramLocation(const ServiceDefinition& d) override
    {
        if (d.programFile.empty() || d.programFile[0] != '/')
            return {};  // refused by createService
        const std::string real = realPath(d.programFile);
        for (const char* folder : kPrivateFolders) {
            if (isUnder(d.programFile, folder) || isUnder(real, folder) || isUnder(real, realPath(folder)))
                return {LocationProblem::Kind::PrivateFolder, folder, {}};
        }
        if (d.account.empty())
            return {};
        // "/", every folder below it on the way, then the program itself.
        std::vector<AccessCheck> checks = wayTo(real);
        checks.push_back({real, R_OK | X_OK});
        const int i = firstDenied(checks, d.account);
        if (i < 0)
            return {};
        return {LocationProblem::Kind::NotReachable, checks[static_cast<std::size_t>(i)].path, {}};
    }

    LocationProblem checkTargetPaths(const ServiceDefinition& d) override
    {
        for (const std::string& path : d.targetPaths) {
            if (std::string reason = unsafeTargetReason(path, d.account); !reason.empty())
                return {LocationProblem::Kind::UnsafeTarget, path, std::move(reason)};
        }
        return {};
    }

    Result<void> stopService(ScHandle service) override
    {
        std::string unit;
        auto bus = busOfService(service, unit);
        if (!bus)
            return bus.error();
        if (activeState(bus.value(), unit) == "inactive")
            return {};
        BusError error;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus.value(), kSystemdDestination, kSystemdManagerPath,
                                         kSystemdManagerInterface, "StopUnit", error.get(), &reply, "ss",
                                         unit.c_str(), "replace");
        const MessagePtr owned(reply);
        if (r < 0)
            return busError(error.value(), r);
        // systemd ends a service that does not stop within its own stop
        // time-out (90 s) by SIGKILL: wait a little longer than that.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(100);
        for (;;) {
            const std::string state = activeState(bus.value(), unit);
            if (state == "inactive" || state == "failed")
                return {};
            if (std::chrono::steady_clock::now() > until)
                return systemError(kErrorServiceRequestTimeout);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    Result<ScHandle> openService(ScHandle manager, const std::string& serviceName) override
    {
        if (auto bus = busOf(manager); !bus)
            return bus.error();
        struct stat st {};
        const std::string path = kUnitFolder + serviceName + ".service";
        if (serviceName.empty() || serviceName.find('/') != std::string::npos ||
            ::stat(path.c_str(), &st) != 0)
            return systemError(kErrorServiceDoesNotExist);
        return serviceHandle(manager, serviceName);
    }

    Result<void> deleteService(ScHandle service) override
    {
        std::string unit;
        auto bus = busOfService(service, unit);
        if (!bus)
            return bus.error();
        if (auto disabled = changeUnitFile(bus.value(), "DisableUnitFiles", unit); !disabled)
            return disabled;
        const std::string path = kUnitFolder + unit;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return errnoFailure(errno);
        return reload(bus.value());
    }

    void closeServiceHandle(ScHandle handle) override
    {
        const std::lock_guard lock(mutex_);
        services_.erase(handle);
        managers_.erase(handle);
    }

private:
    Result<sd_bus*> busOf(ScHandle manager)
    {
        const std::lock_guard lock(mutex_);
        const auto it = managers_.find(manager);
        if (it == managers_.end())
            return systemError(kErrorInvalidHandle);
        return it->second.get();
    }

    // The bus of a service handle's manager and the service's unit name; an
    // error for a handle that is not one.
    Result<sd_bus*> busOfService(ScHandle service, std::string& unit)
    {
        ScHandle manager = 0;
        {
            const std::lock_guard lock(mutex_);
            const auto it = services_.find(service);
            if (it == services_.end())
                return systemError(kErrorInvalidHandle);
            manager = it->second.first;
            unit = it->second.second + ".service";
        }
        return busOf(manager);
    }

    // The unit's ActiveState; "inactive" for a unit systemd has not loaded.
    static std::string activeState(sd_bus* bus, const std::string& unit)
    {
        BusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, kSystemdDestination, kSystemdManagerPath, kSystemdManagerInterface,
                               "GetUnit", error.get(), &reply, "s", unit.c_str()) < 0)
            return "inactive";
        const MessagePtr owned(reply);
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "o", &path) < 0 || path == nullptr)
            return "inactive";
        BusError propertyError;
        char* state = nullptr;
        if (sd_bus_get_property_string(bus, kSystemdDestination, path, "org.freedesktop.systemd1.Unit",
                                       "ActiveState", propertyError.get(), &state) < 0)
            return "inactive";
        const std::string text = state;
        std::free(state);
        return text;
    }

    ScHandle serviceHandle(ScHandle manager, const std::string& name)
    {
        const std::lock_guard lock(mutex_);
        const ScHandle h = next_++;
        services_[h] = {manager, name};
        return h;
    }

    static Result<void> reload(sd_bus* bus)
    {
        BusError error;
        const int r = sd_bus_call_method(bus, kSystemdDestination, kSystemdManagerPath,
                                         kSystemdManagerInterface, "Reload", error.get(), nullptr, "");
        if (r < 0)
            return busError(error.value(), r);
        return {};
    }

    // EnableUnitFiles(as files, b runtime, b force) or
    // DisableUnitFiles(as files, b runtime).
    static Result<void> changeUnitFile(sd_bus* bus, const char* method, const std::string& unit)
    {
        BusError error;
        sd_bus_message* reply = nullptr;
        const bool enable = std::string_view(method) == "EnableUnitFiles";
        const int r = enable
            ? sd_bus_call_method(bus, kSystemdDestination, kSystemdManagerPath, kSystemdManagerInterface,
                                 method, error.get(), &reply, "asbb", 1, unit.c_str(), 0, 1)
            : sd_bus_call_method(bus, kSystemdDestination, kSystemdManagerPath, kSystemdManagerInterface,
                                 method, error.get(), &reply, "asb", 1, unit.c_str(), 0);
        const MessagePtr owned(reply);
        if (r < 0)
            return busError(error.value(), r);
        return {};
    }

    std::mutex mutex_;
    ScHandle next_ = 1;
    std::map<ScHandle, BusPtr> managers_;
    std::map<ScHandle, std::pair<ScHandle, std::string>> services_;
};

}  // namespace

ServiceInstaller& systemServiceInstaller()
{
    static SystemdInstaller installer;
    return installer;
}

}  // namespace lintra::platform
