// The service control manager on Linux: systemd, over its D-Bus interface
// (sd-bus of libsystemd; DBUS_SYSTEM_BUS_ADDRESS chooses the bus).
//
// How systemd's units appear as services:
//  - services are the *.service units: the installed unit files
//    (ListUnitFiles) plus the loaded units (ListUnits), without templates,
//    aliases and units that are not found; the service name is the unit name
//    without ".service", the display name its Description. Every service is
//    of type SERVICE_WIN32_OWN_PROCESS.
//  - current state from ActiveState: active/reloading/refreshing -> running,
//    inactive/failed -> stopped, activating -> start pending, deactivating ->
//    stop pending. A queued start job of an inactive unit already counts as
//    start pending, a queued stop job of an active one as stop pending, so
//    that the state right after a request is what Windows would report.
//    A pending state carries a wait hint of 250 ms and a checkpoint that
//    advances with time: systemd bounds every job with its own timeouts
//    (TimeoutStartSec=, TimeoutStopSec=), so a pending state ends by itself.
//    A running unit accepts stop and shutdown; nothing accepts pause.
//  - start of a unit that is not stopped fails with 1056, stop of a stopped
//    one with 1062, pause and continue with 1052 (1062 when stopped), start of
//    a masked unit with 1058, an unknown unit with 1060, polkit's refusal
//    with 5.
//  - start type from the unit file state: enabled -> automatic, masked ->
//    disabled, anything else -> manual. Writing it enables, disables, masks
//    or unmasks the unit file and reloads the manager, as systemctl does. A
//    unit without an [Install] section cannot become automatic (87); a unit
//    whose own file is in /etc/systemd/system cannot be masked (80).
//  - dependents: the services that require this one (Requires=, Requisite=,
//    BindsTo=), directly or through other services, dependents before the
//    services they depend on (the reverse of the start order). They are found
//    from every service's own forward dependencies: systemd's reverse lists
//    (RequiredBy=...) only know the units that happen to be loaded. Wants= is
//    not a dependency in this sense: stopping a wanted unit leaves its
//    wanters running.
//  - the database lock is a lock of our own: an exclusive flock on
//    /run/lock/lintra-servicedb.lock; a second lock fails with 1055.
//  - a machine name connects over ssh (sd_bus_open_system_remote), as
//    systemctl --host does.
#include "platform/scm.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include "platform/errorcodes.h"
#include "platform/linux/errnomap.h"
#include "platform/linux/sdbus.h"
#include "platform/linux/uniquefd.h"
#include "platform/oserror.h"

namespace lintra::platform {

namespace {

constexpr const char* kUnitIface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceIface = "org.freedesktop.systemd1.Service";
constexpr const char* kSuffix = ".service";
constexpr const char* kLockFile = "/run/lock/lintra-servicedb.lock";

// A failed step: its Windows error code, handed to lastError() by the
// public operation.
struct Failure {
    int code;
};

[[noreturn]] void failWith(int code)
{
    // Unwinds to guarded(), which stores the code with setLastError and returns the operation's
    // failed value. Call it only from code that runs inside a guarded step; methods outside one
    // set the last error themselves.
    throw Failure{code};
}

// A bus call that timed out or lost its peer means the service manager did not
// answer; every other errno has its usual Windows number.
int win32FromBusErrno(int e)
{
    // Expects a positive errno, while sd-bus returns negative ones; both callers negate or extract
    // it before coming here.
    switch (e) {
    case ETIMEDOUT: return kErrorServiceRequestTimeout;
    case ECONNREFUSED:
    case ECONNRESET:
    case ENOTCONN:
    case EHOSTUNREACH:
    case ENETUNREACH: return kErrorRpcServerUnavailable;
    default: return win32FromErrno(e);
    }
}

// Translates a failed bus call. The D-Bus error name says more than the errno, so it is tried
// first; r, the negative result of the call, counts only when the error was never filled in.
int win32FromBusError(const sd_bus_error& error, int r)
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
    // An unlisted error name still carries an errno that sd-bus derives from it. With no error
    // set, for example when the connection broke before a reply, -r is the errno: r = -ECONNRESET
    // ends as kErrorRpcServerUnavailable.
    const int e = sd_bus_error_is_set(&error) ? sd_bus_error_get_errno(&error) : -r;
    return win32FromBusErrno(e);
}

// For sd-bus results: negative is an errno and becomes a Failure, while zero and positive values
// pass. Zero must pass, since it is how the read loops learn that an array has ended.
void check(int r)
{
    if (r < 0)
        failWith(win32FromBusErrno(-r));
}

// One connection to a manager; the bus object is used by one thread at a time.
struct BusConnection {
    BusPtr bus;
    // Taken by Caller for its whole lifetime; nothing else locks it.
    std::mutex mutex;
};

struct UnitInfo {
    std::string name;         // unit name, with its suffix
    std::string description;
    std::string loadState;
    std::string activeState;
    // Type of the job queued for the unit, such as start or stop, and empty when none is queued.
    // statusOf needs it to report a request that systemd has accepted but not begun.
    std::string jobType;
};

bool isServiceUnit(const std::string& unit)
{
    const std::size_t n = std::strlen(kSuffix);
    return unit.size() > n && unit.compare(unit.size() - n, n, kSuffix) == 0 &&
           unit[unit.size() - n - 1] != '@';
}

std::string serviceName(const std::string& unit)
{
    // The unit must end in the suffix, so callers filter with isServiceUnit first. It undoes
    // unitName: cron.service becomes cron.
    return unit.substr(0, unit.size() - std::strlen(kSuffix));
}

std::string unitName(const std::string& service)
{
    return service + kSuffix;
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The bus calls of one operation. It holds the connection's mutex from construction to
// destruction, so a check and the request based on it are not interleaved with calls of other
// threads on that connection. A second Caller for the same connection on the same thread would
// deadlock, which is why helpers take a Caller& instead of making their own. It keeps a plain
// reference, so the operation must hold a shared_ptr to the connection meanwhile.
class Caller {
public:
    explicit Caller(BusConnection& c) : c_(c), lock_(c.mutex) {}

    MessagePtr newCall(const char* path, const char* iface, const char* member)
    {
        sd_bus_message* m = nullptr;
        check(sd_bus_message_new_method_call(c_.bus.get(), &m, kSystemdDestination, path, iface, member));
        return MessagePtr(m);
    }
    MessagePtr managerCall(const char* member) { return newCall(kSystemdManagerPath, kSystemdManagerInterface, member); }

    MessagePtr send(const MessagePtr& call)
    {
        BusError error;
        sd_bus_message* reply = nullptr;
        // Blocks until the reply arrives; a timeout of 0 selects the default of sd-bus. An error
        // reply from systemd comes back as a negative r with its name in error, which is what the
        // translation below works from.
        const int r = sd_bus_call(c_.bus.get(), call.get(), 0, error.get(), &reply);
        if (r < 0)
            failWith(win32FromBusError(error.value(), r));
        return MessagePtr(reply);
    }

    MessagePtr property(const std::string& path, const char* iface, const char* name,
                     const char* type)
    {
        BusError error;
        sd_bus_message* reply = nullptr;
        // sd-bus unwraps the variant and checks it against type, so callers read the value
        // straight from the reply. A type that differs from the real signature makes the call
        // fail.
        const int r = sd_bus_get_property(c_.bus.get(), kSystemdDestination, path.c_str(), iface, name,
                                          error.get(), &reply, type);
        if (r < 0)
            failWith(win32FromBusError(error.value(), r));
        return MessagePtr(reply);
    }

    // systemd loads the named units in order to answer, so an installed unit that is not loaded
    // gets a row too. An unknown name can come back as a row with load state not-found, hence the
    // callers that test for that as well as for an empty list.
    std::vector<UnitInfo> listUnitsByNames(const std::vector<std::string>& units)
    {
        auto call = managerCall("ListUnitsByNames");
        appendNames(call, units);
        return readUnitInfos(send(call));
    }

    std::vector<UnitInfo> listUnits()
    {
        return readUnitInfos(send(managerCall("ListUnits")));
    }

    // (unit name, unit file state) of every installed *.service file.
    std::vector<std::pair<std::string, std::string>> listServiceUnitFiles()
    {
        auto c = managerCall("ListUnitFilesByPatterns");
        // The method takes two arrays, states and then patterns. The empty first one means no
        // filter by state; leaving it out would break the signature.
        appendNames(c, {});
        appendNames(c, {"*.service"});
        auto reply = send(c);
        std::vector<std::pair<std::string, std::string>> files;
        check(sd_bus_message_enter_container(reply.get(), 'a', "(ss)"));
        const char* path = nullptr;
        const char* state = nullptr;
        int r;
        // The read returns a positive value for each element, 0 at the end of the array and a
        // negative errno on failure. The check after the loop separates the last two; without it a
        // broken reply would pass for a short list.
        while ((r = sd_bus_message_read(reply.get(), "(ss)", &path, &state)) > 0)
            files.emplace_back(baseName(path), state);
        check(r);
        return files;
    }

    std::string unitFileState(const std::string& unit)
    {
        auto call = managerCall("GetUnitFileState");
        check(sd_bus_message_append(call.get(), "s", unit.c_str()));
        auto reply = send(call);
        const char* state = nullptr;
        check(sd_bus_message_read(reply.get(), "s", &state));
        // The characters belong to the reply message; the conversion to std::string copies them
        // before the message is released.
        return state;
    }

    std::vector<std::string> stringList(const std::string& path, const char* iface,
                                        const char* name)
    {
        auto reply = property(path, iface, name, "as");
        std::vector<std::string> list;
        check(sd_bus_message_enter_container(reply.get(), 'a', "s"));
        const char* s = nullptr;
        int r;
        while ((r = sd_bus_message_read(reply.get(), "s", &s)) > 0)
            list.emplace_back(s);
        check(r);
        return list;
    }

    std::string stringProperty(const std::string& path, const char* iface, const char* name)
    {
        auto reply = property(path, iface, name, "s");
        const char* s = nullptr;
        check(sd_bus_message_read(reply.get(), "s", &s));
        return s;
    }

    // The service units this unit cannot run without.
    std::vector<std::string> requiredServices(const std::string& unit)
    {
        const std::string path = unitPath(unit);
        std::vector<std::string> result;
        // These are the dependency kinds that make up a requirement here. The same unit may appear
        // under several, so it is added once, at its first place: Requires a.service and b.socket
        // plus BindsTo a.service gives just a.service.
        for (const char* kind : {"Requires", "Requisite", "BindsTo"})
            for (auto& u : stringList(path, kUnitIface, kind))
                if (isServiceUnit(u) && std::find(result.begin(), result.end(), u) == result.end())
                    result.push_back(std::move(u));
        return result;
    }

    // The command line of the unit's first ExecStart=.
    std::string commandLine(const std::string& unit)
    {
        // Each element describes one command: program path, argument array, a flag, then run times
        // and results. Only the path and the arguments of the first element are read, and the rest
        // goes away with the reply.
        auto reply = property(unitPath(unit), kServiceIface, "ExecStart", "a(sasbttttuii)");
        check(sd_bus_message_enter_container(reply.get(), 'a', "(sasbttttuii)"));
        std::string line;
        // An empty array yields no element to enter, so a unit without a start command gives an
        // empty line instead of an error.
        if (sd_bus_message_enter_container(reply.get(), 'r', "sasbttttuii") > 0) {
            const char* program = nullptr;
            check(sd_bus_message_read(reply.get(), "s", &program));
            line = quoted(program);
            check(sd_bus_message_enter_container(reply.get(), 'a', "s"));
            const char* arg = nullptr;
            bool first = true;
            int r;
            while ((r = sd_bus_message_read(reply.get(), "s", &arg)) > 0) {
                // The first argument is argv[0], already represented by the program path, so it is
                // read and skipped. Path /usr/bin/foo with arguments foo, -c and "a b" becomes
                // /usr/bin/foo -c "a b".
                if (!first)
                    line += ' ' + quoted(arg);
                first = false;
            }
            check(r);
        }
        return line;
    }

    // Returns once systemd has queued the job, not when the unit has changed state, and drops the
    // job path in the reply. Callers that want the outcome must query the status afterwards.
    void call(const char* member, const std::string& unit, const std::string& mode)
    {
        auto c = managerCall(member);
        check(sd_bus_message_append(c.get(), "ss", unit.c_str(), mode.c_str()));
        send(c);
    }

    // The unit file calls: (names, runtime[, force]).
    MessagePtr fileCall(const char* member, const std::string& unit, bool runtime,
                     std::optional<bool> force = std::nullopt)
    {
        auto c = managerCall(member);
        appendNames(c, {unit});
        // sd-bus reads a D-Bus boolean from the variable arguments as an int, hence the cast here
        // and below. force is appended only when given because the unmask and disable methods have
        // no such parameter, and one argument too many would make the call fail.
        check(sd_bus_message_append(c.get(), "b", static_cast<int>(runtime)));
        if (force)
            check(sd_bus_message_append(c.get(), "b", static_cast<int>(*force)));
        return send(c);
    }

    std::string unitPath(const std::string& unit)
    {
        // Unit names hold characters that object paths do not allow, so they are escaped:
        // cron.service becomes /org/freedesktop/systemd1/unit/cron_2eservice. The result is
        // allocated with malloc and belongs to this method, hence the free.
        char* p = nullptr;
        check(sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &p));
        std::string path = p;
        std::free(p);
        return path;
    }

private:
    static std::string quoted(const std::string& s)
    {
        // A plain word stays as it is. The empty string must be quoted or it would vanish from the
        // line; it becomes a pair of quotes. Backslashes are doubled only inside quotes.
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

    // Opens and closes the container even for an empty list, because the method signature requires
    // the array to be present.
    static void appendNames(const MessagePtr& call, const std::vector<std::string>& names)
    {
        check(sd_bus_message_open_container(call.get(), 'a', "s"));
        for (const auto& n : names)
            check(sd_bus_message_append_basic(call.get(), 's', n.c_str()));
        check(sd_bus_message_close_container(call.get()));
    }

    static std::vector<UnitInfo> readUnitInfos(const MessagePtr& reply)
    {
        std::vector<UnitInfo> units;
        check(sd_bus_message_enter_container(reply.get(), 'a', "(ssssssouso)"));
        // The row layout is the same for ListUnits and ListUnitsByNames, so both share this
        // reader. All ten columns have to be read to match the signature, though only five are
        // kept; the pointers refer to the reply and are copied into UnitInfo at once.
        const char *name, *description, *load, *active, *sub, *following, *path, *jobType,
            *jobPath;
        std::uint32_t jobId;
        int r;
        while ((r = sd_bus_message_read(reply.get(), "(ssssssouso)", &name, &description, &load,
                                        &active, &sub, &following, &path, &jobId, &jobType,
                                        &jobPath)) > 0)
            units.push_back(UnitInfo{name, description, load, active, jobType});
        check(r);
        return units;
    }

    BusConnection& c_;
    std::lock_guard<std::mutex> lock_;
};

bool isStoppedState(const std::string& s)
{
    return s == "inactive" || s == "failed";
}

// Together with isStoppedState this does not cover every state: activating and deactivating belong
// to neither and are handled by name in statusOf.
bool isRunningState(const std::string& s)
{
    return s == "active" || s == "reloading" || s == "refreshing";
}

// Derives the Windows view from the active state and the queued job. The job is looked at first,
// since right after a request the active state is still the old one: inactive with a start job is
// start pending, active with a stop job is stop pending. A restart job on an active unit matches
// neither test and reads as running until systemd begins to stop it.
ServiceStatus statusOf(const UnitInfo& u)
{
    ServiceStatus st;
    st.serviceType = scm::kServiceWin32OwnProcess;
    const bool startJob = u.jobType == "start" || u.jobType == "restart" ||
                          u.jobType == "try-restart" || u.jobType == "reload-or-start";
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
    // Depends on the active state alone, so a failed unit with a new start job queued is start
    // pending and still carries this exit code.
    if (u.activeState == "failed")
        st.win32ExitCode = kErrorProcessAborted;
    if (st.currentState == scm::kStartPending || st.currentState == scm::kStopPending) {
        using namespace std::chrono;
        const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        // The lowest bit is forced on, so the value is never 0, even after the cast wraps. It
        // moves by 2 every 100 ms, well within the wait hint: 1000 ms gives 20 | 1 = 21, 1050
        // gives 21 and 1100 gives 23. A caller polling at the pace of the hint therefore sees
        // progress.
        st.checkPoint = static_cast<std::uint32_t>(ms / 50) | 1u;
        st.waitHint = 250;
    }
    return st;
}

// The list a size probe computed, kept on its handle for the call that
// follows with the buffer: listing systemd's unit files is slow (a quarter of
// a second), and the probe and the call belong together.
struct ListCache {
    std::mutex mutex;
    // The query the kept list answers; it has no meaning while entries is empty.
    std::uint32_t filter = 0;
    std::optional<std::vector<ServiceEntry>> entries;

    // Hands out the kept list if it was made for the same key, otherwise computes a new one. A hit
    // empties the cache, so each kept list is served once and the next query sees fresh states.
    template <class F>
    std::vector<ServiceEntry> take(std::uint32_t key, F&& compute)
    {
        {
            // The inner block ends the lock before compute runs. Computing waits for the
            // connection and for systemd, and holding this mutex meanwhile would block other users
            // of the handle.
            std::lock_guard<std::mutex> lock(mutex);
            if (entries && filter == key) {
                auto result = std::move(*entries);
                entries.reset();
                return result;
            }
        }
        return compute();
    }
    void keep(std::uint32_t key, std::vector<ServiceEntry> list)
    {
        std::lock_guard<std::mutex> lock(mutex);
        filter = key;
        // Replaces whatever was kept before, including a list for another key.
        entries = std::move(list);
    }
};

// What a manager handle stands for. Operations work on copies of it, and the shared pointers make
// the copies use the same connection and cache. ListCache holds a mutex and cannot be copied
// itself, so it has to sit behind a pointer.
struct ManagerObject {
    std::shared_ptr<BusConnection> connection;
    std::uint32_t access;
    std::shared_ptr<ListCache> cache = std::make_shared<ListCache>();
};

struct ServiceObject {
    // Shared with the manager handle it was opened from, so the service handle stays usable after
    // the manager handle is closed.
    std::shared_ptr<BusConnection> connection;
    std::string unit;
    std::uint32_t access;
    std::shared_ptr<ListCache> cache = std::make_shared<ListCache>();
};

// Packs a list; when the buffer is too small the list stays on the handle.
void packOrKeep(ListCache& cache, std::uint32_t key, std::vector<ServiceEntry> entries,
                void* buffer, std::uint32_t bufSize, std::uint32_t& bytesNeeded,
                std::uint32_t& count)
{
    // take() has already removed the list from the cache, so a buffer that is too small puts it
    // back here for the next attempt, however many attempts that needs. Once packing succeeds the
    // list is dropped.
    if (!packServiceEntries(entries, buffer, bufSize, bytesNeeded, count)) {
        cache.keep(key, std::move(entries));
        failWith(kErrorMoreData);
    }
}

// Implements the service operations on top of Caller. Handles are numbers that map to objects in a
// table. A typical operation runs inside guarded(), copies the object out of the table while
// checking its access rights, creates a Caller, looks at the unit's state, sends its request and
// reports failure as a return value plus lastError(). The table's mutex is released before the
// connection's mutex is taken, and no path holds both.
class SystemdServiceManager final : public ServiceControlManager {
public:
    ScHandle openManager(const std::string& machineName, std::uint32_t access) override
    {
        return guarded<ScHandle>(0, [&] {
            auto c = std::make_shared<BusConnection>();
            sd_bus* bus = nullptr;
            // No machine name means the local system bus. Every failure other than a permission
            // error is reported as an unavailable server, whatever the errno.
            const int r = machineName.empty()
                              ? sd_bus_open_system(&bus)
                              : sd_bus_open_system_remote(&bus, machineName.c_str());
            if (r < 0)
                failWith(r == -EACCES || r == -EPERM ? kErrorAccessDenied
                                                     : kErrorRpcServerUnavailable);
            c->bus.reset(bus);
            // The connection starts lazily (a remote one through ssh): make
            // sure the manager answers, as OpenSCManager does.
            {
                // The block ends the Caller, and with it the lock, before the connection moves
                // into the handle table.
                Caller call(*c);
                try {
                    call.send(call.newCall(kSystemdManagerPath, "org.freedesktop.DBus.Peer", "Ping"));
                } catch (const Failure& f) {
                    failWith(f.code == kErrorAccessDenied ? f.code : kErrorRpcServerUnavailable);
                }
            }
            // The requested rights are recorded as asked. They are compared with what each later
            // operation needs; whether systemd permits a request is decided when it is sent.
            return add(ManagerObject{std::move(c), access});
        });
    }

    bool enumServicesStatus(ScHandle manager, std::uint32_t serviceType,
                            std::uint32_t serviceState, void* buffer, std::uint32_t bufSize,
                            std::uint32_t& bytesNeeded, std::uint32_t& servicesReturned,
                            std::uint32_t& resumeHandle) override
    {
        // Cleared before the guarded step, so that a bad handle or a failed bus call also leaves
        // defined values.
        servicesReturned = 0;
        bytesNeeded = 0;
        return guarded<bool>(false, [&] {
            auto m = managerObject(manager, scm::kManagerEnumerateService);
            // Packs both filters into one cache key; the state flags must stay below 256 to keep
            // them apart. Type 0x10 with state 3 gives 0x1003.
            const std::uint32_t key = serviceType << 8 | serviceState;
            auto entries = m.cache->take(key, [&] {
                std::vector<ServiceEntry> list;
                // Every unit counts as an own-process service, so a request for other types only
                // yields an empty list without asking the bus.
                if ((serviceType & scm::kServiceWin32OwnProcess) != 0) {
                    Caller call(*m.connection);
                    // Gathers the names first and then asks for all of them at once, because the
                    // unit file listing carries no active state or description.
                    list = entriesOf(call.listUnitsByNames(allServiceUnits(call)), serviceState);
                }
                return list;
            });
            packOrKeep(*m.cache, key, std::move(entries), buffer, bufSize, bytesNeeded,
                       servicesReturned);
            // The list is returned whole or not at all, so there is no position to continue from.
            resumeHandle = 0;
            return true;
        });
    }

    ScHandle openService(ScHandle manager, const std::string& name, std::uint32_t access) override
    {
        return guarded<ScHandle>(0, [&] {
            // Asks for no particular right, so any open manager handle will do.
            auto m = managerObject(manager, 0);
            const std::string unit = unitName(name);
            {
                Caller call(*m.connection);
                // A slash cannot occur in a unit name, and an empty name would turn into the bare
                // suffix; both are refused before systemd is asked.
                if (name.empty() || name.find('/') != std::string::npos)
                    failWith(kErrorServiceDoesNotExist);
                // A masked unit passes this test, as it must: its handle is needed to change the
                // start type back.
                auto units = call.listUnitsByNames({unit});
                if (units.empty() || units[0].loadState == "not-found")
                    failWith(kErrorServiceDoesNotExist);
            }
            return add(ServiceObject{m.connection, unit, access});
        });
    }

    bool queryServiceStatus(ScHandle service, ServiceStatus& status) override
    {
        return guarded<bool>(false, [&] {
            auto s = serviceObject(service, scm::kServiceQueryStatus);
            Caller call(*s.connection);
            // A failed lookup throws before the assignment, so the caller's status is left
            // untouched.
            status = currentStatus(call, s.unit);
            return true;
        });
    }

    bool controlService(ScHandle service, std::uint32_t control, ServiceStatus& status) override
    {
        return guarded<bool>(false, [&] {
            // Chooses the right the handle must have. Controls other than stop, pause and continue
            // fall under the interrogate right, even those refused further down.
            std::uint32_t needed = scm::kServiceInterrogate;
            if (control == scm::kControlStop)
                needed = scm::kServiceStop;
            else if (control == scm::kControlPause || control == scm::kControlContinue)
                needed = scm::kServicePauseContinue;
            auto s = serviceObject(service, needed);
            Caller call(*s.connection);
            const ServiceStatus now = currentStatus(call, s.unit);
            // Answered ahead of the stopped test, so interrogating a stopped service succeeds and
            // reports it as stopped.
            if (control == scm::kControlInterrogate) {
                status = now;
                return true;
            }
            // Has to precede the test for unsupported controls: pausing a stopped service must
            // report that it is not active, not that the control is invalid.
            if (now.currentState == scm::kStopped)
                failWith(kErrorServiceNotActive);
            if (control != scm::kControlStop)
                failWith(kErrorInvalidServiceControl);
            call.call("StopUnit", s.unit, "replace");
            // Queried again because StopUnit returns with the job merely queued. The unit is then
            // often still active, and its stop job makes statusOf report stop pending; a unit that
            // stopped at once shows as stopped.
            status = currentStatus(call, s.unit);
            return true;
        });
    }

    bool startService(ScHandle service, std::uint32_t numArgs, const char* const*) override
    {
        return guarded<bool>(false, [&] {
            auto s = serviceObject(service, scm::kServiceStart);
            if (numArgs != 0)
                failWith(kErrorInvalidParameter);   // systemd passes no arguments
            Caller call(*s.connection);
            // One row answers all the tests below: whether the unit exists, whether it is masked
            // and whether it is already on its way.
            auto units = call.listUnitsByNames({s.unit});
            if (units.empty() || units[0].loadState == "not-found")
                failWith(kErrorServiceDoesNotExist);
            if (units[0].loadState == "masked")
                failWith(kErrorServiceDisabled);
            // Uses statusOf rather than the raw active state, so an inactive unit with a start job
            // already queued is refused as well, as is one that is still stopping.
            if (statusOf(units[0]).currentState != scm::kStopped)
                failWith(kErrorServiceAlreadyRunning);
            call.call("StartUnit", s.unit, "replace");
            return true;
        });
    }

    // Returns an empty string both when there is no failed start to explain and when the query
    // itself fails; only the second case sets the last error.
    std::string serviceFailureText(ScHandle service) override
    {
        return guarded<std::string>(std::string(), [&] {
            auto s = serviceObject(service, scm::kServiceQueryStatus);
            Caller call(*s.connection);
            auto units = call.listUnitsByNames({s.unit});
            if (units.empty() || units[0].activeState != "failed")
                return std::string();
            // Only a start that never got as far as running: a unit that
            // failed later (killed, or its stop failed) failed no start.
            const std::string path = call.unitPath(s.unit);
            const auto timestamp = [&](const char* name) {
                auto reply = call.property(path, kUnitIface, name, "t");
                std::uint64_t value = 0;
                check(sd_bus_message_read(reply.get(), "t", &value));
                return value;
            };
            // The second time is when the unit last left the inactive state, the first when it
            // last became active, 0 if it never did. Left at 500 and active at 520 means the start
            // worked, so there is no text. Active at 300 in an earlier run and left again at 500
            // means the latest start failed.
            if (timestamp("ActiveEnterTimestampMonotonic") > timestamp("InactiveExitTimestampMonotonic"))
                return std::string();
            // The status line the service itself sent to systemd is the most specific text.
            // Without one, the result and exit status are combined, for example: systemd:
            // exit-code (status 1).
            std::string text = call.stringProperty(path, kServiceIface, "StatusText");
            if (text.empty()) {
                auto reply = call.property(path, kServiceIface, "ExecMainStatus", "i");
                std::int32_t status = 0;
                check(sd_bus_message_read(reply.get(), "i", &status));
                text = "systemd: " + call.stringProperty(path, kServiceIface, "Result") + " (status " +
                       std::to_string(status) + ")";
            }
            return text;
        });
    }

    bool enumDependentServices(ScHandle service, std::uint32_t serviceState, void* buffer,
                               std::uint32_t bufSize, std::uint32_t& bytesNeeded,
                               std::uint32_t& servicesReturned) override
    {
        servicesReturned = 0;
        bytesNeeded = 0;
        return guarded<bool>(false, [&] {
            auto s = serviceObject(service, scm::kServiceEnumerateDependents);
            // The state filter alone is enough as the key, because the cache belongs to this one
            // service handle. The Caller is created inside the computation, so a cached list needs
            // neither the connection nor its lock.
            auto entries = s.cache->take(serviceState, [&] {
                Caller call(*s.connection);
                return entriesOf(dependentsOf(call, s.unit), serviceState);
            });
            packOrKeep(*s.cache, serviceState, std::move(entries), buffer, bufSize, bytesNeeded,
                       servicesReturned);
            return true;
        });
    }

    bool queryServiceConfig(ScHandle service, void* buffer, std::uint32_t bufSize,
                            std::uint32_t& bytesNeeded) override
    {
        bytesNeeded = 0;
        return guarded<bool>(false, [&] {
            auto s = serviceObject(service, scm::kServiceQueryConfig);
            Caller call(*s.connection);
            auto units = call.listUnitsByNames({s.unit});
            if (units.empty() || units[0].loadState == "not-found")
                failWith(kErrorServiceDoesNotExist);
            ServiceConfig config;
            config.serviceType = scm::kServiceWin32OwnProcess;
            config.startType = startTypeOf(call, s.unit, units[0].loadState);
            config.displayName = units[0].description;
            // A masked unit's own file is hidden by the mask, so there are no command, user or
            // dependencies to ask for, and those fields keep their initial values.
            if (units[0].loadState != "masked") {
                config.binaryPathName = call.commandLine(s.unit);
                config.serviceStartName =
                    call.stringProperty(call.unitPath(s.unit), kServiceIface, "User");
                for (const auto& u : call.requiredServices(s.unit))
                    config.dependencies.push_back(serviceName(u));
            }
            // systemd leaves User empty for a system service that runs as root. A masked unit,
            // whose user was not read, gets the same name.
            if (config.serviceStartName.empty())
                config.serviceStartName = "root";
            if (!packServiceConfig(config, buffer, bufSize, bytesNeeded))
                failWith(kErrorInsufficientBuffer);
            return true;
        });
    }

    bool changeServiceConfig(ScHandle service, std::uint32_t serviceType,
                             std::uint32_t startType, std::uint32_t errorControl,
                             const char* binaryPathName, const char* loadOrderGroup,
                             std::uint32_t* tagId, const char* dependencies,
                             const char* serviceStartName, const char* password,
                             const char* displayName) override
    {
        return guarded<bool>(false, [&] {
            auto s = serviceObject(service, scm::kServiceChangeConfig);
            // Only the start type maps onto systemd's unit files.
            if (serviceType != scm::kNoChange || errorControl != scm::kNoChange ||
                binaryPathName || loadOrderGroup || dependencies || serviceStartName ||
                password || displayName)
                failWith(kErrorInvalidParameter);
            if (tagId)
                *tagId = 0;
            // With everything set to no change the call succeeds here, after the handle and its
            // rights were checked but without contacting systemd.
            if (startType == scm::kNoChange)
                return true;
            if (startType != scm::kAutoStart && startType != scm::kDemandStart &&
                startType != scm::kDisabled)
                failWith(kErrorInvalidParameter);
            Caller call(*s.connection);
            const std::string state = call.unitFileState(s.unit);
            const bool masked = state == "masked" || state == "masked-runtime";
            const bool enabled = state == "enabled" || state == "enabled-runtime";
            if (startType == scm::kAutoStart && state == "static")
                failWith(kErrorInvalidParameter);   // no [Install] section
            if (startType == scm::kDisabled) {
                // Not runtime, so the mask survives a reboot. Not forced, so systemd refuses when
                // a real unit file lies where the mask link would go, and that file is not
                // overwritten.
                if (!masked)
                    call.fileCall("MaskUnitFiles", s.unit, false, false);
            } else {
                // Unmasking comes before enabling, since systemd does not enable a masked unit.
                // The runtime flag has to match the place of the mask, /run for masked-runtime and
                // /etc for masked, or the link would not be found.
                if (masked)
                    call.fileCall("UnmaskUnitFiles", s.unit, state == "masked-runtime");
                if (startType == scm::kAutoStart && !enabled) {
                    auto reply = call.fileCall("EnableUnitFiles", s.unit, false, false);
                    int carriesInstallInfo = 0;
                    // The reply starts with whether the unit file has install information. If not,
                    // the call succeeded without enabling anything, so it is turned into a failure
                    // here.
                    check(sd_bus_message_read(reply.get(), "b", &carriesInstallInfo));
                    if (!carriesInstallInfo)
                        failWith(kErrorInvalidParameter);
                } else if (startType == scm::kDemandStart && enabled) {
                    // As with unmasking, the runtime flag selects the directory that holds the
                    // links to be removed.
                    call.fileCall("DisableUnitFiles", s.unit, state == "enabled-runtime");
                }
            }
            // The calls above change links on disk; the manager takes them into account once it
            // rereads its unit files.
            call.send(call.managerCall("Reload"));
            return true;
        });
    }

    ScLock lockServiceDatabase(ScHandle manager) override
    {
        return guarded<ScLock>(0, [&] {
            // Called for its checks alone: the handle must be a manager's and carry the lock
            // right. The lock itself needs no bus connection.
            managerObject(manager, scm::kManagerLock);
            UniqueFd fd = openFd(kLockFile, O_RDWR | O_CREAT, 0644);
            if (!fd)
                failWith(win32FromErrno(errno));
            // Fails at once instead of waiting for the holder. An flock belongs to the open file,
            // and each call opens the file anew, so a second lock within this process is refused
            // just like one from another process.
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
                failWith(errno == EWOULDBLOCK ? kErrorServiceDatabaseLocked : win32FromErrno(errno));
            std::lock_guard<std::mutex> lock(mutex_);
            const ScLock id = nextId();
            // The table now owns the descriptor, and the lock lasts until it is closed. A failure
            // before this point closes fd and thereby gives the lock up.
            locks_[id] = std::move(fd);
            return id;
        });
    }

    // Runs outside guarded() and so reports an unknown id itself. Unlocking the same id twice
    // fails the second time, because the entry is gone.
    bool unlockServiceDatabase(ScLock lock) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = locks_.find(lock);
        if (it == locks_.end()) {
            setLastError(kErrorInvalidHandle);
            return false;
        }
        locks_.erase(it);   // closing the descriptor releases the flock
        return true;
    }

    bool closeServiceHandle(ScHandle handle) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Removes only the table's reference. Operations still running hold their own copies, and
        // the connection closes when the last handle or operation sharing it lets go.
        if (objects_.erase(handle) == 0) {
            setLastError(kErrorInvalidHandle);
            return false;
        }
        return true;
    }

    void sleep(std::uint32_t milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

private:
    using Object = std::variant<ManagerObject, ServiceObject>;

    // The boundary between exceptions and the last-error convention: a Failure or a lack of memory
    // becomes a code plus the failed value. Other exceptions pass through, and success leaves the
    // last error as it was.
    template <class R, class F>
    R guarded(R failed, F&& step)
    {
        try {
            return step();
        } catch (const Failure& f) {
            setLastError(f.code);
        } catch (const std::bad_alloc&) {
            setLastError(kErrorNotEnoughMemory);
        }
        return failed;
    }

    // The caller must hold mutex_. The first value is 0x1004. Handles and locks draw from the same
    // counter, so a lock id is not mistaken for a handle, and 0 stays free to mean failure.
    ScHandle nextId() { return next_ += 4; }

    // Takes mutex_ itself, so it must not be called with that mutex held.
    ScHandle add(Object object)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const ScHandle id = nextId();
        objects_.emplace(id, std::move(object));
        return id;
    }

    // Looks a handle up and returns a copy, made while mutex_ is held; a reference could dangle as
    // soon as another thread closed the handle. A handle of the other kind counts as invalid.
    template <class T>
    T objectOf(ScHandle handle, std::uint32_t access)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end() || !std::holds_alternative<T>(it->second))
            failWith(kErrorInvalidHandle);
        const T& object = std::get<T>(it->second);
        // All needed bits must be present: rights 0x5 satisfy a need of 0x4 but not of 0x6, and a
        // need of 0 is met by any handle.
        if ((object.access & access) != access)
            failWith(kErrorAccessDenied);
        return object;
    }
    ManagerObject managerObject(ScHandle h, std::uint32_t access)
    {
        return objectOf<ManagerObject>(h, access);
    }
    ServiceObject serviceObject(ScHandle h, std::uint32_t access)
    {
        return objectOf<ServiceObject>(h, access);
    }

    // Every installed or loaded service unit, sorted by name.
    static std::vector<std::string> allServiceUnits(Caller& call)
    {
        std::set<std::string> names;
        // Aliases are dropped, as the unit they point to has an entry of its own.
        for (const auto& [unit, state] : call.listServiceUnitFiles())
            if (isServiceUnit(unit) && state != "alias")
                names.insert(unit);
        // Adds loaded units that have no installed file, such as transient ones. Those marked
        // not-found are merely mentioned by other units. The set removes the overlap with the
        // first listing.
        for (const auto& u : call.listUnits())
            if (isServiceUnit(u.name) && u.loadState != "not-found")
                names.insert(u.name);
        return {names.begin(), names.end()};
    }

    // The services that require `unit`, directly or through others, each
    // after everything that depends on it.
    static std::vector<UnitInfo> dependentsOf(Caller& call, const std::string& target)
    {
        // Reverse the forward dependencies of every service.
        std::map<std::string, std::vector<std::string>> dependents;
        // Reads three properties for every service, so the time this takes grows with the number
        // of installed services.
        for (const auto& unit : allServiceUnits(call))
            for (const auto& required : call.requiredServices(unit))
                dependents[required].push_back(unit);
        std::vector<std::string> order;
        // Starting with the target keeps it out of its own list when dependencies form a cycle;
        // marking each unit on first sight also ends the recursion.
        std::set<std::string> seen{target};
        auto visit = [&](auto& self, const std::string& unit) -> void {
            // The lookup may insert an empty entry while outer loops are iterating over other
            // lists. This works because inserting into std::map leaves references to existing
            // values valid; a map stored in one array would not allow it.
            for (const auto& d : dependents[unit])
                if (seen.insert(d).second) {
                    self(self, d);
                    // Added after the recursion, so a unit follows everything that depends on it.
                    // If b requires a, and c requires both, the walk from a goes to b, then c, and
                    // yields c, b: the order in which they can be stopped.
                    order.push_back(d);
                }
        };
        visit(visit, target);
        if (order.empty())
            return {};
        return call.listUnitsByNames(order);
    }

    static std::vector<ServiceEntry> entriesOf(const std::vector<UnitInfo>& units,
                                               std::uint32_t serviceState)
    {
        std::vector<ServiceEntry> entries;
        std::set<std::string> seen;
        for (const auto& u : units) {
            // An alias answers with the unit it names; list each unit once.
            if (u.loadState == "not-found" || !isServiceUnit(u.name) || !seen.insert(u.name).second)
                continue;
            ServiceEntry e{serviceName(u.name), u.description, statusOf(u)};
            const bool stopped = e.status.currentState == scm::kStopped;
            // The two filter bits are independent, and pending states count as active: a
            // start-pending service is listed for active, not for inactive.
            if ((stopped && (serviceState & scm::kServiceInactive)) ||
                (!stopped && (serviceState & scm::kServiceActive)))
                entries.push_back(std::move(e));
        }
        return entries;
    }

    static ServiceStatus currentStatus(Caller& call, const std::string& unit)
    {
        auto units = call.listUnitsByNames({unit});
        if (units.empty())
            failWith(kErrorServiceDoesNotExist);
        return statusOf(units[0]);
    }

    static std::uint32_t startTypeOf(Caller& call, const std::string& unit,
                                     const std::string& loadState)
    {
        if (loadState == "masked")
            return scm::kDisabled;
        std::string state;
        // Asking for the file state fails when the unit has no file, so that failure is caught
        // here rather than ending the whole query. The property read next may be empty, which then
        // counts as manual start.
        try {
            state = call.unitFileState(unit);
        } catch (const Failure&) {
            // A unit without a file of its own (transient, generated).
            state = call.stringProperty(call.unitPath(unit), kUnitIface, "UnitFileState");
        }
        if (state == "enabled" || state == "enabled-runtime")
            return scm::kAutoStart;
        if (state == "masked" || state == "masked-runtime")
            return scm::kDisabled;
        return scm::kDemandStart;
    }

    // Guards the two tables and the id counter. Operations copy what they need and release it
    // before talking to systemd, so a slow bus call on one handle does not hold up the others.
    std::mutex mutex_;
    std::map<ScHandle, Object> objects_;
    std::map<ScLock, UniqueFd> locks_;
    std::uintptr_t next_ = 0x1000;
};

} // namespace

ServiceControlManager& systemServiceManager()
{
    // Created on first use, with initialization that is thread-safe in C++. All callers share this
    // instance, so a handle opened in one place is valid everywhere in the process.
    static SystemdServiceManager manager;
    return manager;
}

} // namespace lintra::platform
