#include "job/jobbuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lintra::job {

JobBuffer::JobBuffer(MemoryBudget& budget, platform::SpillFiles& files) : budget_(&budget), files_(&files) {}
JobBuffer::~JobBuffer() = default;
JobBuffer::JobBuffer(JobBuffer&&) noexcept = default;
JobBuffer& JobBuffer::operator=(JobBuffer&&) noexcept = default;

bool JobBuffer::addBlock()
{
    // Not initialised: every byte is written by the receiver before it
    // counts.
    Block b;
    if (blocks_.empty()) {
        // Every connection has one, whatever the budget says.
        b.heap = std::make_unique_for_overwrite<std::byte[]>(kFirstBlockSize);
        firstCharge_ = BudgetCharge(*budget_, kFirstBlockSize);
        b.data = b.heap.get();
        b.capacity = kFirstBlockSize;
    } else {
        try {
            // A job past its first large block is likely to go on growing.
            if (!prefetcher_ && blocks_.size() == 2)
                prefetcher_ = BlockPrefetcher::start(kBlockSize, kBlocksAhead, budget_->pages());
            b.pages = prefetcher_ ? prefetcher_->take() : platform::PageBlock(kBlockSize, budget_->pages());
        } catch (const std::bad_alloc&) {
            return false;  // the budget is spent, or the system has no more
        }
        b.data = b.pages.data();
        b.capacity = kBlockSize;
    }
    blocks_.push_back(std::move(b));
    return true;
}

void JobBuffer::startSpill()
{
    // The blocks made ready ahead go back to the budget for other jobs.
    prefetcher_.reset();
    try {
        stage_ = platform::PageBlock(kStageSize);
        stageCharge_ = BudgetCharge(*budget_, kStageSize);
        spill_ = files_->create();
    } catch (const platform::SpillError& e) {
        throw Full(e.what());
    } catch (const std::bad_alloc&) {
        throw Full("no memory for the job");
    }
    staging_ = true;
}

std::span<std::byte> JobBuffer::tail()
{
    if (!spill_) {
        if ((blocks_.empty() || blocks_.back().used == blocks_.back().capacity) && !addBlock())
            startSpill();
        if (!spill_) {
            Block& b = blocks_.back();
            return {b.data + b.used, b.capacity - b.used};
        }
    }
    if (!staging_) {
        // Appending after a read back: the buffer is the stage again.
        staging_ = true;
        stageUsed_ = 0;
        readOffset_ = -1;
    }
    if (stageUsed_ == kStageSize)
        finish();
    staging_ = true;
    return {stage_.data() + stageUsed_, kStageSize - stageUsed_};
}

void JobBuffer::commit(std::size_t count)
{
    if (spill_) {
        if (!staging_ || count > kStageSize - stageUsed_)
            throw std::out_of_range("JobBuffer::commit beyond the tail");
        stageUsed_ += count;
    } else {
        if (blocks_.empty() || count > blocks_.back().capacity - blocks_.back().used)
            throw std::out_of_range("JobBuffer::commit beyond the tail block");
        blocks_.back().used += count;
        memorySize_ += static_cast<std::int64_t>(count);
    }
    size_ += static_cast<std::int64_t>(count);
}

void JobBuffer::append(std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        const std::span<std::byte> space = tail();
        const std::size_t n = std::min(space.size(), bytes.size());
        std::memcpy(space.data(), bytes.data(), n);
        commit(n);
        bytes = bytes.subspan(n);
    }
}

void JobBuffer::finish()
{
    if (!spill_ || !staging_)
        return;
    try {
        spill_->append({stage_.data(), stageUsed_});
    } catch (const platform::SpillError& e) {
        throw Full(e.what());
    }
    fileSize_ += static_cast<std::int64_t>(stageUsed_);
    if (growth_) {
        const std::lock_guard lock(growth_->mutex);
        growth_->fileSize = fileSize_;
        growth_->changed.notify_all();
    }
    stageUsed_ = 0;
    staging_ = false;
    readOffset_ = -1;
}

void JobBuffer::startGrowing()
{
    if (!spill_)
        throw std::logic_error("JobBuffer::startGrowing before the spill");
    if (!growth_) {
        growth_ = std::make_unique<Growth>();
        growth_->fileSize = fileSize_;
        // The reader follows a stage behind: it finds the bytes still in the
        // cache, and the disk only takes the writes.
        spill_->readsBehindWrites();
    }
}

void JobBuffer::endGrowing(bool held)
{
    if (!growth_)
        return;
    // Told under the lock: the reader that wakes may end the job, and the
    // stream with it, as soon as the lock is free.
    const std::lock_guard lock(growth_->mutex);
    growth_->fileSize = fileSize_;
    growth_->ended = true;
    growth_->held = held;
    growth_->changed.notify_all();
}

void JobBuffer::waitGrown() const
{
    if (!growth_)
        return;
    std::unique_lock lock(growth_->mutex);
    growth_->changed.wait(lock, [this] { return growth_->ended; });
}

std::int64_t JobBuffer::fileSizeFrom(std::uint64_t offset) const
{
    if (!growth_)
        return fileSize_;
    std::unique_lock lock(growth_->mutex);
    growth_->changed.wait(
        lock, [&] { return growth_->ended || static_cast<std::uint64_t>(growth_->fileSize) > offset; });
    if (growth_->ended && !growth_->held)
        throw Full("the job was not held");
    return growth_->fileSize;
}

void JobBuffer::seek(std::int64_t position) { position_ = std::clamp<std::int64_t>(position, 0, size_); }

std::size_t JobBuffer::readFile(std::span<std::byte> out)
{
    finish();
    const std::int64_t at = position_ - memorySize_;
    if (readOffset_ < 0 || at < readOffset_ || at >= readOffset_ + static_cast<std::int64_t>(stageUsed_)) {
        // Reads the file back in large pieces, one for many of the reader's.
        try {
            stageUsed_ = spill_->readAt(static_cast<std::uint64_t>(at), {stage_.data(), kStageSize});
        } catch (const platform::SpillError& e) {
            throw Full(e.what());
        }
        readOffset_ = at;
        if (stageUsed_ == 0)
            throw Full("the temporary file ended early");
    }
    const auto offset = static_cast<std::size_t>(at - readOffset_);
    const std::size_t n = std::min(out.size(), stageUsed_ - offset);
    std::memcpy(out.data(), stage_.data() + offset, n);
    return n;
}

std::size_t JobBuffer::read(std::span<std::byte> out)
{
    // Find the block that holds the read position; the first block is smaller
    // than the others, so the index follows from the offset past it.
    std::size_t done = 0;
    while (done < out.size() && position_ < size_) {
        std::size_t n = 0;
        if (position_ >= memorySize_) {
            n = readFile(out.subspan(done));
        } else {
            auto pos = static_cast<std::uint64_t>(position_);
            std::size_t index = 0;
            std::size_t offset = 0;
            if (pos < kFirstBlockSize) {
                offset = static_cast<std::size_t>(pos);
            } else {
                pos -= kFirstBlockSize;
                index = 1 + static_cast<std::size_t>(pos / kBlockSize);
                offset = static_cast<std::size_t>(pos % kBlockSize);
            }
            const Block& b = blocks_[index];
            n = std::min(out.size() - done, b.used - offset);
            std::memcpy(out.data() + done, b.data + offset, n);
        }
        done += n;
        position_ += static_cast<std::int64_t>(n);
    }
    return done;
}

void JobBuffer::forEachPiece(const std::function<void(std::span<const std::byte>)>& take) const
{
    visitPieces([&](std::span<const std::byte> piece) {
        take(piece);
        return true;
    });
}

bool JobBuffer::eachPiece(const PieceSink& take) { return visitPieces(take); }

bool JobBuffer::visitPieces(const PieceSink& take) const
{
    for (const Block& b : blocks_)
        if (b.used > 0 && !take({b.data, b.used}))
            return false;
    if (!spill_)
        return true;
    // The file through a buffer of its own, so the receiver's stage stays
    // untouched; the system reads the next piece while this one is taken,
    // and forgets each once it is.
    const platform::PageBlock piece(kReadBackSize);
    const BudgetCharge charge(*budget_, kReadBackSize);
    auto fileSize = static_cast<std::uint64_t>(fileSizeFrom(0));
    spill_->willRead(0, std::min<std::uint64_t>(fileSize, 2 * kReadBackSize));
    for (std::uint64_t offset = 0; offset < fileSize;) {
        std::size_t n = 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBackSize, fileSize - offset));
        try {
            n = spill_->readAt(offset, {piece.data(), want});
        } catch (const platform::SpillError& e) {
            throw Full(e.what());
        }
        if (n == 0)
            throw Full("the temporary file ended early");
        const std::uint64_t ahead = offset + n + kReadBackSize;
        if (ahead < fileSize)
            spill_->willRead(ahead, std::min<std::uint64_t>(fileSize - ahead, kReadBackSize));
        if (!take({piece.data(), n}))
            return false;
        spill_->readDone(offset, n);
        offset += n;
        // A growing file: wait for its next stage, or its end.
        if (offset == fileSize && growth_)
            fileSize = static_cast<std::uint64_t>(fileSizeFrom(offset));
    }
    return true;
}

}  // namespace lintra::job
