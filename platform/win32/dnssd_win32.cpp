// DNS-SD over the mDNS responder of Windows 10 1809 and later:
// DnsServiceRegister / DnsServiceDeRegister of dnsapi.dll.
//
// The two functions are looked up at run time (LoadLibrary + GetProcAddress),
// never linked, so the program starts on systems without them (older
// Windows, Wine 8); there a registration makes one failure report and does
// nothing else. Both calls answer DNS_REQUEST_PENDING and finish on a thread
// of the system, through the completion callback of the request; the request
// and the instance it points to must live until then. A registration whose
// completion reports a name already taken registers again under the next
// alternative name. The destructor deregisters and waits a short while for
// the completion; a completion that comes later finds its state kept alive
// (never freed) and does nothing.
#include "platform/dnssd.h"

#include <windows.h>
#include <windns.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/oserror.h"
#include "platform/win32/wide.h"

// MinGW-w64's headers lack it.
#ifndef DNS_REQUEST_PENDING
#define DNS_REQUEST_PENDING 9506
#endif

namespace lintra::platform {
namespace {

using RegisterFn = DWORD(WINAPI*)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);
using FreeInstanceFn = VOID(WINAPI*)(PDNS_SERVICE_INSTANCE);

constexpr DWORD kNameTaken = 9017;  // DNS_ERROR_RCODE_YXDOMAIN
constexpr auto kDeregisterWait = std::chrono::seconds(2);
constexpr int kMaxRenames = 50;

struct Dnsapi {
    HMODULE module = nullptr;
    RegisterFn registerService = nullptr;
    RegisterFn deregisterService = nullptr;
    FreeInstanceFn freeInstance = nullptr;  // optional
    std::string missing;  // the first function not found
};

Dnsapi loadDnsapi(const std::wstring& library, bool systemOnly)
{
    Dnsapi api;
    api.module = systemOnly ? ::LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                            : ::LoadLibraryW(library.c_str());
    if (api.module == nullptr) {
        api.missing = win32::fromWide(library);
        return api;
    }
    const auto find = [&](const char* name) {
        return reinterpret_cast<void*>(::GetProcAddress(api.module, name));
    };
    api.registerService = reinterpret_cast<RegisterFn>(find("DnsServiceRegister"));
    api.deregisterService = reinterpret_cast<RegisterFn>(find("DnsServiceDeRegister"));
    api.freeInstance = reinterpret_cast<FreeInstanceFn>(find("DnsServiceFreeInstance"));
    if (api.registerService == nullptr)
        api.missing = "DnsServiceRegister";
    else if (api.deregisterService == nullptr)
        api.missing = "DnsServiceDeRegister";
    return api;
}

std::string codeText(DWORD code) { return std::to_string(code); }

// What one registration hands to the system: the instance with its texts and
// the request. It stays where it is until the system is done with it.
struct RegistrationState {
    const Dnsapi* api = nullptr;
    std::wstring host;
    std::vector<std::wstring> keys;
    std::vector<std::wstring> values;
    std::vector<PWSTR> keyPointers;
    std::vector<PWSTR> valuePointers;
    std::string name;  // UTF-8 instance name
    std::string type;
    std::wstring fullName;
    DNS_SERVICE_INSTANCE instance{};
    DNS_SERVICE_REGISTER_REQUEST request{};
    DnsSd::FailureHandler onFailure;
    DnsSd::RegisteredHandler onRegistered;

    // Recursive: a responder may run the completion inside the call itself.
    std::recursive_mutex mutex;
    std::condition_variable_any completed;
    bool active = false;  // a registration was accepted: deregister at the end
    int outstanding = 0;  // calls answered "pending" whose completion has not come
    bool closing = false;  // the owner is withdrawing: completions are only counted
    bool closed = false;  // the owner is gone: report nothing
    int renames = 0;

    void report(const std::string& message)
    {
        // Under the lock, so nothing is reported once the owner has closed.
        if (!closed && onFailure)
            onFailure(message);
    }

    void fillInstance()
    {
        fullName = win32::toWide(name + "." + type + ".local");
        instance.pszInstanceName = fullName.data();
    }

    // Calls DnsServiceRegister; the caller holds the lock.
    void startRegistration()
    {
        fillInstance();
        const DWORD status = api->registerService(&request, nullptr);
        if (status == DNS_REQUEST_PENDING) {
            active = true;
            ++outstanding;
        } else {
            report("dnsapi: DnsServiceRegister failed with " + codeText(status));
        }
    }

    static VOID WINAPI completion(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE result)
    {
        auto* self = static_cast<RegistrationState*>(context);
        if (result != nullptr && self->api->freeInstance != nullptr)
            self->api->freeInstance(result);
        self->complete(status);
    }

    // One call has completed. Registration and deregistration share the
    // callback; once the owner withdraws, completions are only counted.
    void complete(DWORD status)
    {
        const std::lock_guard lock(mutex);
        --outstanding;
        if (!closing) {
            if (status == kNameTaken && renames < kMaxRenames) {
                ++renames;
                name = alternativeServiceName(name);
                startRegistration();
            } else if (status != ERROR_SUCCESS) {
                report("dnsapi: the service \"" + name + "\" was not registered: " + codeText(status));
            } else if (!closed && onRegistered) {
                onRegistered(name);
            }
        }
        completed.notify_all();
    }
};

// States whose completion did not come in time; kept so that a late one
// finds live memory.
std::mutex abandonedMutex;
std::vector<std::unique_ptr<RegistrationState>> abandoned;

class DnsapiRegistration final : public ServiceRegistration {
public:
    DnsapiRegistration(const Dnsapi& api, const std::string& computer, const ServiceAnnouncement& service,
                       DnsSd::FailureHandler onFailure, DnsSd::RegisteredHandler onRegistered)
        : state_(std::make_unique<RegistrationState>())
    {
        RegistrationState& s = *state_;
        s.onFailure = std::move(onFailure);
        s.onRegistered = std::move(onRegistered);
        if (!api.missing.empty()) {
            const std::lock_guard lock(s.mutex);
            s.report("dnsapi: " + api.missing + " is not available on this system");
            return;
        }
        s.api = &api;
        s.name = service.instanceName;
        s.type = service.type;
        s.host = win32::toWide(computer + ".local");
        for (const auto& [key, value] : service.txt) {
            s.keys.push_back(win32::toWide(key));
            s.values.push_back(win32::toWide(value));
        }
        for (std::size_t i = 0; i < s.keys.size(); ++i) {
            s.keyPointers.push_back(s.keys[i].data());
            s.valuePointers.push_back(s.values[i].data());
        }
        s.instance.pszHostName = s.host.data();
        s.instance.wPort = service.port;
        s.instance.dwPropertyCount = static_cast<DWORD>(s.keys.size());
        s.instance.keys = s.keyPointers.empty() ? nullptr : s.keyPointers.data();
        s.instance.values = s.valuePointers.empty() ? nullptr : s.valuePointers.data();
        s.request.Version = DNS_QUERY_REQUEST_VERSION1;
        s.request.InterfaceIndex = 0;
        s.request.pServiceInstance = &s.instance;
        s.request.pRegisterCompletionCallback = &RegistrationState::completion;
        s.request.pQueryContext = &s;
        s.request.hCredentials = nullptr;
        s.request.unicastEnabled = FALSE;

        const std::lock_guard lock(s.mutex);
        s.startRegistration();
    }

    ~DnsapiRegistration() override
    {
        RegistrationState& s = *state_;
        std::unique_lock lock(s.mutex);
        s.closing = true;
        if (s.api != nullptr && s.active) {
            // A registration still pending is deregistered as well: the
            // system then ends it.
            const DWORD status = s.api->deregisterService(&s.request, nullptr);
            if (status == DNS_REQUEST_PENDING)
                ++s.outstanding;
            else if (status != ERROR_SUCCESS)
                s.report("dnsapi: DnsServiceDeRegister failed with " + codeText(status));
        }
        s.completed.wait_for(lock, kDeregisterWait, [&] { return s.outstanding <= 0; });
        s.closed = true;
        const bool pending = s.outstanding > 0;
        lock.unlock();
        if (pending) {
            const std::lock_guard keep(abandonedMutex);
            abandoned.push_back(std::move(state_));
        }
    }

private:
    std::unique_ptr<RegistrationState> state_;
};

class DnsapiDnsSd final : public DnsSd {
public:
    DnsapiDnsSd(const std::wstring& library, bool systemOnly) : api_(loadDnsapi(library, systemOnly)) {}

    std::unique_ptr<ServiceRegistration> announce(const ServiceAnnouncement& service,
                                                  FailureHandler onFailure,
                                                  RegisteredHandler onRegistered = {}) override
    {
        return std::make_unique<DnsapiRegistration>(api_, computerName(), service, std::move(onFailure),
                                                    std::move(onRegistered));
    }

    std::string computerName() override
    {
        wchar_t name[256] = {};
        DWORD size = 256;
        if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size) || size == 0) {
            size = 256;
            if (!::GetComputerNameW(name, &size))
                return "localhost";
        }
        return win32::fromWide(std::wstring_view(name, size));
    }

private:
    Dnsapi api_;  // the module stays loaded for the program's life
};

}  // namespace

DnsSd& systemDnsSd()
{
    static DnsapiDnsSd dnssd(L"dnsapi.dll", true);
    return dnssd;
}

std::unique_ptr<DnsSd> dnsSdFromLibrary(const std::string& libraryPath)
{
    return std::make_unique<DnsapiDnsSd>(win32::toWide(libraryPath), false);
}

}  // namespace lintra::platform
