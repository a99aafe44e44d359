// The system's event log: error entries with a source name (the Windows
// event log; syslog and so the journal on Linux).
#pragma once

#include <string>

namespace lintra::platform {

class EventLog {
public:
    virtual ~EventLog() = default;
    // One error entry whose only text is the message.
    virtual void reportError(const std::string& source, const std::string& message) = 0;
};

EventLog& systemEventLog();

}  // namespace lintra::platform
