// DNS-SD over the Avahi daemon (libavahi-client, talking D-Bus on the system
// bus).
//
// Every registration has its own client on its own threaded poll, so a
// registration lives and dies alone and its callbacks run on its poll
// thread, under the poll's lock:
//   - the client is created with AVAHI_CLIENT_NO_FAIL: without a daemon it
//     waits in the connecting state, registers once the daemon is running,
//     and when the daemon goes away and comes back it passes through the
//     connecting state again, so the service is registered anew;
//   - without a system bus the client cannot even be created: that is
//     reported once, and the creation is tried again every kBusRetry;
//   - the bus itself going away is a client failure: the client is freed and
//     made anew on the same timer;
//   - a name clash (when adding, or a collision later) takes the next
//     alternative name and registers again;
//   - any other failure of the entry group is reported.
// The destructor stops the poll thread first; after that nothing runs and
// the objects are freed on the owner's thread. Freeing the entry group
// withdraws the service at once (the daemon sends its goodbye packets).
#include "platform/dnssd.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <unistd.h>

#include <climits>
#include <memory>

namespace lintra::platform {
namespace {

constexpr unsigned kBusRetrySeconds = 5;

std::string avahiText(int error) { return avahi_strerror(error); }

struct StringListFree {
    void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};
using StringList = std::unique_ptr<AvahiStringList, StringListFree>;

class AvahiRegistration final : public ServiceRegistration {
public:
    AvahiRegistration(const ServiceAnnouncement& service, DnsSd::FailureHandler onFailure,
                      DnsSd::RegisteredHandler onRegistered)
        : service_(service), name_(service.instanceName), onFailure_(std::move(onFailure)),
          onRegistered_(std::move(onRegistered))
    {
        poll_ = avahi_threaded_poll_new();
        if (poll_ == nullptr) {
            report("avahi: cannot create its event loop");
            return;
        }
        // Before the poll thread runs, nothing else touches these objects.
        connect();
        if (avahi_threaded_poll_start(poll_) < 0) {
            report("avahi: cannot start its event loop thread");
            freeAll();
        }
    }

    ~AvahiRegistration() override
    {
        if (poll_ == nullptr)
            return;
        avahi_threaded_poll_stop(poll_);
        freeAll();
    }

    AvahiRegistration(const AvahiRegistration&) = delete;
    AvahiRegistration& operator=(const AvahiRegistration&) = delete;

private:
    const AvahiPoll* api() const { return avahi_threaded_poll_get(poll_); }

    void freeAll()
    {
        // Freeing the client frees its entry group as well.
        for (AvahiClient* client : {client_, lostClient_}) {
            if (client != nullptr)
                avahi_client_free(client);
        }
        client_ = nullptr;
        lostClient_ = nullptr;
        group_ = nullptr;
        if (retry_ != nullptr)
            api()->timeout_free(retry_);
        retry_ = nullptr;
        if (poll_ != nullptr)
            avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
    }

    // Creates the client; without a bus, arms the retry timer.
    void connect()
    {
        int error = 0;
        AvahiClient* client =
            avahi_client_new(api(), AVAHI_CLIENT_NO_FAIL, &AvahiRegistration::clientChanged, this, &error);
        if (client != nullptr) {
            // A client that failed inside its own creation is already in
            // lostClient_, and the timer makes the next one.
            if (client != lostClient_)
                client_ = client;
            busReported_ = false;
            return;
        }
        if (!busReported_) {
            busReported_ = true;
            report("avahi: no connection to the system bus (" + avahiText(error) + "); trying again every " +
                   std::to_string(kBusRetrySeconds) + " s");
        }
        armRetry();
    }

    // The one timer: a new client after the bus was missing or lost.
    void armRetry(unsigned seconds = kBusRetrySeconds)
    {
        timeval when{};
        avahi_elapse_time(&when, seconds * 1000, 0);
        if (retry_ == nullptr)
            retry_ = api()->timeout_new(api(), &when, &AvahiRegistration::retryDue, this);
        else
            api()->timeout_update(retry_, &when);
    }

    static void retryDue(AvahiTimeout*, void* self)
    {
        auto* r = static_cast<AvahiRegistration*>(self);
        r->api()->timeout_update(r->retry_, nullptr);  // disarmed until needed again
        if (r->lostClient_ != nullptr) {
            avahi_client_free(r->lostClient_);
            r->lostClient_ = nullptr;
        }
        if (r->client_ == nullptr)
            r->connect();
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* self)
    {
        static_cast<AvahiRegistration*>(self)->clientChanged(client, state);
    }

    void clientChanged(AvahiClient* client, AvahiClientState state)
    {
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            if (group_ == nullptr)
                addService(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The daemon is choosing a new host name: the service is
            // registered again once it runs.
            if (group_ != nullptr)
                avahi_entry_group_reset(group_);
            dropGroup();
            break;
        case AVAHI_CLIENT_CONNECTING:
            // The daemon went away (or has not come yet): whatever it had of
            // ours is gone with it.
            dropGroup();
            break;
        case AVAHI_CLIENT_FAILURE:
            dropGroup();
            if (avahi_client_errno(client) != AVAHI_ERR_DISCONNECTED)
                report("avahi: " + avahiText(avahi_client_errno(client)));
            // The bus connection is lost: a new client once a bus is there.
            // The client may not be freed inside its own callback, so the
            // timer does it.
            lostClient_ = client;
            client_ = nullptr;
            armRetry(0);
            break;
        }
    }

    void dropGroup()
    {
        if (group_ != nullptr)
            avahi_entry_group_free(group_);
        group_ = nullptr;
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self)
    {
        static_cast<AvahiRegistration*>(self)->groupChanged(group, state);
    }

    void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state)
    {
        if (group != group_ && group_ != nullptr)
            return;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            if (onRegistered_)
                onRegistered_(name_);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another host announced the name meanwhile.
            nextName();
            avahi_entry_group_reset(group);
            if (!fillGroup(avahi_entry_group_get_client(group), group))
                dropGroup();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE: {
            AvahiClient* client = avahi_entry_group_get_client(group);
            if (avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING)
                report("avahi: the service was withdrawn: " + avahiText(avahi_client_errno(client)));
            break;
        }
        default:
            break;
        }
    }

    void nextName()
    {
        char* next = avahi_alternative_service_name(name_.c_str());
        if (next != nullptr) {
            // Avahi's names may grow past a DNS label; keep within one.
            name_ = next;
            avahi_free(next);
        } else {
            name_ = alternativeServiceName(name_);
        }
        if (name_.size() > 63)
            name_ = alternativeServiceName(name_.substr(0, name_.rfind(" #")));
    }

    void addService(AvahiClient* client)
    {
        // The group's callback may run from inside the creation.
        AvahiEntryGroup* group = avahi_entry_group_new(client, &AvahiRegistration::groupChanged, this);
        if (group == nullptr) {
            report("avahi: cannot create an entry group: " + avahiText(avahi_client_errno(client)));
            return;
        }
        group_ = group;
        if (!fillGroup(client, group))
            dropGroup();
    }

    // Adds the service under the current name (the next free one after a
    // clash) and commits the group.
    bool fillGroup(AvahiClient* client, AvahiEntryGroup* group)
    {
        StringList txt;
        // avahi_string_list_add prepends: add in reverse for the given order.
        for (auto it = service_.txt.rbegin(); it != service_.txt.rend(); ++it)
            txt.reset(avahi_string_list_add_pair(txt.release(), it->first.c_str(), it->second.c_str()));
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int added = avahi_entry_group_add_service_strlst(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
                service_.type.c_str(), nullptr, nullptr, service_.port, txt.get());
            if (added == AVAHI_ERR_COLLISION) {
                nextName();
                continue;
            }
            if (added < 0) {
                report("avahi: cannot add the service \"" + name_ + "\": " + avahiText(added));
                return false;
            }
            const int committed = avahi_entry_group_commit(group);
            if (committed < 0) {
                report("avahi: cannot register the service \"" + name_ + "\": " + avahiText(committed));
                return false;
            }
            return true;
        }
        (void)client;
        report("avahi: no free name for the service \"" + service_.instanceName + "\"");
        return false;
    }

    void report(const std::string& message)
    {
        if (onFailure_)
            onFailure_(message);
    }

    ServiceAnnouncement service_;
    std::string name_;
    DnsSd::FailureHandler onFailure_;
    DnsSd::RegisteredHandler onRegistered_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiClient* lostClient_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    AvahiTimeout* retry_ = nullptr;
    bool busReported_ = false;
};

class AvahiDnsSd final : public DnsSd {
public:
    std::unique_ptr<ServiceRegistration> announce(const ServiceAnnouncement& service,
                                                  FailureHandler onFailure,
                                                  RegisteredHandler onRegistered = {}) override
    {
        return std::make_unique<AvahiRegistration>(service, std::move(onFailure), std::move(onRegistered));
    }

    std::string computerName() override
    {
        char name[HOST_NAME_MAX + 1] = {};
        if (::gethostname(name, sizeof name - 1) != 0)
            return "localhost";
        std::string host = name;
        if (const auto dot = host.find('.'); dot != std::string::npos)
            host.resize(dot);
        return host;
    }
};

}  // namespace

DnsSd& systemDnsSd()
{
    static AvahiDnsSd dnssd;
    return dnssd;
}

}  // namespace lintra::platform

// libdbus and libavahi, which this file brings into every program, are not
// built with the sanitizers: their locks are invisible to ThreadSanitizer
// (libdbus takes its global and connection locks in either order, which it
// guards in ways ThreadSanitizer cannot see), and libdbus keeps connection
// data until the process ends. The sanitized builds of the programs say so
// themselves, wherever they run (a systemd unit passes no options on).
// Reports whose stacks touch neither library still count. The C library's
// time zone state (read by localtime_r and mktime here, by libcups for its
// HTTP dates) is guarded by a lock of the C library's own, invisible too.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libavahi-client.so.3\n"
           "called_from_lib:libavahi-common.so.3\n"
           "race:libdbus-1.so.3\n"
           "race:libavahi-client.so.3\n"
           "race:libavahi-common.so.3\n"
           "deadlock:libdbus-1.so.3\n"
           "deadlock:libavahi-client.so.3\n"
           "race:tzset_internal\n";
}
#endif
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so.3\n"
           "leak:libavahi-client.so.3\n"
           "leak:libavahi-common.so.3\n";
}
#endif
