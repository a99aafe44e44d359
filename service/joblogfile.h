// The service's job log file: the lines the main thread makes, written in
// batches (one append for the lines that are ready together), rotated by
// size, and, when the file cannot take them, handed whole to the event log
// (the journal on Linux), so no job's line is ever lost unseen.
#pragma once

#include <string>

#include "platform/eventlog.h"
#include "platform/logfile.h"

namespace lintra::service {

class JobLogFile {
public:
    // source: the event-log source of the lines that could not be written.
    JobLogFile(platform::LogFiles& files, platform::EventLog& eventLog, std::string path, std::string source,
               platform::LogRotation rotation = {});

    const std::string& path() const { return path_; }

    // Takes one line (without its line end). True when it opens a new batch:
    // the caller then queues flush() behind the steps already queued, so the
    // lines they make go into the same write.
    bool add(const std::string& line);
    // Writes the lines taken since the last flush, in order, in one append.
    // When that fails, the failure is reported once (again only when its
    // text changes or after a write that worked), then each line as its own
    // entry.
    void flush();

private:
    platform::LogFiles& files_;
    platform::EventLog& eventLog_;
    std::string path_;
    std::string source_;
    platform::LogRotation rotation_;
    std::string pending_;
    std::size_t pendingLines_ = 0;
    std::string lastFailure_;
};

}  // namespace lintra::service
