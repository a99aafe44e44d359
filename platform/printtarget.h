// Printing without a spooler: the job's bytes straight to a network printer's
// raw port, into a new file of a folder, or to a device. Each target is a
// RawDocument (platform/spooler.h): write hands it bytes, finish completes it
// (the connection closed, the file renamed into place, the device written),
// and one destroyed unfinished leaves nothing behind (no file in the folder,
// the connection closed).
//
// Errors whose cause may pass (the printer refusing or not answering, its
// name not resolved, a device busy or missing, a FIFO without a reader) are
// marked passing, so the job may be tried again later.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/spooler.h"

namespace lintra::platform {

// A TCP connection to host (a name, resolved now, or a numeric IPv4 or IPv6
// address) on port; each address the name gives is tried in turn.
Result<std::unique_ptr<RawDocument>> connectSocketTarget(const std::string& host, std::uint16_t port);

// What a file: path names.
enum class TargetPathKind {
    Folder,
    Device,  // a character device or a FIFO (Windows: a device path such as \\.\USB001 or LPT1:)
    RegularFile,
    Other,  // a block device, a socket, ...
};

// The kind of the path, following symbolic links; an error when there is
// nothing there or it cannot be looked at.
Result<TargetPathKind> targetPathKind(const std::string& path);

// The name a folder document takes when it is whole, asked once per try: a
// name that is taken already is never overwritten, the next is asked for.
using FolderFileName = std::function<std::string()>;

// A folder that jobs become new files in, kept open from one job to the
// next. Each job's bytes go to a file nobody sees under a final name (Linux:
// an unnamed file where the file system has them, else a temporary one whose
// name starts with '.' and ends with ".tmp"), which finish flushes to the
// disk and names with a name from nameFor that no file has yet, the names of
// files finished together flushed with one flush of the folder. The files are
// made in the folder itself, never through a symbolic link in it; the folder
// first opened stays the one written while the path names it, and a new
// folder made at the path is taken, but a symbolic link put in its place is
// not followed (each job fails and says so).
class FolderTarget {
public:
    virtual ~FolderTarget() = default;
    virtual Result<std::unique_ptr<RawDocument>> createFile(FolderFileName nameFor) = 0;
};

// The folder at path; it is opened by the first job.
std::unique_ptr<FolderTarget> folderTarget(const std::string& path);

// The device (or FIFO) opened for writing; the bytes go to it as they come.
Result<std::unique_ptr<RawDocument>> openDeviceTarget(const std::string& path);

// The paths (folders and devices) the installed service was allowed to
// write when it was installed: Linux: the unit's environment, Windows: the
// service's registry key. Nothing when none were recorded.
std::vector<std::string> installedTargetPaths(const std::string& serviceName);

}  // namespace lintra::platform
