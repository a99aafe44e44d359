// What the log step of one job needs, shared by the job's steps and that step.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace lintra::job {

// How a job ended: printed whole; failed (the spooler gave it up, no printer
// is set, it could not be held or made safe); refused (a client the allow
// list does not name); cut (printed as far as it arrived: a reset or a stop
// ended its connection).
enum class JobEnd { Printed, Failed, Refused, Cut };

struct PrintJob {
    std::string printer;  // fixed before the first byte is read
    std::uint16_t port = 0;  // the port it came on (0: unknown)
    std::string clientAddress;
    std::int64_t byteCount = 0;
    std::chrono::steady_clock::time_point started{};  // when the listener took the connection
    std::chrono::steady_clock::duration duration{};  // from then to the end of spooling
    JobEnd end = JobEnd::Failed;
    // False for a refusal counted into its address's sum: it has no log line
    // of its own.
    bool ownLine = true;
    // The connection ended by a reset or by a stop, not by the client's
    // close: the job is what had arrived.
    bool cut = false;
    // Why a job to a target of the job path's own (socket://, file:) failed;
    // its failure line says it.
    std::string failure;
};

}  // namespace lintra::job
