#include "service/joblogfile.h"

#include <exception>
#include <string_view>

namespace lintra::service {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

JobLogFile::JobLogFile(platform::LogFiles& files, platform::EventLog& eventLog, std::string path,
                       std::string source, platform::LogRotation rotation)
    : files_(files), eventLog_(eventLog), path_(std::move(path)), source_(std::move(source)),
      rotation_(rotation)
{}

bool JobLogFile::add(const std::string& line)
{
    pending_ += line;
    pending_ += kLineEnd;
    return ++pendingLines_ == 1;
}

void JobLogFile::flush()
{
    if (pendingLines_ == 0)
        return;
    std::string batch;
    batch.swap(pending_);
    pendingLines_ = 0;
    try {
        platform::appendRotating(files_, path_, batch, rotation_);
        lastFailure_.clear();
        return;
    } catch (const std::exception& e) {
        if (e.what() != lastFailure_) {
            lastFailure_ = e.what();
            eventLog_.reportError(source_, lastFailure_);
        }
    }
    std::string_view rest = batch;
    for (std::size_t end; (end = rest.find(kLineEnd)) != std::string_view::npos;
         rest.remove_prefix(end + kLineEnd.size()))
        eventLog_.reportError(source_, std::string(rest.substr(0, end)));
}

}  // namespace lintra::service
