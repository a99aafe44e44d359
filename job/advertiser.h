// The running listener announced on the local network as a DNS-SD service of
// type _pdl-datastream._tcp, the type of raw port printing:
//   instance name  "<printer> on <computer name>" (at most 63 bytes of UTF-8)
//   port           the listener's
//   TXT            txtvers=1, qtotal=1 (one queue behind the port),
//                  ty   = the printer's make and model where the spooler can
//                         tell, else its name,
//                  note = the computer name,
//                  pdl  = application/octet-stream: the bytes go to the
//                         printer unchanged as a raw document, so the port
//                         takes whatever the printer itself understands, and
//                         a spooler cannot tell that language reliably (the
//                         formats a CUPS queue lists are those its filters
//                         convert from, which a raw document never passes).
//
// The owner says when its listener runs and when it stops. Looking up the
// make and model and announcing run on a thread of the advertiser's own, so
// neither a slow spooler nor a slow responder delays the owner or a job; a
// withdrawal happens at once, on the caller's thread. Failures are best
// effort: nothing is raised, and an outage is told once: its first failure
// goes to the sink as one message, the failures that follow until a
// registration holds again go nowhere, and that registration is one message
// more (kRecoveredText).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/dnssd.h"
#include "platform/spooler.h"

namespace lintra::job {

inline constexpr std::size_t kMaxInstanceNameBytes = 63;
inline constexpr const char* kAdvertisedPdl = "application/octet-stream";
// A renewal waits until port and printer have stayed the same this long, so
// a printer name typed key by key is announced once, not once per key.
inline constexpr std::chrono::milliseconds kRenewalQuiet{300};
// The message when the service is registered again after a failure; "%1" is
// the name it was registered under.
inline constexpr const char* kRecoveredText = "DNS-SD: the service \"%1\" is announced again";

// "<printer> on <computer>" in at most 63 bytes: a printer name too long for
// it is cut (never inside a character) so the computer's name stays whole.
std::string advertisedInstanceName(const std::string& printer, const std::string& computer);

// The whole announcement of a listener on `port` for `printer`.
platform::ServiceAnnouncement listenerAnnouncement(std::uint16_t port, const std::string& printer,
                                                   const std::string& computer,
                                                   const std::optional<std::string>& makeAndModel);

class Advertiser {
public:
    // One message per outage ("DNS-SD: ...") and one when it has ended, on a
    // thread of the advertiser or of the DNS-SD client: the owner hands them
    // to its own log.
    using FailureSink = std::function<void(const std::string& message)>;

    Advertiser(platform::DnsSd& dnssd, platform::Spooler& spooler, FailureSink sink);
    // Withdraws the service; no failure is reported after it has returned.
    ~Advertiser();
    Advertiser(const Advertiser&) = delete;
    Advertiser& operator=(const Advertiser&) = delete;

    // Off withdraws what is announced and ignores listeners until on again.
    void setEnabled(bool on);
    bool enabled() const;

    // The listener runs on `port` for `printer`: announced, or announced anew
    // when port or printer differ from what is announced. Without a printer
    // nothing is announced (what was is withdrawn).
    void listening(std::uint16_t port, const std::string& printer);
    // The listener has stopped: withdrawn at once.
    void stopped();

    // Waits until what is wanted is announced (or withdrawn); for tests and
    // orderly ends. False when the time ran out.
    bool settle(std::chrono::milliseconds limit);

private:
    struct Wanted {
        std::uint16_t port = 0;
        std::string printer;
        bool operator==(const Wanted&) const = default;
    };

    void run();
    void report(const std::string& message);
    void registered(const std::string& name);

    platform::DnsSd& dnssd_;
    platform::Spooler& spooler_;
    FailureSink sink_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool enabled_ = true;
    bool quit_ = false;
    bool busy_ = false;  // the thread is announcing
    std::optional<Wanted> wanted_;
    std::optional<Wanted> announced_;
    std::unique_ptr<platform::ServiceRegistration> registration_;
    unsigned generation_ = 0;  // counts withdrawals: a stale announcement is dropped
    std::mutex outageMutex_;  // the DNS-SD client's threads report under it
    bool outage_ = false;  // a failure was told, no registration has held since
    std::thread thread_;
};

}  // namespace lintra::job
