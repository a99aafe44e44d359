// What the log step of one job needs, shared by its worker and that step.
#pragma once

#include <cstdint>
#include <string>

namespace lintra::job {

struct PrintJob {
    std::string printer;  // fixed before the first byte is read
    std::string clientAddress;
    std::int64_t byteCount = 0;
    // The connection ended by a reset or by a stop, not by the client's
    // close: the job is what had arrived.
    bool cut = false;
    // Why a job to a target of the job path's own (socket://, file:) failed;
    // its failure line says it.
    std::string failure;
};

}  // namespace lintra::job
