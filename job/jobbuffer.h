// The stream that holds one received job: a list of large fixed blocks in
// memory that the receiver fills in place (no copies as it grows), and,
// once the process's memory budget has no room for another block, an
// unlinked temporary file that the rest of the job goes on in. The first
// block is small and comes from the heap, so small jobs stay cheap; the
// others are whole pages from the system, counted against the budget. From
// the second large block on, a prefetcher makes the next blocks ready on
// another thread, so that the system's work for fresh pages does not hold up
// the receiver.
//
// Blocks come from the budget's pool, so a job after a large one reuses its
// pages. The spooler is handed views of the blocks (eachPiece), no copy.
//
// Beyond memory the receiver fills a staging buffer that is appended to the
// file whenever it is full, in whole pages; read() reads the file back
// through the same buffer, eachPiece through one of its own, in order and
// telling the system so (it reads ahead, and drops what was read). The file
// goes with the stream.
//
// A spilled job may be spooled while it still arrives: once growing, one
// reader's eachPiece runs beside the receiver and hands the file's bytes as
// each stage reaches the file, waiting for more until the receiver ends it.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <vector>

#include "job/blockprefetcher.h"
#include "job/bytestream.h"
#include "job/memorybudget.h"
#include "platform/memory.h"
#include "platform/spillfile.h"

namespace lintra::job {

class JobBuffer final : public ByteStream {
public:
    static constexpr std::size_t kFirstBlockSize = 64 * 1024;
    static constexpr std::size_t kBlockSize = MemoryBudget::kPooledBlockSize;
    static constexpr std::size_t kBlocksAhead = 4;
    // The file's writes and eachPiece's reads of it: large, in whole pages,
    // and a multiple of the spooler's pieces, so that every piece handed on
    // is whole.
    static constexpr std::size_t kStageSize = 1024 * 1024;
    static constexpr std::size_t kReadBackSize = 1024 * 1024;

    // The job cannot be held: the budget is spent and the temporary file
    // cannot be created or written (the disk is full, ...).
    class Full : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    explicit JobBuffer(MemoryBudget& budget = MemoryBudget::process(),
                       platform::SpillFiles& files = platform::systemSpillFiles());
    ~JobBuffer() override;
    JobBuffer(JobBuffer&&) noexcept;
    JobBuffer& operator=(JobBuffer&&) noexcept;

    // The free space at the end of the stream, a new block when the last one is
    // full; bytes stored there count once they are committed. Raises Full.
    std::span<std::byte> tail();
    void commit(std::size_t count);
    // Appends a copy of the bytes (convenience for small writes). Raises Full.
    void append(std::span<const std::byte> bytes);
    // Writes what is staged to the file, so that every byte is held; raises
    // Full. (read() does it too when needed.)
    void finish();

    // From here on (once spilled: the blocks in memory no longer change)
    // eachPiece and forEachPiece may run on another thread while the
    // receiver appends: they hand what reached the file and wait for more
    // until endGrowing. Raises std::logic_error before the spill.
    void startGrowing();
    // The receiver is done, after its last finish(): held, the readers end
    // at the last byte; otherwise they raise Full (the job is not kept).
    void endGrowing(bool held);
    // Waits for endGrowing (at once when the stream is not growing).
    void waitGrown() const;
    bool growing() const noexcept { return growth_ != nullptr; }

    // Whether part of the job is in the temporary file.
    bool spilled() const noexcept { return spill_ != nullptr; }
    // The bytes held in memory blocks (the rest is in the file).
    std::int64_t memorySize() const noexcept { return memorySize_; }

    std::int64_t size() const override { return size_; }
    std::int64_t position() const override { return position_; }
    void seek(std::int64_t position) override;
    // Raises Full when the file cannot be read back.
    std::size_t read(std::span<std::byte> out) override;

    // Hands every byte, in order, to take, in pieces; leaves the read
    // position alone and may run on another thread while read() does, once
    // finish() has run. Raises Full when the file cannot be read back.
    void forEachPiece(const std::function<void(std::span<const std::byte>)>& take) const;
    // The same, until take returns false: the blocks in memory as they are
    // (the first block's bytes, then each large block's), the file in pieces
    // of kReadBackSize.
    bool eachPiece(const PieceSink& take) override;

private:
    struct Block {
        std::unique_ptr<std::byte[]> heap;  // the first block
        platform::PageBlock pages;  // every other one
        std::byte* data = nullptr;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    bool addBlock();
    void startSpill();
    std::size_t readFile(std::span<std::byte> out);
    bool visitPieces(const PieceSink& take) const;

    MemoryBudget* budget_;
    platform::SpillFiles* files_;
    std::vector<Block> blocks_;
    BudgetCharge firstCharge_;
    std::unique_ptr<BlockPrefetcher> prefetcher_;
    std::int64_t size_ = 0;
    std::int64_t memorySize_ = 0;
    std::int64_t position_ = 0;

    // Beyond memory: the file, and the buffer that stages writes to it and
    // later holds the piece of it last read (from fileOffset_, stageUsed_
    // bytes).
    std::unique_ptr<platform::SpillFile> spill_;
    platform::PageBlock stage_;  // whole pages: the file may take it straight
    BudgetCharge stageCharge_;
    std::size_t stageUsed_ = 0;
    bool staging_ = false;  // the buffer holds bytes not yet in the file
    std::int64_t fileSize_ = 0;  // bytes in the file
    std::int64_t readOffset_ = -1;  // file offset of the buffer's bytes when read back

    // A growing stream's bytes in the file as its readers may see them.
    struct Growth {
        std::mutex mutex;
        std::condition_variable changed;
        std::int64_t fileSize = 0;
        bool ended = false;
        bool held = true;
    };
    // The file's size once a reader may read it: now, or when it has grown
    // past offset or stopped growing. Raises Full for a job not held.
    std::int64_t fileSizeFrom(std::uint64_t offset) const;
    std::unique_ptr<Growth> growth_;
};

}  // namespace lintra::job
