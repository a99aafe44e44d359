// The job history on disk, so the status page shows the last jobs after a
// restart: one file in the state folder, one line per job, oldest first,
// rewritten whole (a new file renamed over the old one) so a crash leaves the
// old or the new history, never a mix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "status/statusmodel.h"

namespace lintra::status {

inline constexpr const char* kHistoryFileName = "status-history.txt";
// The first line of the file; a file that starts otherwise is not read.
inline constexpr std::string_view kHistoryHeader = "lintra status history 1";

// The file's text: the header, then per job its fields separated by tabs
// (tab, line breaks and backslash in a text escaped as \t \r \n \\).
std::string historyText(const std::vector<JobRecord>& jobs);
// The jobs of a file's text; lines that cannot be read are skipped, and only
// the last kHistorySize jobs are kept.
std::vector<JobRecord> parseHistory(std::string_view text);

class HistoryFile {
public:
    // folder: where the file lives, with or without its final separator.
    HistoryFile(std::string folder, platform::FileSystem& files = platform::systemFileSystem());

    const std::string& path() const { return path_; }
    // The saved jobs, none when there is no file or it cannot be read.
    std::vector<JobRecord> load();
    // Raises platform::FileError when the file cannot be written.
    void save(const std::vector<JobRecord>& jobs);

private:
    platform::FileSystem& files_;
    std::string path_;
};

}  // namespace lintra::status
