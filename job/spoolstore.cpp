#include "job/spoolstore.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <new>

namespace lintra::job {

namespace {

constexpr std::string_view kMagic = "lintra-job 1\n";
constexpr std::string_view kSuffix = ".job";
constexpr std::size_t kHeaderLimit = 64 * 1024;
// The largest file a group flush flushes; a larger one flushes itself.
constexpr std::uint64_t kGroupedFileBytes = 1024 * 1024;

// A job's bytes read back from its file.
class SpooledBytes final : public ByteStream {
public:
    SpooledBytes(std::unique_ptr<platform::SpoolFileReader> file, std::uint64_t offset, std::int64_t size)
        : file_(std::move(file)), offset_(offset), size_(size)
    {}

    std::int64_t size() const override { return size_; }
    std::int64_t position() const override { return position_; }
    void seek(std::int64_t position) override { position_ = std::clamp<std::int64_t>(position, 0, size_); }

    std::size_t read(std::span<std::byte> out) override
    {
        const auto left = static_cast<std::uint64_t>(size_ - position_);
        out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left)));
        if (out.empty())
            return 0;
        auto got = file_->readAt(offset_ + static_cast<std::uint64_t>(position_), out);
        if (!got)
            throw SpoolStore::ReadError(got.error().text);
        if (got.value() != out.size())
            throw SpoolStore::ReadError("the job's file ended early");
        position_ += static_cast<std::int64_t>(got.value());
        return got.value();
    }

private:
    std::unique_ptr<platform::SpoolFileReader> file_;
    std::uint64_t offset_;
    std::int64_t size_;
    std::int64_t position_ = 0;
};

bool parseNumber(std::string_view text, std::int64_t& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

SpoolStore::SpoolStore(std::unique_ptr<platform::SpoolFolder> folder) : folder_(std::move(folder)) {}

std::string SpoolStore::nextFileName()
{
    // Nanoseconds since 1970, never the same twice in a run: names sort in
    // the order of arrival, also across restarts.
    const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
    std::uint64_t name = 0;
    {
        const std::lock_guard lock(mutex_);
        name = lastName_ = std::max(now, lastName_ + 1);
    }
    char digits[24];
    std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(name));
    return std::string(digits) + std::string(kSuffix);
}

std::string SpoolStore::headerText(const SpooledJob& job)
{
    std::string text(kMagic);
    text += "printer=" + job.job.printer + "\n";
    text += "client=" + job.job.clientAddress + "\n";
    text += "port=" + std::to_string(job.job.port) + "\n";
    text += "bytes=" + std::to_string(job.job.byteCount) + "\n";
    text += "arrived=" + std::to_string(job.arrivedAt) + "\n";
    text += std::string("cut=") + (job.cut ? "1" : "0") + "\n";
    text += "\n";
    return text;
}

bool SpoolStore::parseHeader(std::string_view text, SpooledJob& job)
{
    if (!text.starts_with(kMagic))
        return false;
    std::size_t at = kMagic.size();
    bool havePrinter = false, haveBytes = false;
    for (;;) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            return false;
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            break;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return false;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (key == "printer") {
            job.job.printer = value;
            havePrinter = true;
        } else if (key == "client") {
            job.job.clientAddress = value;
        } else if (key == "port") {
            std::int64_t port = 0;
            if (parseNumber(value, port) && port > 0 && port <= 65535)
                job.job.port = static_cast<std::uint16_t>(port);
        } else if (key == "bytes") {
            haveBytes = parseNumber(value, job.job.byteCount) && job.job.byteCount >= 0;
        } else if (key == "arrived") {
            if (!parseNumber(value, job.arrivedAt))
                return false;
        } else if (key == "cut") {
            job.cut = value == "1";
        }
    }
    job.dataOffset = at;
    return havePrinter && haveBytes;
}

template <typename Change>
auto SpoolStore::changeFolder(const Change& change)
{
    {
        std::unique_lock lock(mutex_);
        flushed_.wait(lock, [&] { return !flushing_; });
        ++changing_;
    }
    struct Done {
        SpoolStore& store;
        ~Done()
        {
            const std::lock_guard lock(store.mutex_);
            if (--store.changing_ == 0 && store.flushing_)
                store.flushed_.notify_all();
        }
    } done{*this};
    return change();
}

platform::Result<SpooledJob> SpoolStore::save(const PrintJob& job, std::int64_t arrivedAt, bool cut,
                                              const ByteSource& bytes)
{
    SpooledJob spooled{nextFileName(), job, arrivedAt, cut, 0};
    const std::string header = headerText(spooled);
    spooled.dataOffset = header.size();

    auto created = changeFolder([&] { return folder_->createFile(spooled.fileName); });
    if (!created)
        return created.error();
    std::unique_ptr<platform::SpoolFileWriter> file = std::move(created).value();
    // A failure on the way removes the file again: no half job is left.
    // It is closed first (Windows removes no file that is open).
    auto fail = [&](const platform::SystemError& error) -> platform::Result<SpooledJob> {
        file.reset();
        (void)folder_->removeFile(spooled.fileName);
        return error;
    };
    auto written = file->append(std::as_bytes(std::span(header)));
    std::uint64_t size = header.size();
    try {
        bytes([&](std::span<const std::byte> piece) {
            if (written)
                written = file->append(piece);
            size += piece.size();
        });
    } catch (...) {
        file.reset();
        (void)folder_->removeFile(spooled.fileName);
        throw;
    }
    if (!written)
        return fail(written.error());
    // A large file's flush takes long: it runs here, beside the others,
    // rather than in a group whose small jobs would wait for it.
    platform::SpoolFileWriter* grouped = file.get();
    if (size > kGroupedFileBytes) {
        if (auto flushed = file->flush(); !flushed)
            return fail(flushed.error());
        grouped = nullptr;
    } else {
        file->startFlush();
    }
    if (auto flushed = flushTogether(grouped); !flushed)
        return fail(flushed.error());
    return spooled;
}

platform::Result<void> SpoolStore::flushTogether(platform::SpoolFileWriter* file)
{
    // Whoever finds no group flush running flushes everything asked for so
    // far, its own included; the others wait for the flush that covers them
    // (a request made while a flush runs goes into the next one).
    Flush mine{file, {}, false};
    std::unique_lock lock(mutex_);
    try {
        due_.push_back(&mine);
    } catch (const std::bad_alloc&) {
        return platform::SystemError{0, "no memory left for the flush"};
    }
    while (!mine.done) {
        if (flushing_) {
            flushed_.wait(lock);
            continue;
        }
        // New names wait until the group is on the disk, and the group waits
        // for the names being made: the folder then changes no more while
        // it is flushed, and one write of it serves every file of the group.
        flushing_ = true;
        flushed_.wait(lock, [&] { return changing_ == 0; });
        group_.swap(due_);
        lock.unlock();
        flushGroup(group_);
        lock.lock();
        for (Flush* flush : group_)
            flush->done = true;
        group_.clear();
        flushing_ = false;
        flushed_.notify_all();
    }
    return std::move(mine.result);
}

void SpoolStore::flushGroup(const std::vector<Flush*>& group)
{
    // Every file's writing was started when it was written: these flushes
    // mostly wait for bytes already on their way.
    for (Flush* flush : group) {
        if (flush->file != nullptr)
            flush->result = flush->file->flush();
    }
    // The folder's names last, once the files they name are on the disk.
    const platform::Result<void> folder = folder_->flush();
    if (!folder) {
        for (Flush* flush : group) {
            if (flush->result)
                flush->result = folder.error();
        }
    }
}

platform::Result<std::vector<SpooledJob>> SpoolStore::waitingJobs()
{
    auto names = folder_->fileNames();
    if (!names)
        return names.error();
    std::vector<std::string> files = std::move(names).value();
    std::erase_if(files, [](const std::string& n) {
        return !n.ends_with(kSuffix) || n.size() != 20 + kSuffix.size() ||
            !std::all_of(n.begin(), n.end() - kSuffix.size(), [](char c) { return c >= '0' && c <= '9'; });
    });
    std::sort(files.begin(), files.end());
    std::vector<SpooledJob> jobs;
    std::string header(kHeaderLimit, '\0');
    for (const std::string& name : files) {
        auto opened = folder_->openFile(name);
        if (!opened)
            continue;
        const auto& file = opened.value();
        auto got = file->readAt(0, std::as_writable_bytes(std::span(header)));
        SpooledJob job;
        job.fileName = name;
        const bool whole = got && parseHeader(std::string_view(header.data(), got.value()), job) &&
            file->size() == job.dataOffset + static_cast<std::uint64_t>(job.job.byteCount);
        if (!whole) {
            // Its client never saw a clean close: the job was not safe yet.
            (void)folder_->removeFile(name);
            continue;
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

platform::Result<std::unique_ptr<ByteStream>> SpoolStore::openBytes(const SpooledJob& job)
{
    auto opened = folder_->openFile(job.fileName);
    if (!opened)
        return opened.error();
    return std::unique_ptr<ByteStream>(
        std::make_unique<SpooledBytes>(std::move(opened).value(), job.dataOffset, job.job.byteCount));
}

platform::Result<void> SpoolStore::remove(const SpooledJob& job)
{
    if (auto removed = changeFolder([&] { return folder_->removeFile(job.fileName); }); !removed)
        return removed;
    return flushTogether(nullptr);
}

}  // namespace lintra::job
