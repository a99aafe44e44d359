// The private CUPS scheduler's capture folders, as the tests see them: every
// job a queue prints becomes a file <job id>-<title>.prn in its folder, renamed
// into place once complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace lintra::testing {

// LINTRA_CUPS_DIR, the fixture's folder (through Wine's Z: drive on Windows).
std::filesystem::path cupsDir();

// The title as the capture backend puts it into the file name.
std::string captureTitle(std::string_view title);

// One queue's capture folder ("lintra-raw", "kancelar"). The files present at
// construction are old; only files that appear later count.
class CaptureFolder {
public:
    explicit CaptureFolder(const std::string& folder);

    // Waits until a new file of a job with this title holds exactly `bytes`;
    // other tests may print to the same queue meanwhile. On failure the
    // message lists the new files that did appear.
    ::testing::AssertionResult waitForDocument(std::string_view title, const std::string& bytes,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The new files of jobs with this title, in name order.
    std::vector<std::filesystem::path> newDocuments(std::string_view title) const;

private:
    std::filesystem::path folder_;
    std::set<std::filesystem::path> old_;
    // Files that matched an earlier wait: each document matches one wait only.
    std::set<std::filesystem::path> matched_;
};

}  // namespace lintra::testing
