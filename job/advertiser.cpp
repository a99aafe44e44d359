/*
 * Keeps one DNS-SD registration in step with what the owner last asked for. listening() just
 * records the wish in wanted_ under mutex_ and wakes the thread in run(), which does the slow
 * lookup and announcing unlocked and keeps the result if the wish still stands. stopped() takes
 * the registration away on the caller's thread. The outage messages have a mutex of their own, so
 * they never wait for mutex_.
 */
#include "job/advertiser.h"

#include <string_view>
#include <utility>

namespace lintra::job {

std::string advertisedInstanceName(const std::string& printer, const std::string& computer)
{
    if (printer.empty())
        return platform::cutUtf8(computer, kMaxInstanceNameBytes);
    // A long printer name is shortened so that the computer's name, which
    // tells two hosts with the same printer apart, stays whole.
    const std::string suffix = " on " + computer;
    // At least 8 bytes must remain for the printer. A computer name of 51 bytes makes a suffix of
    // 55 and just fits (63); with 52 the whole text is cut at its end instead. The subtraction
    // below therefore cannot wrap.
    if (suffix.size() + 8 > kMaxInstanceNameBytes)
        return platform::cutUtf8(printer + suffix, kMaxInstanceNameBytes);
    std::string head = platform::cutUtf8(printer, kMaxInstanceNameBytes - suffix.size());
    // The cut may fall right after a blank, which would double the one that begins the suffix.
    while (!head.empty() && head.back() == ' ')
        head.pop_back();
    return head + suffix;
}

platform::ServiceAnnouncement listenerAnnouncement(std::uint16_t port, const std::string& printer,
                                                   const std::string& computer,
                                                   const std::optional<std::string>& makeAndModel)
{
    platform::ServiceAnnouncement a;
    a.instanceName = advertisedInstanceName(printer, computer);
    a.port = port;
    a.txt = {
        {"txtvers", "1"},   {"qtotal", "1"},         {"ty", makeAndModel.value_or(printer)},
        {"note", computer}, {"pdl", kAdvertisedPdl},
    };
    return a;
}

Advertiser::Advertiser(platform::DnsSd& dnssd, platform::Spooler& spooler, FailureSink sink)
    : dnssd_(dnssd), spooler_(spooler), sink_(std::move(sink))
{
    // Started in the body, when the members that run() uses are initialised.
    thread_ = std::thread([this] { run(); });
}

Advertiser::~Advertiser()
{
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    // An announcement under way is finished first. After the join no other thread touches
    // registration_, so it is reset without the lock.
    thread_.join();
    registration_.reset();
}

void Advertiser::setEnabled(bool on)
{
    {
        const std::lock_guard lock(mutex_);
        enabled_ = on;
    }
    // Called after the lock is released, since stopped() takes the same mutex. With enabled_
    // already false, a listening() in between cannot set wanted_ again.
    if (!on)
        stopped();
}

bool Advertiser::enabled() const
{
    const std::lock_guard lock(mutex_);
    return enabled_;
}

void Advertiser::listening(std::uint16_t port, const std::string& printer)
{
    // A listener without a printer prints nowhere: nothing to offer.
    if (printer.empty()) {
        stopped();
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        if (!enabled_)
            return;
        wanted_ = Wanted{port, printer};
    }
    changed_.notify_all();
}

void Advertiser::stopped()
{
    // Declared outside the locked block so that the withdrawal runs without mutex_ and holds up
    // neither the thread nor other callers.
    std::unique_ptr<platform::ServiceRegistration> old;
    {
        const std::lock_guard lock(mutex_);
        wanted_.reset();
        announced_.reset();
        old = std::move(registration_);
        ++generation_;
    }
    changed_.notify_all();
    old.reset();  // withdrawn here and now
}

bool Advertiser::settle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // busy_ is needed because a stopped() during an announcement leaves wanted_ and announced_
    // both empty while the thread is still at work.
    return changed_.wait_for(lock, limit, [this] { return !busy_ && wanted_ == announced_; });
}

void Advertiser::report(const std::string& message)
{
    const std::lock_guard lock(outageMutex_);
    // The sink is called under outageMutex_, so messages from several threads come one at a time
    // and in the order of the outage's changes.
    if (std::exchange(outage_, true))
        return;  // the same outage
    if (sink_)
        sink_("DNS-SD: " + message);
}

void Advertiser::registered(const std::string& name)
{
    const std::lock_guard lock(outageMutex_);
    // A registration with no failure before it is the normal case and is not told.
    if (!std::exchange(outage_, false))
        return;
    if (!sink_)
        return;
    const std::string_view text = kRecoveredText;
    const std::size_t at = text.find("%1");
    sink_(std::string(text.substr(0, at)) + name + std::string(text.substr(at + 2)));
}

void Advertiser::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // stopped() empties both together, so a difference here means something to announce, not a
        // withdrawal.
        changed_.wait(lock, [this] { return quit_ || wanted_ != announced_; });
        if (quit_)
            return;
        if (registration_ && wanted_) {
            // A renewal: wait for the changes to end.
            Wanted latest = *wanted_;
            // Each change starts the quiet time again: a name changed at 0 ms and at 200 ms is
            // announced after 500 ms. The wait returns false once nothing has changed for the
            // whole time.
            while (changed_.wait_for(lock, kRenewalQuiet,
                                     [&] { return quit_ || !wanted_ || *wanted_ != latest; })) {
                if (quit_ || !wanted_)
                    break;
                latest = *wanted_;
            }
            if (quit_)
                return;
            if (wanted_ == announced_)
                continue;  // changed back, or withdrawn meanwhile
        }
        const Wanted wanted = *wanted_;  // wanted_ differs from announced_, so it is set
        const unsigned generation = generation_;
        std::unique_ptr<platform::ServiceRegistration> old = std::move(registration_);
        announced_.reset();
        busy_ = true;
        lock.unlock();

        old.reset();  // a renewal: the old announcement goes first
        const std::optional<std::string> makeAndModel = spooler_.printerMakeAndModel(wanted.printer);
        const platform::ServiceAnnouncement announcement =
            listenerAnnouncement(wanted.port, wanted.printer, dnssd_.computerName(), makeAndModel);
        std::unique_ptr<platform::ServiceRegistration> registration = dnssd_.announce(
            announcement, [this](const std::string& message) { report(message); },
            [this](const std::string& name) { registered(name); });

        lock.lock();
        busy_ = false;
        // The generation catches what the comparison cannot: a stopped() followed by listening()
        // with the same port and printer leaves wanted_ equal, yet this registration belongs to
        // the withdrawn listener.
        if (generation == generation_ && wanted_ == wanted) {
            registration_ = std::move(registration);
            announced_ = wanted;
        } else {
            // Withdrawn or changed meanwhile.
            lock.unlock();
            registration.reset();
            lock.lock();
        }
        changed_.notify_all();
    }
}

}  // namespace lintra::job
