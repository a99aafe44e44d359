// The service manager on Linux: systemd over its D-Bus interface (sd-bus of
// libsystemd; DBUS_SYSTEM_BUS_ADDRESS chooses the bus). A service NAME is the
// unit NAME.service; every call asks the manager about that one unit only:
// LoadUnit for its object, then the properties it needs.
//
//  - state from ActiveState: active/reloading/refreshing -> running,
//    inactive/failed -> stopped, activating -> start pending, deactivating ->
//    stop pending; a queued start job of a stopped unit already counts as
//    start pending and a queued stop job of a running one as stop pending,
//    so that the state right after a request is what Windows would report.
//    A running unit accepts stop and shutdown; nothing accepts pause.
//  - a unit that is not found is no service (1060); a start of a unit that
//    is not stopped fails with 1056, of a masked unit with 1058; a stop of a
//    stopped unit with 1062.
//  - start type from UnitFileState: enabled -> automatic, masked ->
//    disabled, anything else -> manual.
#include "platform/servicecontrol.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <systemd/sd-bus.h>

#include "platform/errorcodes.h"
#include "platform/linux/errnomap.h"
#include "platform/linux/sdbus.h"
#include "platform/oserror.h"

namespace lintra::platform {

namespace {

constexpr const char* kUnitIface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceIface = "org.freedesktop.systemd1.Service";
constexpr const char* kJobIface = "org.freedesktop.systemd1.Job";

// A bus call that timed out or lost its peer means the service manager did
// not answer; every other errno has its usual Windows number.
int codeOfErrno(int e)
{
    switch (e) {
    case ETIMEDOUT:
        return kErrorServiceRequestTimeout;
    case ECONNREFUSED:
    case ECONNRESET:
    case ENOTCONN:
    case ENOENT:
    case EHOSTUNREACH:
    case ENETUNREACH:
        return kErrorRpcServerUnavailable;
    case EACCES:
    case EPERM:
        return kErrorAccessDenied;
    default:
        return win32FromErrno(e);
    }
}

int codeOfBusError(const sd_bus_error& error, int r)
{
    struct Named {
        const char* name;
        int code;
    };
    static constexpr Named kNames[] = {
        {"org.freedesktop.systemd1.NoSuchUnit", kErrorServiceDoesNotExist},
        {"org.freedesktop.systemd1.LoadFailed", kErrorServiceDoesNotExist},
        {"org.freedesktop.systemd1.UnitMasked", kErrorServiceDisabled},
        {"org.freedesktop.systemd1.OnlyByDependency", kErrorInvalidServiceControl},
        {"org.freedesktop.systemd1.JobTypeNotApplicable", kErrorInvalidServiceControl},
        {"org.freedesktop.systemd1.TransactionIsDestructive", kErrorServiceCannotAcceptCtrl},
        {"org.freedesktop.systemd1.TransactionJobsConflicting", kErrorServiceCannotAcceptCtrl},
        {"org.freedesktop.systemd1.ShuttingDown", kErrorServiceCannotAcceptCtrl},
        {"org.freedesktop.DBus.Error.AccessDenied", kErrorAccessDenied},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", kErrorAccessDenied},
        {"org.freedesktop.DBus.Error.NoReply", kErrorServiceRequestTimeout},
        {"org.freedesktop.DBus.Error.Timeout", kErrorServiceRequestTimeout},
        {"org.freedesktop.DBus.Error.ServiceUnknown", kErrorRpcServerUnavailable},
        {"org.freedesktop.DBus.Error.Disconnected", kErrorRpcServerUnavailable},
    };
    for (const auto& n : kNames)
        if (sd_bus_error_has_name(&error, n.name))
            return n.code;
    return codeOfErrno(sd_bus_error_is_set(&error) ? sd_bus_error_get_errno(&error) : -r);
}

// What systemd says about one unit, read property by property.
struct UnitState {
    std::string loadState;
    std::string activeState;
    std::string description;
    std::string jobType;  // of the job queued for it; empty: none
};

bool isStoppedState(const std::string& s) { return s == "inactive" || s == "failed"; }

bool isRunningState(const std::string& s) { return s == "active" || s == "reloading" || s == "refreshing"; }

ServiceStatus statusOf(const UnitState& u)
{
    ServiceStatus st;
    st.serviceType = scm::kServiceWin32OwnProcess;
    const bool startJob = u.jobType == "start" || u.jobType == "restart" || u.jobType == "try-restart" ||
        u.jobType == "reload-or-start";
    if (startJob && isStoppedState(u.activeState))
        st.currentState = scm::kStartPending;
    else if (u.jobType == "stop" && isRunningState(u.activeState))
        st.currentState = scm::kStopPending;
    else if (isRunningState(u.activeState))
        st.currentState = scm::kRunning;
    else if (u.activeState == "activating")
        st.currentState = scm::kStartPending;
    else if (u.activeState == "deactivating")
        st.currentState = scm::kStopPending;
    else
        st.currentState = scm::kStopped;
    if (st.currentState == scm::kRunning)
        st.controlsAccepted = scm::kAcceptStop | scm::kAcceptShutdown;
    if (u.activeState == "failed")
        st.win32ExitCode = kErrorProcessAborted;
    return st;
}

std::string quoted(const std::string& s)
{
    if (!s.empty() && s.find_first_of(" \t\"") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + '"';
}

// One connection to the system bus for one call, and the unit it is about.
class UnitClient {
public:
    // The connection, or why there is none.
    static Result<UnitClient> connect(const std::string& name)
    {
        // A name systemd could not hold as a unit name is no service.
        if (name.empty() || name.find('/') != std::string::npos)
            return systemError(kErrorServiceDoesNotExist);
        sd_bus* bus = nullptr;
        if (const int r = sd_bus_open_system(&bus); r < 0)
            return systemError(codeOfErrno(-r));
        UnitClient client(BusPtr(bus), name + ".service");
        // The object of the unit, loaded from its file when it is not yet.
        auto reply = client.managerCall("LoadUnit", "s", client.unit_.c_str());
        if (!reply)
            return reply.error();
        const char* path = nullptr;
        if (const int r = sd_bus_message_read(reply.value().get(), "o", &path); r < 0)
            return systemError(codeOfErrno(-r));
        client.path_ = path;
        return client;
    }

    Result<UnitState> state()
    {
        UnitState u;
        auto load = text(kUnitIface, "LoadState");
        if (!load)
            return load.error();
        u.loadState = load.value();
        if (u.loadState == "not-found")
            return systemError(kErrorServiceDoesNotExist);
        auto active = text(kUnitIface, "ActiveState");
        auto description = text(kUnitIface, "Description");
        if (!active)
            return active.error();
        if (!description)
            return description.error();
        u.activeState = active.value();
        u.description = description.value();
        auto job = property(kUnitIface, "Job", "(uo)");
        if (!job)
            return job.error();
        std::uint32_t id = 0;
        const char* jobPath = nullptr;
        if (sd_bus_message_read(job.value().get(), "(uo)", &id, &jobPath) >= 0 && id != 0) {
            // A job that ended between the two questions has no type left.
            if (auto type = textAt(jobPath, kJobIface, "JobType"))
                u.jobType = type.value();
        }
        return u;
    }

    Result<void> request(const char* member)
    {
        auto reply = managerCall(member, "ss", unit_.c_str(), "replace");
        if (!reply)
            return reply.error();
        return {};
    }

    Result<std::string> text(const char* iface, const char* name) { return textAt(path_, iface, name); }

    // A property of a basic type: 't' for a std::uint64_t, 'i' for a
    // std::int32_t.
    template <class T>
    Result<T> scalar(const char* iface, const char* name, char type)
    {
        const char signature[] = {type, '\0'};
        auto reply = property(iface, name, signature);
        if (!reply)
            return reply.error();
        T value = 0;
        if (const int r = sd_bus_message_read_basic(reply.value().get(), type, &value); r < 0)
            return systemError(codeOfErrno(-r));
        return value;
    }

    // The command line of the unit's first ExecStart=.
    Result<std::string> commandLine()
    {
        auto reply = property(kServiceIface, "ExecStart", "a(sasbttttuii)");
        if (!reply)
            return reply.error();
        sd_bus_message* m = reply.value().get();
        std::string line;
        if (sd_bus_message_enter_container(m, 'a', "(sasbttttuii)") > 0 &&
            sd_bus_message_enter_container(m, 'r', "sasbttttuii") > 0) {
            const char* program = nullptr;
            if (sd_bus_message_read(m, "s", &program) > 0)
                line = quoted(program);
            const char* arg = nullptr;
            bool first = true;
            if (sd_bus_message_enter_container(m, 'a', "s") > 0)
                while (sd_bus_message_read(m, "s", &arg) > 0) {
                    // The first argument is the program's own name.
                    if (!first)
                        line += ' ' + quoted(arg);
                    first = false;
                }
        }
        return line;
    }

private:
    UnitClient(BusPtr bus, std::string unit) : bus_(std::move(bus)), unit_(std::move(unit)) {}

    template <class... Args>
    Result<MessagePtr> managerCall(const char* member, const char* types, Args... args)
    {
        BusError error;
        sd_bus_message* reply = nullptr;
        const int r =
            sd_bus_call_method(bus_.get(), kSystemdDestination, kSystemdManagerPath, kSystemdManagerInterface,
                               member, error.get(), &reply, types, args...);
        if (r < 0)
            return systemError(codeOfBusError(error.value(), r));
        return MessagePtr(reply);
    }

    Result<MessagePtr> propertyAt(const std::string& path, const char* iface, const char* name,
                                  const char* type)
    {
        BusError error;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_get_property(bus_.get(), kSystemdDestination, path.c_str(), iface, name,
                                          error.get(), &reply, type);
        if (r < 0)
            return systemError(codeOfBusError(error.value(), r));
        return MessagePtr(reply);
    }

    Result<MessagePtr> property(const char* iface, const char* name, const char* type)
    {
        return propertyAt(path_, iface, name, type);
    }

    Result<std::string> textAt(const std::string& path, const char* iface, const char* name)
    {
        auto reply = propertyAt(path, iface, name, "s");
        if (!reply)
            return reply.error();
        const char* s = nullptr;
        if (const int r = sd_bus_message_read(reply.value().get(), "s", &s); r < 0)
            return systemError(codeOfErrno(-r));
        return std::string(s);
    }

    BusPtr bus_;
    std::string unit_;
    std::string path_;
};

class SystemdServiceControl final : public ServiceControl {
public:
    Result<std::vector<ServiceEntry>> findService(const std::string& name) override
    {
        auto unit = connectedUnit(name);
        if (!unit)
            return notFoundAsNone(unit.error());
        const UnitState& state = unit.value().state;
        return std::vector<ServiceEntry>{ServiceEntry{name, state.description, statusOf(state)}};
    }

    Result<ServiceConfig> serviceConfig(const std::string& name) override
    {
        auto connected = connectedUnit(name);
        if (!connected)
            return connected.error();
        UnitClient& unit = connected.value().client;
        const UnitState& state = connected.value().state;
        ServiceConfig config;
        config.displayName = state.description;
        if (state.loadState == "masked") {
            config.startType = scm::kDisabled;
        } else {
            auto fileState = unit.text(kUnitIface, "UnitFileState");
            auto line = unit.commandLine();
            auto user = unit.text(kServiceIface, "User");
            if (!fileState)
                return fileState.error();
            if (!line)
                return line.error();
            if (!user)
                return user.error();
            const std::string& s = fileState.value();
            config.startType = s == "enabled" || s == "enabled-runtime" ? scm::kAutoStart
                : s == "masked" || s == "masked-runtime"                ? scm::kDisabled
                                                                        : scm::kDemandStart;
            config.binaryPathName = line.value();
            config.serviceStartName = user.value();
        }
        if (config.serviceStartName.empty())
            config.serviceStartName = "root";
        return config;
    }

    Result<void> startService(const std::string& name) override
    {
        auto unit = connectedUnit(name);
        if (!unit)
            return unit.error();
        const UnitState& state = unit.value().state;
        if (state.loadState == "masked")
            return systemError(kErrorServiceDisabled);
        if (statusOf(state).currentState != scm::kStopped)
            return systemError(kErrorServiceAlreadyRunning);
        return unit.value().client.request("StartUnit");
    }

    Result<void> stopService(const std::string& name) override
    {
        auto unit = connectedUnit(name);
        if (!unit)
            return unit.error();
        if (statusOf(unit.value().state).currentState == scm::kStopped)
            return systemError(kErrorServiceNotActive);
        return unit.value().client.request("StopUnit");
    }

    std::string failureText(const std::string& name) override
    {
        auto client = UnitClient::connect(name);
        if (!client)
            return {};
        UnitClient& unit = client.value();
        auto active = unit.text(kUnitIface, "ActiveState");
        if (!active || active.value() != "failed")
            return {};
        // Only a start that never got as far as running: a unit that failed
        // later (killed, or its stop failed) failed no start.
        auto entered = unit.scalar<std::uint64_t>(kUnitIface, "ActiveEnterTimestampMonotonic", 't');
        auto left = unit.scalar<std::uint64_t>(kUnitIface, "InactiveExitTimestampMonotonic", 't');
        if (!entered || !left || entered.value() > left.value())
            return {};
        auto text = unit.text(kServiceIface, "StatusText");
        if (!text)
            return {};
        if (!text.value().empty())
            return text.value();
        auto result = unit.text(kServiceIface, "Result");
        auto status = unit.scalar<std::int32_t>(kServiceIface, "ExecMainStatus", 'i');
        if (!result || !status)
            return {};
        return "systemd: " + result.value() + " (status " + std::to_string(status.value()) + ")";
    }

private:
    // The connection to one unit and its state as systemd gave it when the
    // call began: what every call but failureText looks at first.
    struct ConnectedUnit {
        UnitClient client;
        UnitState state;
    };
    static Result<ConnectedUnit> connectedUnit(const std::string& name)
    {
        auto client = UnitClient::connect(name);
        if (!client)
            return client.error();
        auto state = client.value().state();
        if (!state)
            return state.error();
        return ConnectedUnit{std::move(client).value(), std::move(state).value()};
    }

    // A service that is not installed is an empty answer, not an error.
    static Result<std::vector<ServiceEntry>> notFoundAsNone(const SystemError& error)
    {
        if (error.code == kErrorServiceDoesNotExist)
            return std::vector<ServiceEntry>{};
        return error;
    }
};

}  // namespace

ServiceControl& systemServiceControl()
{
    static SystemdServiceControl control;
    return control;
}

}  // namespace lintra::platform
