// DNS service discovery: one service announced on the local network by the
// system's responder (Avahi on Linux, dnsapi's mDNS responder on Windows) and
// withdrawn again.
//
// Advertising is best effort. A responder that is not running is not an
// error: the registration waits for it and registers when it appears, and
// again whenever it comes back. A name that another host already uses is
// replaced by an alternative name ("name #2", ...). Whatever else goes wrong is
// reported to the registration's failure callback; nothing is ever raised.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lintra::platform {

// The service type of raw port printing.
inline constexpr const char* kPdlDatastreamType = "_pdl-datastream._tcp";

struct ServiceAnnouncement {
    std::string instanceName;  // UTF-8, at most 63 bytes
    std::string type = kPdlDatastreamType;
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;  // key, value in order
};

// One announced service; destroying it withdraws the service at once. No
// callback runs any more once the destructor has returned.
class ServiceRegistration {
public:
    virtual ~ServiceRegistration() = default;
};

class DnsSd {
public:
    // Called on a thread of the responder's client with one message (English,
    // UTF-8) per failure.
    using FailureHandler = std::function<void(const std::string& message)>;
    // Called the same way each time the responder has the service registered
    // (again), with the name it was registered under.
    using RegisteredHandler = std::function<void(const std::string& name)>;

    virtual ~DnsSd() = default;

    // Announces the service. Never fails: a failure, now or later, goes to
    // `onFailure`, each registration that holds to `onRegistered`, and the
    // returned registration still withdraws whatever was announced.
    virtual std::unique_ptr<ServiceRegistration> announce(const ServiceAnnouncement& service,
                                                          FailureHandler onFailure,
                                                          RegisteredHandler onRegistered = {}) = 0;

    // The computer's own name as the network knows it (the host name without
    // a domain), UTF-8.
    virtual std::string computerName() = 0;
};

DnsSd& systemDnsSd();

#ifdef _WIN32
// The same over another library file that exports DnsServiceRegister and
// DnsServiceDeRegister (the system's takes dnsapi.dll from the system folder).
std::unique_ptr<DnsSd> dnsSdFromLibrary(const std::string& libraryPath);
#endif

// The name DNS-SD asks for after a clash: "name #2", then "name #3", ...;
// kept within 63 bytes by shortening the name, never splitting a character.
std::string alternativeServiceName(const std::string& name);

// The longest start of `text` of at most `maxBytes` bytes that does not end
// inside a UTF-8 character.
std::string cutUtf8(const std::string& text, std::size_t maxBytes);

}  // namespace lintra::platform
