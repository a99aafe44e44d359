// Service registration under systemd: the unit file
// /etc/systemd/system/<name>.service, then a reload and enabling (automatic
// start = wanted by multi-user.target) over systemd's D-Bus API.
#include "platform/serviceinstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/oserror.h"
#include "platform/linux/errnomap.h"
#include "platform/linux/sdbus.h"
#include "platform/linux/uniquefd.h"

namespace lintra::platform {

namespace {

constexpr const char* kUnitFolder = "/etc/systemd/system/";

// The Windows code for a failed call.
int win32FromBusError(const sd_bus_error& error, int r)
{
    if (sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) ||
        sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
        return kErrorAccessDenied;
    const int e = sd_bus_error_is_set(&error) ? sd_bus_error_get_errno(&error) : -r;
    return win32FromErrno(e > 0 ? e : -r);
}

// The unit syntax gives '%' (specifiers), '$' (variables) and '\\' (escapes)
// a meaning of their own; the command line must reach the program as given.
std::string unitEscape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '%')
            out += "%%";
        else if (c == '$')
            out += "$$";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string unitFileText(const ServiceDefinition& d)
{
    std::string text = "[Unit]\nDescription=" + unitEscape(d.displayName) +
                       "\n\n[Service]\nType=notify\nExecStart=" + unitEscape(d.binaryPathName) + "\n";
    if (d.startType == scm::kAutoStart)
        text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

class SystemdInstaller final : public ServiceInstaller {
public:
    ScHandle openManager() override
    {
        // Registering a service needs the administrator.
        if (::geteuid() != 0) {
            setLastError(kErrorAccessDenied);
            return 0;
        }
        sd_bus* raw = nullptr;
        const int r = sd_bus_open_system(&raw);
        if (r < 0) {
            setLastError(win32FromErrno(-r));
            return 0;
        }
        const std::lock_guard lock(mutex_);
        const ScHandle h = next_++;
        managers_[h] = BusPtr(raw);
        return h;
    }

    ScHandle createService(ScHandle manager, const ServiceDefinition& d) override
    {
        sd_bus* bus = busOf(manager);
        if (bus == nullptr)
            return 0;
        const std::string unit = d.serviceName + ".service";
        const std::string path = kUnitFolder + unit;
        UniqueFd fd = openFd(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (!fd) {
            setLastError(errno == EEXIST ? kErrorServiceExists : win32FromErrno(errno));
            return 0;
        }
        const std::string text = unitFileText(d);
        const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const int writeErrno = errno;
        fd.reset();
        if (!written) {
            ::unlink(path.c_str());
            setLastError(win32FromErrno(writeErrno));
            return 0;
        }
        if (!reload(bus) || (d.startType == scm::kAutoStart && !changeUnitFile(bus, "EnableUnitFiles", unit))) {
            const int code = lastError();
            ::unlink(path.c_str());
            reload(bus);
            setLastError(code);
            return 0;
        }
        return serviceHandle(manager, d.serviceName);
    }

    ScHandle openService(ScHandle manager, const std::string& serviceName) override
    {
        if (busOf(manager) == nullptr)
            return 0;
        struct stat st {};
        const std::string path = kUnitFolder + serviceName + ".service";
        if (serviceName.empty() || serviceName.find('/') != std::string::npos ||
            ::stat(path.c_str(), &st) != 0) {
            setLastError(kErrorServiceDoesNotExist);
            return 0;
        }
        return serviceHandle(manager, serviceName);
    }

    bool deleteService(ScHandle service) override
    {
        std::string name;
        ScHandle manager = 0;
        {
            const std::lock_guard lock(mutex_);
            const auto it = services_.find(service);
            if (it == services_.end()) {
                setLastError(kErrorInvalidHandle);
                return false;
            }
            manager = it->second.first;
            name = it->second.second;
        }
        sd_bus* bus = busOf(manager);
        if (bus == nullptr)
            return false;
        const std::string unit = name + ".service";
        if (!changeUnitFile(bus, "DisableUnitFiles", unit))
            return false;
        const std::string path = kUnitFolder + unit;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            setLastError(win32FromErrno(errno));
            return false;
        }
        return reload(bus);
    }

    void closeServiceHandle(ScHandle handle) override
    {
        const std::lock_guard lock(mutex_);
        services_.erase(handle);
        managers_.erase(handle);
    }

private:
    sd_bus* busOf(ScHandle manager)
    {
        const std::lock_guard lock(mutex_);
        const auto it = managers_.find(manager);
        if (it == managers_.end()) {
            setLastError(kErrorInvalidHandle);
            return nullptr;
        }
        return it->second.get();
    }

    ScHandle serviceHandle(ScHandle manager, const std::string& name)
    {
        const std::lock_guard lock(mutex_);
        const ScHandle h = next_++;
        services_[h] = {manager, name};
        return h;
    }

    static bool reload(sd_bus* bus)
    {
        BusError error;
        const int r = sd_bus_call_method(bus, kSystemdDestination, kSystemdManagerPath, kSystemdManagerInterface, "Reload", error.get(), nullptr, "");
        if (r < 0) {
            setLastError(win32FromBusError(error.value(), r));
            return false;
        }
        return true;
    }

    // EnableUnitFiles(as files, b runtime, b force) or
    // DisableUnitFiles(as files, b runtime).
    static bool changeUnitFile(sd_bus* bus, const char* method, const std::string& unit)
    {
        BusError error;
        sd_bus_message* reply = nullptr;
        const bool enable = std::string_view(method) == "EnableUnitFiles";
        const int r = enable ? sd_bus_call_method(bus, kSystemdDestination, kSystemdManagerPath, kSystemdManagerInterface, method, error.get(), &reply,
                                                  "asbb", 1, unit.c_str(), 0, 1)
                             : sd_bus_call_method(bus, kSystemdDestination, kSystemdManagerPath, kSystemdManagerInterface, method, error.get(), &reply,
                                                  "asb", 1, unit.c_str(), 0);
        const MessagePtr owned(reply);
        if (r < 0) {
            setLastError(win32FromBusError(error.value(), r));
            return false;
        }
        return true;
    }

    std::mutex mutex_;
    ScHandle next_ = 1;
    std::map<ScHandle, BusPtr> managers_;
    std::map<ScHandle, std::pair<ScHandle, std::string>> services_;
};

} // namespace

ServiceInstaller& systemServiceInstaller()
{
    static SystemdInstaller installer;
    return installer;
}

} // namespace lintra::platform
