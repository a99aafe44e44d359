#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "job/jobbuffer.h"
#include "job/spoolwriter.h"
#include "tests/support/tempfolder.h"

using lintra::job::JobBuffer;

TEST(JobBuffer, KeepsBytesInOrderAcrossBlocks)
{
    // Spans the small first block and large ones, those made ready ahead
    // among them, filled through tail() in uneven receives as the handler
    // does.
    const std::size_t total =
        JobBuffer::kFirstBlockSize + (JobBuffer::kBlocksAhead + 3) * JobBuffer::kBlockSize + 123;
    JobBuffer b;
    std::size_t filled = 0;
    while (filled < total) {
        auto space = b.tail();
        const std::size_t n = std::min({space.size(), total - filled, std::size_t{70001}});
        for (std::size_t i = 0; i < n; ++i)
            space[i] = static_cast<std::byte>((filled + i) % 251);
        b.commit(n);
        filled += n;
    }
    ASSERT_EQ(b.size(), static_cast<std::int64_t>(total));

    b.seek(0);
    std::vector<std::byte> piece(16384);
    std::size_t offset = 0;
    while (const std::size_t n = b.read(piece)) {
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(piece[i], static_cast<std::byte>((offset + i) % 251)) << offset + i;
        offset += n;
    }
    EXPECT_EQ(offset, total);
    EXPECT_EQ(b.position(), b.size());
}

TEST(JobBuffer, SeekIsClampedToTheStream)
{
    JobBuffer b;
    const std::byte three[3] = {std::byte{1}, std::byte{2}, std::byte{3}};
    b.append(three);
    b.seek(2);
    std::byte out[4];
    EXPECT_EQ(b.read(out), 1u);
    EXPECT_EQ(out[0], std::byte{3});
    b.seek(99);
    EXPECT_EQ(b.position(), 3);
    EXPECT_THROW(b.commit(JobBuffer::kFirstBlockSize), std::out_of_range);
}

namespace {

using lintra::job::MemoryBudget;
namespace fs = std::filesystem;

std::byte patternAt(std::size_t offset)
{
    return static_cast<std::byte>((offset * 31 + offset / 4099) % 251);
}

// Fills the buffer through tail() in uneven receives, as the handler does,
// up to total bytes from the filled ones on.
void fill(JobBuffer& b, std::size_t total, std::size_t filled = 0)
{
    while (filled < total) {
        auto space = b.tail();
        const std::size_t n = std::min({space.size(), total - filled, std::size_t{70001}});
        for (std::size_t i = 0; i < n; ++i)
            space[i] = patternAt(filled + i);
        b.commit(n);
        filled += n;
    }
}

// Reads from the position to the end in the spool writer's pieces; the
// number of bytes that were not what was written there.
std::size_t readAndCount(JobBuffer& b)
{
    std::vector<std::byte> piece(16384);
    std::size_t offset = static_cast<std::size_t>(b.position());
    std::size_t wrong = 0;
    while (const std::size_t n = b.read(piece)) {
        for (std::size_t i = 0; i < n; ++i)
            wrong += piece[i] != patternAt(offset + i);
        offset += n;
    }
    EXPECT_EQ(offset, static_cast<std::size_t>(b.size()));
    return wrong;
}

// A spooler that keeps where each piece it was handed lay and what it held.
class PieceRecorder final : public lintra::platform::Spooler {
public:
    struct Piece {
        const std::byte* data;
        std::size_t size;
    };
    std::vector<Piece> pieces;
    std::vector<std::byte> bytes;

    lintra::platform::Result<std::unique_ptr<lintra::platform::RawDocument>>
    startRawDocument(const std::string&, const std::string&) override
    {
        return std::unique_ptr<lintra::platform::RawDocument>(std::make_unique<Document>(*this));
    }
    std::vector<std::string> printerNames() override { return {}; }
    std::optional<std::string> defaultPrinter() override { return std::nullopt; }

    // Stretches of memory the pieces came in: a copy into a piece of the
    // writer's own makes one of every piece.
    std::size_t runs() const
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i)
            n += i == 0 || pieces[i - 1].data + pieces[i - 1].size != pieces[i].data;
        return n;
    }

private:
    class Document final : public lintra::platform::RawDocument {
    public:
        explicit Document(PieceRecorder& owner) : owner_(owner) {}
        lintra::platform::Result<void> write(std::span<const std::byte> piece) override
        {
            owner_.pieces.push_back({piece.data(), piece.size()});
            owner_.bytes.insert(owner_.bytes.end(), piece.begin(), piece.end());
            return {};
        }
        lintra::platform::Result<void> finish() override { return {}; }

    private:
        PieceRecorder& owner_;
    };
};

std::size_t piecesOf(std::int64_t bytes, std::size_t piece)
{
    return static_cast<std::size_t>((bytes + static_cast<std::int64_t>(piece) - 1) /
                                    static_cast<std::int64_t>(piece));
}

bool folderIsEmpty(const fs::path& folder)
{
    return fs::directory_iterator(folder) == fs::directory_iterator();
}

constexpr std::size_t kMiB = 1024 * 1024;

// The system's pages as a job meets them when the system runs short while
// the prefetcher is at work: the receiver's second block of its own is
// refused (once the prefetcher has taken a block for itself), and the
// prefetcher's block becomes ready only after that refusal, so the job goes
// on in its file while a block it made ready ahead is there.
class ShortOfPagesAtTheReceiver final : public lintra::platform::PageMemory {
public:
    std::byte* allocate(std::size_t size) override
    {
        std::unique_lock lock(mutex_);
        if (std::this_thread::get_id() == receiver_) {
            if (receiverBlocks_++ == 1) {
                changed_.wait_for(lock, std::chrono::seconds(10), [this] { return helperBlocks_ > 0; });
                refused_ = true;
                changed_.notify_all();
                throw std::bad_alloc();
            }
        } else {
            ++helperBlocks_;
            changed_.notify_all();
        }
        lock.unlock();
        return lintra::platform::systemPageMemory().allocate(size);
    }
    void release(std::byte* block, std::size_t size) noexcept override
    {
        lintra::platform::systemPageMemory().release(block, size);
    }
    bool canPrefault() const noexcept override { return true; }
    void prefault(std::byte*, std::size_t) noexcept override
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return refused_; });
    }

private:
    const std::thread::id receiver_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    int receiverBlocks_ = 0;
    int helperBlocks_ = 0;
    bool refused_ = false;
};

}  // namespace

TEST(JobBufferBudget, HoldsMemoryUpToTheBudgetAndTheRestInAFileThatGoesWithIt)
{
    struct Case {
        const char* name;
        std::uint64_t budget;
        std::size_t size;
        bool spilled;
    };
    const Case cases[] = {
        {"below the budget", 16 * kMiB, 5 * kMiB + 17, false},
        {"far above the budget", 4 * kMiB + JobBuffer::kFirstBlockSize, 40 * kMiB + 123, true},
        {"no budget: all past the first block in the file", 0, 3 * kMiB, true},
        {"just the first block", 0, JobBuffer::kFirstBlockSize, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lintra::testing::TempFolder folder;
        const auto files = lintra::platform::spillFilesIn(folder.pathText(folder.path()));
        MemoryBudget budget(c.budget);
        {
            JobBuffer b(budget, *files);
            fill(b, c.size);
            b.finish();
            EXPECT_EQ(b.spilled(), c.spilled);
            EXPECT_EQ(b.size(), static_cast<std::int64_t>(c.size));
            // What is in memory counts against the budget; the first block
            // is had whatever the budget says.
            EXPECT_LE(static_cast<std::uint64_t>(b.memorySize()),
                      std::max<std::uint64_t>(c.budget, JobBuffer::kFirstBlockSize));
            EXPECT_GE(budget.used(), static_cast<std::uint64_t>(b.memorySize()));

            b.seek(0);
            EXPECT_EQ(readAndCount(b), 0u);
            // Back and forth across the border of memory and file.
            for (const std::int64_t at :
                 {b.size() - 5, b.memorySize() + 1, b.memorySize() - 1, std::int64_t{3}}) {
                b.seek(at);
                EXPECT_EQ(readAndCount(b), 0u) << at;
            }

            // The spooler gets the same bytes as views of the job's blocks
            // and of the file's read-back buffer, in whole 16 KiB pieces but
            // the last: a stretch of memory for each block and each read.
            PieceRecorder spooler;
            ASSERT_TRUE(lintra::job::spoolJobDocument("P", b, "RAW Network Print", {}, spooler));
            ASSERT_EQ(spooler.bytes.size(), c.size);
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < c.size; ++i)
                wrong += spooler.bytes[i] != patternAt(i);
            EXPECT_EQ(wrong, 0u);
            for (std::size_t i = 0; i + 1 < spooler.pieces.size(); ++i)
                ASSERT_EQ(spooler.pieces[i].size, lintra::job::kSpoolPieceSize) << i;
            const std::int64_t inBlocks =
                b.memorySize() - static_cast<std::int64_t>(JobBuffer::kFirstBlockSize);
            EXPECT_LE(spooler.runs(),
                      1 + piecesOf(std::max<std::int64_t>(inBlocks, 0), JobBuffer::kBlockSize) +
                          piecesOf(b.size() - b.memorySize(), JobBuffer::kReadBackSize));
        }
        EXPECT_EQ(budget.used(), 0u);
        EXPECT_TRUE(folderIsEmpty(folder.path()));
    }
}

TEST(JobBufferBudget, JobsShareOneBudget)
{
    lintra::testing::TempFolder folder;
    const auto files = lintra::platform::spillFilesIn(folder.pathText(folder.path()));
    MemoryBudget budget(JobBuffer::kFirstBlockSize * 2 + 4 * JobBuffer::kBlockSize);

    auto first = std::make_unique<JobBuffer>(budget, *files);
    fill(*first, 20 * kMiB);
    EXPECT_TRUE(first->spilled());
    // The first job took the room: the next goes to its file right after its
    // own first block.
    JobBuffer second(budget, *files);
    fill(second, 3 * kMiB);
    EXPECT_TRUE(second.spilled());
    EXPECT_EQ(second.memorySize(), static_cast<std::int64_t>(JobBuffer::kFirstBlockSize));
    EXPECT_LE(budget.used(), budget.limit() + 2 * JobBuffer::kStageSize + JobBuffer::kFirstBlockSize);

    // Once it has gone, a job of the same size is held in memory again.
    first.reset();
    JobBuffer third(budget, *files);
    fill(third, 3 * kMiB);
    EXPECT_FALSE(third.spilled());
    second.seek(0);
    EXPECT_EQ(readAndCount(second), 0u);
}

TEST(JobBufferBudget, AJobThatGoesOnInItsFileGivesTheBlocksMadeReadyAheadBackToTheBudget)
{
    lintra::testing::TempFolder folder;
    const auto files = lintra::platform::spillFilesIn(folder.pathText(folder.path()));
    ShortOfPagesAtTheReceiver pages;
    MemoryBudget budget(64 * kMiB, pages);
    JobBuffer b(budget, *files);
    fill(b, 12 * kMiB);
    b.finish();
    ASSERT_TRUE(b.spilled());
    EXPECT_EQ(b.memorySize(), static_cast<std::int64_t>(JobBuffer::kFirstBlockSize + JobBuffer::kBlockSize));
    // What the job holds and nothing more: its blocks and its staging buffer.
    EXPECT_EQ(budget.used(), static_cast<std::uint64_t>(b.memorySize()) + JobBuffer::kStageSize);
    b.seek(0);
    EXPECT_EQ(readAndCount(b), 0u);
}

TEST(JobBufferBudget, AJobThatCannotBeHeldRaisesFull)
{
    lintra::testing::TempFolder folder;
    const auto files = lintra::platform::spillFilesIn(folder.pathText(folder.path() / "missing"));
    MemoryBudget budget(2 * JobBuffer::kBlockSize);
    JobBuffer b(budget, *files);
    EXPECT_THROW(fill(b, 5 * kMiB), JobBuffer::Full);
    EXPECT_FALSE(b.spilled());
}

// A spilled job read while it still grows: the reader on another thread
// gets every byte in order as the stages reach the file, and stops at the
// end the receiver gives, or raises Full for a job that was not held.
TEST(JobBufferBudget, AGrowingJobIsReadAsItsFileGrowsUpToItsEnd)
{
    constexpr std::size_t kBefore = 6 * kMiB;  // spilled by then
    constexpr std::size_t kTotal = 11 * kMiB + 5;
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "not held");
        lintra::testing::TempFolder folder;
        const auto files = lintra::platform::spillFilesIn(folder.pathText(folder.path()));
        MemoryBudget budget(2 * JobBuffer::kBlockSize);
        JobBuffer b(budget, *files);
        fill(b, kBefore);
        ASSERT_TRUE(b.spilled());
        EXPECT_THROW(JobBuffer(budget, *files).startGrowing(), std::logic_error);  // not spilled
        b.startGrowing();

        std::mutex mutex;
        std::condition_variable seen;
        std::size_t read = 0;
        std::size_t wrong = 0;
        bool raised = false;
        std::thread reader([&] {
            try {
                b.forEachPiece([&](std::span<const std::byte> piece) {
                    const std::lock_guard lock(mutex);
                    for (std::size_t i = 0; i < piece.size(); ++i)
                        wrong += piece[i] != patternAt(read + i);
                    read += piece.size();
                    seen.notify_all();
                });
            } catch (const JobBuffer::Full&) {
                raised = true;
            }
        });
        {
            // What reached the file is read before the job goes on.
            std::unique_lock lock(mutex);
            EXPECT_TRUE(seen.wait_for(lock, std::chrono::seconds(30),
                                      [&] { return read >= kBefore - JobBuffer::kStageSize; }));
        }
        fill(b, kTotal, kBefore);  // the rest, as the receiver takes it
        b.finish();
        b.endGrowing(held);
        reader.join();
        b.waitGrown();
        EXPECT_EQ(raised, !held);
        EXPECT_EQ(wrong, 0u);
        if (held) {
            EXPECT_EQ(read, kTotal);
        }
    }
}
