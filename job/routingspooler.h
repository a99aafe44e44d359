// The one spooler of the job path: a printer name that names a target of its
// own goes straight there, anything else to the system's spooler.
//   socket://HOST[:PORT]  one TCP connection per job (IPv6 in brackets, the
//                         name resolved at each job, port 9100 when absent)
//   file:PATH             a folder: each job a new file in it, named
//                         <yyyymmdd-hhmmss>-<job number>-<client>.prn; a
//                         character device or FIFO: the bytes written to it
// With a copy folder, every job printed is also kept there, named as a
// folder target names it (a tee: the copy appears once the print is done);
// a PortSpooler gives one port's jobs a copy folder of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/printtarget.h"
#include "platform/spooler.h"

namespace lintra::job {

inline constexpr std::uint16_t kDefaultSocketPort = 9100;

// Why a target was not written (the path fills in %s).
inline constexpr const char* kRegularFileText = "%s is a file, not a folder, a character device or a FIFO";
inline constexpr const char* kNoTargetKindText = "%s is not a folder, a character device or a FIFO";
inline constexpr const char* kNotInstalledText =
    "%s was not named in lintra.ini when the service was installed: install the service again "
    "(lintrahost /install) to let it write there";
inline constexpr const char* kBadSocketText = "%s is not socket://HOST[:PORT] (an IPv6 address in brackets)";
inline constexpr const char* kEmptyFileText = "%s names no path (file:PATH)";

// A printer name read as a target.
struct TargetName {
    enum class Form { Socket, File };
    Form form = Form::Socket;
    std::string host;  // Socket: a name or address, without brackets
    std::uint16_t port = kDefaultSocketPort;
    std::string path;  // File
};

// The target a printer name names; nothing for a spooler's printer. A name
// that starts like a target but is malformed ("socket://" without a host, a
// bad port) is still a target: the error says what is wrong.
std::optional<platform::Result<TargetName>> parseTargetName(const std::string& printer);

// True when the name starts as a target (socket:// or file:).
bool isTargetName(const std::string& printer);

// The name a folder target gives a job: <yyyymmdd-hhmmss>-<number>-<client>.prn,
// the client's ':' written '_' (a character Windows keeps out of file names).
std::string folderFileName(const platform::LocalDateTime& t, std::uint64_t number, const std::string& client);

// Whether the printer's jobs are handed over one at a time, in the order they
// came: true for all but a folder target, whose files carry the job numbers
// in their names in the order the jobs came, so its jobs are written side by
// side. A path that is not there (yet) keeps the order too: its jobs wait in
// the order they came. Never looks at the file system (it is asked on the
// listener's I/O threads): a path counts as a folder once the last job
// written to it found one, so a target's first job goes one at a time.
bool handsOverOneAtATime(const std::string& printer);

class RoutingSpooler final : public platform::Spooler {
public:
    explicit RoutingSpooler(platform::Spooler& system, platform::Clock& clock = platform::systemClock());

    // Where every printed job is also kept (empty: nowhere). Set while no job
    // runs; the jobs only read it.
    void setCopyFolder(std::string folder) { copyFolder_ = std::move(folder); }
    // The only paths file: targets and the copy folder may name (the service:
    // those its installation allowed); nothing: any path.
    void restrictPaths(std::optional<std::vector<std::string>> allowed)
    {
        allowedPaths_ = std::move(allowed);
    }

    platform::Result<std::unique_ptr<platform::RawDocument>>
    startRawDocument(const std::string& printer, const std::string& docName) override;
    platform::Result<std::unique_ptr<platform::RawDocument>>
    startJobDocument(const std::string& printer, const std::string& docName,
                     const platform::JobOrigin& origin) override;
    std::vector<std::string> printerNames() override { return system_.printerNames(); }
    std::optional<std::string> defaultPrinter() override { return system_.defaultPrinter(); }
    // A target is described as it is written.
    std::optional<std::string> printerMakeAndModel(const std::string& name) override;

    // A job's document with the given copy folder instead of the one set
    // (empty: no copy).
    platform::Result<std::unique_ptr<platform::RawDocument>>
    startCopiedDocument(const std::string& printer, const std::string& docName,
                        const platform::JobOrigin& origin, const std::string& copyFolder);

private:
    platform::Result<std::unique_ptr<platform::RawDocument>>
    openTarget(const std::string& printer, const std::string& docName, const platform::JobOrigin& origin);
    platform::Result<std::unique_ptr<platform::RawDocument>>
    openFileTarget(const std::string& path, const platform::JobOrigin& origin);
    // numberAtStart: the job number is taken as the file is made, else once it is whole.
    platform::Result<std::unique_ptr<platform::RawDocument>>
    openFolder(const std::string& folder, const platform::JobOrigin& origin, bool numberAtStart);
    std::optional<platform::SystemError> refusedPath(const std::string& path) const;
    platform::FolderTarget& folderTarget(const std::string& folder);

    platform::Spooler& system_;
    platform::Clock& clock_;
    std::string copyFolder_;
    std::optional<std::vector<std::string>> allowedPaths_;
    std::atomic<std::uint64_t> jobNumber_{0};
    std::mutex foldersMutex_;
    // Every folder written so far, kept open between its jobs.
    std::map<std::string, std::unique_ptr<platform::FolderTarget>> folders_;
};

// The routing spooler as the jobs of one port see it: the same targets,
// printers and allowed paths, every printed job kept in the port's own copy
// folder (empty: none).
class PortSpooler final : public platform::SpoolerInFront {
public:
    PortSpooler(RoutingSpooler& routing, std::string copyFolder)
        : SpoolerInFront(routing), routing_(routing), copyFolder_(std::move(copyFolder))
    {}

    platform::Result<std::unique_ptr<platform::RawDocument>>
    startJobDocument(const std::string& printer, const std::string& docName,
                     const platform::JobOrigin& origin) override
    {
        return routing_.startCopiedDocument(printer, docName, origin, copyFolder_);
    }

private:
    RoutingSpooler& routing_;
    std::string copyFolder_;
};

}  // namespace lintra::job
