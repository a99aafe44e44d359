#include "platform/eventlog.h"

#include <syslog.h>

#include <mutex>

namespace lintra::platform {

namespace {

class SyslogEventLog final : public EventLog {
public:
    void reportError(const std::string& source, const std::string& message) override
    {
        // openlog keeps the ident pointer, so the entry is made under one lock
        // with the source kept alive until closelog.
        const std::lock_guard lock(mutex_);
        ::openlog(source.c_str(), LOG_PID, LOG_DAEMON);
        ::syslog(LOG_ERR, "%s", message.c_str());
        ::closelog();
    }

private:
    std::mutex mutex_;
};

}  // namespace

EventLog& systemEventLog()
{
    static SyslogEventLog log;
    return log;
}

}  // namespace lintra::platform
