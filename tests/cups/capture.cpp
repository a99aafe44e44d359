/*
 * Recognises a test's printed output by comparing a capture folder with a snapshot of it taken at
 * construction, so the object must exist before the job is sent. A wait polls the folder, narrows
 * the new files by the title in their names, then compares size and content. A file that matches
 * is remembered and passed over by later waits on the same object, while listing the new documents
 * still returns it.
 */
#include "tests/cups/capture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace lintra::testing {
namespace fs = std::filesystem;

fs::path cupsDir()
{
    const char* dir = std::getenv("LINTRA_CUPS_DIR");
    if (!dir || !*dir)
        throw std::runtime_error("LINTRA_CUPS_DIR is not set");
    std::string path = dir;
#ifdef _WIN32
    // Wine passes the Unix environment on unchanged; its Z: drive is "/".
    if (path.front() == '/')
        path = "Z:" + path;
#endif
    return fs::path(path);
}

// Works on bytes, not characters: "RAW Network Print" becomes "RAW_Network_Print", while a
// two-byte UTF-8 letter becomes two underscores.
std::string captureTitle(std::string_view title)
{
    std::string name;
    for (const char c : title) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-';
        name += keep ? c : '_';
    }
    return name;
}

namespace {

bool isDocumentOf(const fs::path& file, const std::string& suffix)
{
    const std::string name = file.filename().string();
    // ".<job id>.part" is a capture still being written.
    return !name.empty() && name.front() != '.' && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string readAll(const fs::path& file)
{
    // Opened at the end so that tellg gives the size to allocate.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A short read yields an empty string, not a buffer padded with zeros.
    if (!in)
        bytes.clear();
    return bytes;
}

}  // namespace

CaptureFolder::CaptureFolder(const std::string& folder) : folder_(cupsDir() / "out" / folder)
{
    // Throws when the folder can't be opened, so a wrong queue folder shows up at once.
    for (const auto& entry : fs::directory_iterator(folder_))
        old_.insert(entry.path());
}

std::vector<fs::path> CaptureFolder::newDocuments(std::string_view title) const
{
    // Only the end of the name is compared, as the job id is not known: the title "b" gives
    // "-b.prn", which "7-a-b.prn" also ends with. Titles should therefore not be the tail of
    // another after a hyphen.
    std::string suffix = "-";
    suffix.append(captureTitle(title)).append(".prn");
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error))
        if (!old_.count(entry.path()) && isDocumentOf(entry.path(), suffix))
            files.push_back(entry.path());
    // Name order is textual, so job 10 sorts before job 9.
    std::sort(files.begin(), files.end());
    return files;
}

::testing::AssertionResult CaptureFolder::waitForDocument(std::string_view title, const std::string& bytes,
                                                          std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Kept across polls for the failure message; each poll overwrites a file's size with the
    // latest.
    std::map<fs::path, std::uintmax_t> sizes;
    for (;;) {
        for (const fs::path& file : newDocuments(title)) {
            if (matched_.count(file))
                continue;
            std::error_code error;
            const std::uintmax_t size = fs::file_size(file, error);
            // A file whose size can't be read is tried again in the next poll.
            if (error)
                continue;
            sizes[file] = size;
            // The cheap size test comes first, so large files of other jobs are not read every 20
            // ms.
            if (size == bytes.size() && readAll(file) == bytes) {
                matched_.insert(file);
                return ::testing::AssertionSuccess() << file.string();
            }
        }
        // Checked after the scan, so even a zero timeout looks at the folder once.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ostringstream message;
    message << "no new document of " << bytes.size() << " bytes titled \"" << title << "\" in "
            << folder_.string() << "; new files not matched by earlier waits:";
    for (const auto& [file, size] : sizes)
        message << ' ' << file.filename().string() << " (" << size << " bytes)";
    return ::testing::AssertionFailure() << message.str();
}

}  // namespace lintra::testing
