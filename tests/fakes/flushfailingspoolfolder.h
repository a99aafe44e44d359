// A real spool folder whose flushes fail where a test says: a file's flush
// when its bytes hold a marker, the folder's on the calls a rule picks. It
// records every flush of the folder with the files flushed since the one
// before (the members of a group flush), each named by its bytes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/spoolfolder.h"

namespace lintra::testing {

class FlushFailingSpoolFolder final : public platform::SpoolFolder {
public:
    struct FolderFlush {
        std::vector<std::string> files;  // their bytes, header included
        bool failed = false;
    };

    explicit FlushFailingSpoolFolder(std::unique_ptr<platform::SpoolFolder> real) : real_(std::move(real)) {}

    // A file whose bytes hold it fails its flush (empty: none fails).
    std::string failingMarker;
    // Whether the folder's flush of that number (from 0) fails.
    std::function<bool(std::size_t)> folderFails = [](std::size_t) { return false; };
    // How long a file's flush takes at least, so that savers meet in groups.
    std::chrono::milliseconds fileFlushTime{0};

    std::vector<FolderFlush> folderFlushes() const
    {
        const std::lock_guard lock(mutex_);
        return flushes_;
    }

    const std::string& path() const override { return real_->path(); }
    platform::Result<void> create() override { return real_->create(); }
    platform::Result<std::unique_ptr<platform::SpoolFileWriter>> createFile(const std::string& name) override
    {
        auto file = real_->createFile(name);
        if (!file)
            return file.error();
        return std::unique_ptr<platform::SpoolFileWriter>(
            std::make_unique<Writer>(*this, std::move(file).value()));
    }
    platform::Result<std::unique_ptr<platform::SpoolFileReader>> openFile(const std::string& name) override
    {
        return real_->openFile(name);
    }
    platform::Result<void> removeFile(const std::string& name) override { return real_->removeFile(name); }
    platform::Result<void> flush() override
    {
        const std::lock_guard lock(mutex_);
        const bool fails = folderFails(flushes_.size());
        flushes_.push_back({std::exchange(flushedFiles_, {}), fails});
        if (fails)
            return platform::SystemError{5, "the folder could not be flushed (test)"};
        return real_->flush();
    }
    platform::Result<std::vector<std::string>> fileNames() override { return real_->fileNames(); }

private:
    class Writer final : public platform::SpoolFileWriter {
    public:
        Writer(FlushFailingSpoolFolder& folder, std::unique_ptr<platform::SpoolFileWriter> real)
            : folder_(folder), real_(std::move(real))
        {}
        platform::Result<void> append(std::span<const std::byte> bytes) override
        {
            bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return real_->append(bytes);
        }
        void startFlush() override { real_->startFlush(); }
        platform::Result<void> flush() override
        {
            std::this_thread::sleep_for(folder_.fileFlushTime);
            {
                const std::lock_guard lock(folder_.mutex_);
                folder_.flushedFiles_.push_back(bytes_);
            }
            if (!folder_.failingMarker.empty() && bytes_.find(folder_.failingMarker) != std::string::npos)
                return platform::SystemError{28, "no space left (test)"};
            return real_->flush();
        }

    private:
        FlushFailingSpoolFolder& folder_;
        std::unique_ptr<platform::SpoolFileWriter> real_;
        std::string bytes_;
    };

    std::unique_ptr<platform::SpoolFolder> real_;
    mutable std::mutex mutex_;
    std::vector<std::string> flushedFiles_;  // since the folder's last flush
    std::vector<FolderFlush> flushes_;
};

}  // namespace lintra::testing
