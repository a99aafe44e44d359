// The jobs that wait for their printer, one file each in the spool folder:
// a few lines of text that say whose job it is, then its bytes unchanged.
// A file is flushed to the disk with the folder's names before its job
// counts as safe. Jobs saved at the same moment are flushed together (a
// group commit): one thread flushes the files of every job written since
// the last group, whose writing each started as it was written, then the
// folder once for all of them; the folder takes no new names meanwhile, so
// that it is written once per group and many small jobs stay fast. A large
// file is flushed by its own saver, whose group then flushes its name. The
// file names follow the order of arrival.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "job/bytestream.h"
#include "job/printjob.h"
#include "platform/result.h"
#include "platform/spoolfolder.h"

namespace lintra::job {

// One job in the folder, as its file says.
struct SpooledJob {
    std::string fileName;
    PrintJob job;
    std::int64_t arrivedAt = 0;  // seconds since 1970 (UTC)
    bool cut = false;  // the connection ended by a reset or by a stop, not by the client's close
    std::uint64_t dataOffset = 0;  // where the bytes start in the file
};

class SpoolStore {
public:
    // A job's file cannot be read back (raised by the stream of openBytes).
    class ReadError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Gives every piece of a job's bytes, in order, to its argument.
    using ByteSource = std::function<void(const std::function<void(std::span<const std::byte>)>&)>;

    explicit SpoolStore(std::unique_ptr<platform::SpoolFolder> folder);
    SpoolStore(const SpoolStore&) = delete;
    SpoolStore& operator=(const SpoolStore&) = delete;

    platform::SpoolFolder& folder() const { return *folder_; }

    // Writes the job to a new file and flushes it and the folder. A failure
    // leaves no file behind. The source may raise; the error passes on.
    platform::Result<SpooledJob> save(const PrintJob& job, std::int64_t arrivedAt, bool cut,
                                      const ByteSource& bytes);

    // The jobs in the folder, oldest first. Files that were never written
    // whole (the program ended while it wrote them) are removed; files that
    // are not the store's are left alone.
    platform::Result<std::vector<SpooledJob>> waitingJobs();

    // The job's bytes, read from its file.
    platform::Result<std::unique_ptr<ByteStream>> openBytes(const SpooledJob& job);

    // Removes the job's file and flushes the folder, so that it is not
    // printed again after a restart.
    platform::Result<void> remove(const SpooledJob& job);

    // The text of a job's file before its bytes, and the job it tells of
    // (nothing when it is not one), for the tests.
    static std::string headerText(const SpooledJob& job);
    static bool parseHeader(std::string_view text, SpooledJob& job);

private:
    // One caller's part of a group flush: its file (none: the folder only)
    // and, once done, how it went.
    struct Flush {
        platform::SpoolFileWriter* file = nullptr;
        platform::Result<void> result;
        bool done = false;
    };

    std::string nextFileName();
    // Flushes the file, when given, and then the folder, together with the
    // flushes other threads ask for meanwhile; a file's failure is its own,
    // the folder's is every caller's of that flush.
    platform::Result<void> flushTogether(platform::SpoolFileWriter* file);
    void flushGroup(const std::vector<Flush*>& group);
    // Makes or removes a name of the folder (`change` does it), never while
    // a group flush runs.
    template <typename Change>
    auto changeFolder(const Change& change);

    std::unique_ptr<platform::SpoolFolder> folder_;
    std::mutex mutex_;
    std::condition_variable flushed_;
    std::uint64_t lastName_ = 0;
    std::vector<Flush*> due_;  // waiting for the next group flush
    std::vector<Flush*> group_;  // in the group flush that runs
    bool flushing_ = false;
    std::size_t changing_ = 0;  // names being made or removed
};

}  // namespace lintra::job
