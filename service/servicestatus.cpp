#include "service/servicestatus.h"

#include <algorithm>
#include <chrono>

#include "job/jobspool.h"
#include "platform/clock.h"

namespace lintra::service {

status::JobResult jobResult(job::JobEnd end)
{
    switch (end) {
    case job::JobEnd::Printed:
        return status::JobResult::Printed;
    case job::JobEnd::Failed:
        return status::JobResult::Failed;
    case job::JobEnd::Refused:
        return status::JobResult::Refused;
    case job::JobEnd::Cut:
        return status::JobResult::Cut;
    }
    return status::JobResult::Failed;
}

ServiceStatus::ServiceStatus(platform::Spooler& spooler, platform::FileSystem& files)
    : spooler_(spooler), files_(files)
{}

ServiceStatus::~ServiceStatus() { stop(); }

std::vector<std::string> ServiceStatus::start(const std::vector<settings::StatusAddress>& addresses,
                                              job::AllowList allowed, std::vector<ServedPrinter> served,
                                              Sources sources, const std::string& spoolFolder)
{
    stop();
    {
        const std::lock_guard lock(mutex_);
        served_ = std::move(served);
        sources_ = std::move(sources);
        historyFolder_ = spoolFolder;
        savedChanges_ = 0;
        saveError_.clear();
    }
    platform::Clock& clock = platform::systemClock();
    const platform::LocalDateTime now = clock.now();
    model_ = std::make_unique<status::StatusModel>(job::JobSpool::now(),
                                                   clock.shortDateText(now) + " " + clock.longTimeText(now));
    // The folder may not be there yet (the spool could not make it): the
    // history then starts empty and healthz tells why.
    historyFile_ = std::make_unique<status::HistoryFile>(spoolFolder, files_);
    model_->restoreHistory(historyFile_->load());
    if (addresses.empty())
        return {};
    server_ = std::make_unique<status::StatusServer>(*model_, *this, [this] { saveHistory(); });
    return server_->start(addresses, std::move(allowed));
}

void ServiceStatus::stop()
{
    if (server_)
        server_->stop();  // its last tick saves the history
    else if (model_)
        saveHistory();
    server_.reset();
}

void ServiceStatus::jobFinished(const job::PrintJob& job, const std::string& timestamp)
{
    if (!model_)
        return;
    status::JobRecord record;
    record.endTime = job::JobSpool::now();
    record.timeText = timestamp;
    record.client = job.clientAddress;
    record.printer = job.printer;
    record.bytes = job.byteCount;
    record.durationSeconds = std::chrono::duration<double>(job.duration).count();
    record.port = job.port;
    record.result = jobResult(job.end);
    model_->jobFinished(record, job.ownLine);
}

std::vector<std::uint16_t> ServiceStatus::boundPorts() const
{
    return server_ ? server_->boundPorts() : std::vector<std::uint16_t>{};
}

std::vector<status::PrinterRow> ServiceStatus::printers()
{
    std::vector<ServedPrinter> served;
    std::map<std::string, job::WaitingJobs> waiting;
    {
        const std::lock_guard lock(mutex_);
        served = served_;
        if (sources_.waitingJobs)
            waiting = sources_.waitingJobs();
    }
    // The spooler's list is asked once for all rows.
    std::vector<std::string> names;
    if (std::any_of(served.begin(), served.end(), [](const ServedPrinter& p) { return !p.printer.empty(); }))
        names = spooler_.printerNames();
    std::vector<status::PrinterRow> rows;
    for (const ServedPrinter& p : served) {
        status::PrinterRow row;
        row.port = p.port;
        row.printer = p.printer;
        if (!p.printer.empty())
            row.spoolerState = std::find(names.begin(), names.end(), p.printer) != names.end()
                ? "připravena"
                : "není v systému";
        // Ports that share a printer share its queue of waiting jobs.
        if (const auto it = waiting.find(p.printer); it != waiting.end()) {
            row.jobsWaiting = static_cast<std::int64_t>(it->second.jobs);
            row.waitingReason = it->second.reason;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::int64_t ServiceStatus::connectionsOpen()
{
    const std::lock_guard lock(mutex_);
    return sources_.connectionsOpen ? sources_.connectionsOpen() : 0;
}

std::int64_t ServiceStatus::spoolBytes()
{
    std::map<std::string, job::WaitingJobs> waiting;
    {
        const std::lock_guard lock(mutex_);
        if (sources_.waitingJobs)
            waiting = sources_.waitingJobs();
    }
    std::int64_t bytes = 0;
    for (const auto& [printer, jobs] : waiting)
        bytes += jobs.bytes;
    return bytes;
}

status::Health ServiceStatus::health()
{
    const std::lock_guard lock(mutex_);
    if (served_.empty())
        return {false, "the print listener is not running"};
    if (!platform::folderIsWritable(historyFolder_))
        return {false, "the spool folder " + historyFolder_ + " is not writable"};
    if (!saveError_.empty())
        return {false, saveError_};
    return {};
}

void ServiceStatus::saveHistory()
{
    const std::int64_t changes = model_->changeCount();
    {
        const std::lock_guard lock(mutex_);
        if (changes == savedChanges_)
            return;
    }
    std::string error;
    try {
        historyFile_->save(model_->history());
    } catch (const platform::FileError& e) {
        error = e.what();
    }
    const std::lock_guard lock(mutex_);
    saveError_ = error;
    if (error.empty())
        savedChanges_ = changes;
}

}  // namespace lintra::service
