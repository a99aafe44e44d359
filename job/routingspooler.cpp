#include "job/routingspooler.h"

#include <cstdio>
#include <memory>
#include <set>
#include <utility>

#include "platform/printtarget.h"

namespace lintra::job {

namespace {

constexpr std::string_view kSocketScheme = "socket://";
constexpr std::string_view kFileScheme = "file:";

std::string withText(const char* format, const std::string& text)
{
    std::string out = format;
    out.replace(out.find("%s"), 2, text);
    return out;
}

platform::SystemError targetError(const char* format, const std::string& text)
{
    return platform::SystemError{0, withText(format, text)};
}

std::optional<std::uint16_t> portNumber(std::string_view text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(std::string(text));
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

platform::Result<TargetName> parseSocket(const std::string& printer)
{
    std::string_view rest = std::string_view(printer).substr(kSocketScheme.size());
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    TargetName target;
    std::string_view portText;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return targetError(kBadSocketText, printer);
        target.host = std::string(rest.substr(1, close - 1));
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return targetError(kBadSocketText, printer);
            portText = after.substr(1);
            hasPort = true;
        }
    } else {
        const std::size_t colon = rest.find(':');
        // Two colons are an IPv6 address without its brackets.
        if (colon != std::string_view::npos && rest.find(':', colon + 1) != std::string_view::npos)
            return targetError(kBadSocketText, printer);
        target.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = rest.substr(colon + 1);
            hasPort = true;
        }
    }
    if (target.host.empty() || target.host.find_first_of("/[] ") != std::string::npos)
        return targetError(kBadSocketText, printer);
    if (hasPort) {
        const auto port = portNumber(portText);
        if (!port)
            return targetError(kBadSocketText, printer);
        target.port = *port;
    }
    return target;
}

// A path as compared with the allowed ones: without separators at its end.
std::string comparablePath(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

// Both documents take every byte; the copy is completed only once the print
// is, so the copy folder holds the jobs that were printed.
class TeeDocument final : public platform::RawDocument {
public:
    TeeDocument(std::unique_ptr<RawDocument> print, std::unique_ptr<RawDocument> copy)
        : print_(std::move(print)), copy_(std::move(copy))
    {}

    platform::Result<void> write(std::span<const std::byte> bytes) override
    {
        if (auto r = copy_->write(bytes); !r)
            return r;
        return print_->write(bytes);
    }

    platform::Result<void> writePieces(std::span<const std::span<const std::byte>> pieces) override
    {
        if (auto r = copy_->writePieces(pieces); !r)
            return r;
        return print_->writePieces(pieces);
    }

    platform::Result<void> finish() override
    {
        if (auto r = print_->finish(); !r)
            return r;
        return copy_->finish();
    }

private:
    std::unique_ptr<RawDocument> print_;
    std::unique_ptr<RawDocument> copy_;
};

}  // namespace

std::optional<platform::Result<TargetName>> parseTargetName(const std::string& printer)
{
    if (printer.starts_with(kSocketScheme))
        return parseSocket(printer);
    if (printer.starts_with(kFileScheme)) {
        TargetName target;
        target.form = TargetName::Form::File;
        target.path = printer.substr(kFileScheme.size());
        if (target.path.empty())
            return platform::Result<TargetName>(targetError(kEmptyFileText, printer));
        return platform::Result<TargetName>(std::move(target));
    }
    return std::nullopt;
}

namespace {

// The file: paths that the last job written to them found to be a folder.
// The listener asks on its I/O threads, where a look at the file system
// itself (a network folder that hangs) must never block; the workers that
// write the jobs tell what they found.
class SeenFolders {
public:
    bool contains(const std::string& path) const
    {
        const std::lock_guard lock(mutex_);
        return paths_.contains(path);
    }
    void tell(const std::string& path, bool folder)
    {
        const std::lock_guard lock(mutex_);
        if (folder)
            paths_.insert(path);
        else
            paths_.erase(path);
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_;  // bounded by the paths the settings name
};

SeenFolders& seenFolders()
{
    static SeenFolders folders;
    return folders;
}

}  // namespace

bool handsOverOneAtATime(const std::string& printer)
{
    if (!printer.starts_with(kFileScheme))
        return true;
    const auto target = parseTargetName(printer);
    if (!target || !*target || target->value().form != TargetName::Form::File)
        return true;
    return !seenFolders().contains(target->value().path);
}

bool isTargetName(const std::string& printer)
{
    return printer.starts_with(kSocketScheme) || printer.starts_with(kFileScheme);
}

std::string folderFileName(const platform::LocalDateTime& t, std::uint64_t number, const std::string& client)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::string name = std::string(stamp) + '-' + std::to_string(number) + '-';
    for (const char c : client)
        name += c == ':' ? '_' : c;
    return name + ".prn";
}

RoutingSpooler::RoutingSpooler(platform::Spooler& system, platform::Clock& clock)
    : system_(system), clock_(clock)
{}

platform::Result<std::unique_ptr<platform::RawDocument>>
RoutingSpooler::startRawDocument(const std::string& printer, const std::string& docName)
{
    return startJobDocument(printer, docName, {});
}

platform::Result<std::unique_ptr<platform::RawDocument>>
RoutingSpooler::startJobDocument(const std::string& printer, const std::string& docName,
                                 const platform::JobOrigin& origin)
{
    return startCopiedDocument(printer, docName, origin, copyFolder_);
}

platform::Result<std::unique_ptr<platform::RawDocument>>
RoutingSpooler::startCopiedDocument(const std::string& printer, const std::string& docName,
                                    const platform::JobOrigin& origin, const std::string& copyFolder)
{
    if (copyFolder.empty())
        return openTarget(printer, docName, origin);
    // The copy first: a job that cannot be kept is not printed either, so
    // trying it again later neither prints it twice nor loses its copy.
    // The copy takes its number once the print is done, after the print's
    // own (a folder target's number is taken as it starts).
    auto copy = openFolder(copyFolder, origin, false);
    if (!copy)
        return copy.error();
    auto print = openTarget(printer, docName, origin);
    if (!print)
        return print.error();
    return std::unique_ptr<platform::RawDocument>(
        std::make_unique<TeeDocument>(std::move(print).value(), std::move(copy).value()));
}

std::optional<std::string> RoutingSpooler::printerMakeAndModel(const std::string& name)
{
    if (isTargetName(name))
        return name;
    return system_.printerMakeAndModel(name);
}

platform::Result<std::unique_ptr<platform::RawDocument>>
RoutingSpooler::openTarget(const std::string& printer, const std::string& docName,
                           const platform::JobOrigin& origin)
{
    const auto target = parseTargetName(printer);
    if (!target)
        return system_.startJobDocument(printer, docName, origin);
    if (!*target)
        return target->error();
    const TargetName& name = target->value();
    if (name.form == TargetName::Form::Socket)
        return platform::connectSocketTarget(name.host, name.port);
    return openFileTarget(name.path, origin);
}

platform::Result<std::unique_ptr<platform::RawDocument>>
RoutingSpooler::openFileTarget(const std::string& path, const platform::JobOrigin& origin)
{
    if (auto refused = refusedPath(path))
        return *refused;
    const auto kind = platform::targetPathKind(path);
    seenFolders().tell(path, kind && kind.value() == platform::TargetPathKind::Folder);
    if (!kind)
        return kind.error();
    switch (kind.value()) {
    case platform::TargetPathKind::Folder:
        return openFolder(path, origin, true);
    case platform::TargetPathKind::Device:
        return platform::openDeviceTarget(path);
    case platform::TargetPathKind::RegularFile:
        return targetError(kRegularFileText, path);
    case platform::TargetPathKind::Other:
        break;
    }
    return targetError(kNoTargetKindText, path);
}

platform::Result<std::unique_ptr<platform::RawDocument>>
RoutingSpooler::openFolder(const std::string& folder, const platform::JobOrigin& origin, bool numberAtStart)
{
    if (auto refused = refusedPath(folder))
        return *refused;
    const platform::LocalDateTime time = clock_.now();
    const std::string client = origin.clientAddress;
    // A target's job takes its number once its file is made, so the names
    // keep the order the jobs came in while they are written side by side.
    // Each further try takes the next number, so a name that is taken
    // already (a file from an earlier run) is passed by.
    const auto number = std::make_shared<std::uint64_t>(0);
    auto created = folderTarget(folder).createFile([this, time, client, number] {
        const std::uint64_t next = *number != 0 ? std::exchange(*number, 0) : ++jobNumber_;
        return folderFileName(time, next, client);
    });
    if (created && numberAtStart)
        *number = ++jobNumber_;
    return created;
}

platform::FolderTarget& RoutingSpooler::folderTarget(const std::string& folder)
{
    const std::lock_guard lock(foldersMutex_);
    std::unique_ptr<platform::FolderTarget>& target = folders_[folder];
    if (!target)
        target = platform::folderTarget(folder);
    return *target;
}

std::optional<platform::SystemError> RoutingSpooler::refusedPath(const std::string& path) const
{
    if (!allowedPaths_)
        return std::nullopt;
    const std::string wanted = comparablePath(path);
    for (const std::string& allowed : *allowedPaths_) {
        if (comparablePath(allowed) == wanted)
            return std::nullopt;
    }
    return targetError(kNotInstalledText, path);
}

}  // namespace lintra::job
