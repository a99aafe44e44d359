// The service's status page: the model fed by every finished job, its history
// kept in the spool folder, and the endpoint that shows them, run from the
// service's start to its stop. What it shows of the host (its printers, its
// listeners, the spool) it asks through the small Host interface.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "job/allowlist.h"
#include "job/printjob.h"
#include "job/retryqueue.h"
#include "platform/file.h"
#include "platform/spooler.h"
#include "settings/statusaddress.h"
#include "status/statushistory.h"
#include "status/statusmodel.h"
#include "status/statusserver.h"

namespace lintra::service {

class ServiceStatus final : public status::StatusFeed {
public:
    // One printer the service serves, on its port as bound: the [setup]
    // printer's and each further port's.
    struct ServedPrinter {
        std::uint16_t port = 0;
        std::string printer;
    };

    // What the service tells the page while it runs, asked on the endpoint's
    // thread: the connections open and, per printer, the jobs waiting in the
    // spool folder (empty functions: none).
    struct Sources {
        std::function<std::int64_t()> connectionsOpen;
        std::function<std::map<std::string, job::WaitingJobs>()> waitingJobs;
    };

    explicit ServiceStatus(platform::Spooler& spooler,
                           platform::FileSystem& files = platform::systemFileSystem());
    ~ServiceStatus() override;

    // Starts the endpoint once the listener runs, the job history kept in the
    // spool folder (which healthz wants writable); returns one text per
    // address that could not be bound (the service goes on printing).
    std::vector<std::string> start(const std::vector<settings::StatusAddress>& addresses,
                                   job::AllowList allowed, std::vector<ServedPrinter> served, Sources sources,
                                   const std::string& spoolFolder);
    // Before the listener stops: the endpoint ends, the history is saved.
    void stop();

    // One finished job, on the service's main thread.
    void jobFinished(const job::PrintJob& job, const std::string& timestamp);

    std::vector<std::uint16_t> boundPorts() const;

    // StatusFeed, on the endpoint's thread.
    std::vector<status::PrinterRow> printers() override;
    std::int64_t spoolBytes() override;
    std::int64_t connectionsOpen() override;
    status::Health health() override;

private:
    void saveHistory();

    platform::Spooler& spooler_;
    platform::FileSystem& files_;
    std::unique_ptr<status::HistoryFile> historyFile_;
    std::string historyFolder_;
    std::unique_ptr<status::StatusModel> model_;
    std::unique_ptr<status::StatusServer> server_;

    mutable std::mutex mutex_;
    std::vector<ServedPrinter> served_;
    Sources sources_;
    std::int64_t savedChanges_ = 0;
    std::string saveError_;
};

// The job's end as the status page tells it.
status::JobResult jobResult(job::JobEnd end);

}  // namespace lintra::service
