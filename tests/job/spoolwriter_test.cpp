#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "job/jobbuffer.h"
#include "job/spoolwriter.h"
#include "tests/fakes/fakespooler.h"
#include "tests/support/bytestreams.h"
#include "tests/support/tempfolder.h"

using lintra::job::JobBuffer;
using lintra::job::MemoryBudget;
using lintra::job::spoolJobDocument;
using lintra::testing::FailingStream;
using lintra::testing::FakeSpooler;
using lintra::testing::patternStream;
using Calls = std::vector<std::string>;

namespace {

const std::string kStart = "startRawDocument(P,RAW Network Print)";

// Byte i of a job: no two pieces of a job look alike at any distance the
// job's pieces, blocks or reads could shift them by.
std::byte patternAt(std::size_t i) { return static_cast<std::byte>((i * 31 + i / 4099) % 251); }

// A spooler that keeps where each piece it was handed lay and what it held.
class PieceRecorder final : public lintra::platform::Spooler {
public:
    struct Piece {
        const std::byte* data;
        std::size_t size;
    };
    std::vector<Piece> pieces;
    std::string bytes;

    lintra::platform::Result<std::unique_ptr<lintra::platform::RawDocument>>
    startRawDocument(const std::string&, const std::string&) override
    {
        return std::unique_ptr<lintra::platform::RawDocument>(std::make_unique<Document>(*this));
    }
    std::vector<std::string> printerNames() override { return {}; }
    std::optional<std::string> defaultPrinter() override { return std::nullopt; }

private:
    class Document final : public lintra::platform::RawDocument {
    public:
        explicit Document(PieceRecorder& owner) : owner_(owner) {}
        lintra::platform::Result<void> write(std::span<const std::byte> piece) override
        {
            owner_.pieces.push_back({piece.data(), piece.size()});
            owner_.bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return {};
        }
        lintra::platform::Result<void> finish() override { return {}; }

    private:
        PieceRecorder& owner_;
    };
};

}  // namespace

// The spooler's own call order behind these calls is the Win32 backend's
// (tests/win32/spooler_calls_win32_test.cpp).
TEST(SendRawDocument, FailureTable)
{
    struct Row {
        const char* name;
        void (*inject)(FakeSpooler&);
        Calls calls;
        bool result;
    };
    const Row rows[] = {
        {"printer not opened", [](FakeSpooler& s) { s.failOpen = true; }, {kStart}, false},
        {"write refused",
         [](FakeSpooler& s) { s.failWriteNumber = 1; },
         {kStart, "write(10)", "finish"},
         false},
        {"document not taken at its end",
         [](FakeSpooler& s) { s.failFinish = true; },
         {kStart, "write(10)", "finish"},
         false},
        {"all taken", [](FakeSpooler&) {}, {kStart, "write(10)", "finish"}, true},
    };
    for (const Row& row : rows) {
        FakeSpooler spooler;
        row.inject(spooler);
        JobBuffer stream = patternStream(10);
        EXPECT_EQ(spoolJobDocument("P", stream, "RAW Network Print", {}, spooler).ok(), row.result)
            << row.name;
        EXPECT_EQ(spooler.calls(), row.calls) << row.name;
    }
}

TEST(SendRawDocument, SendsPiecesOfAtMost16384Bytes)
{
    struct Case {
        std::size_t size;
        Calls writes;
    };
    const Case cases[] = {
        {0, {}},
        {1, {"write(1)"}},
        {16384, {"write(16384)"}},
        {16385, {"write(16384)", "write(1)"}},
        {40000, {"write(16384)", "write(16384)", "write(7232)"}},
    };
    for (const Case& c : cases) {
        FakeSpooler spooler;
        JobBuffer stream = patternStream(c.size);
        EXPECT_TRUE(spoolJobDocument("P", stream, "RAW Network Print", {}, spooler).ok());
        Calls writes;
        for (const auto& call : spooler.calls())
            if (call.starts_with("write"))
                writes.push_back(call);
        EXPECT_EQ(writes, c.writes) << c.size;
        JobBuffer expected = patternStream(c.size);
        std::string bytes(c.size, '\0');
        expected.read(std::as_writable_bytes(std::span(bytes.data(), bytes.size())));
        EXPECT_EQ(spooler.document(), bytes) << c.size;
    }
}

TEST(SendRawDocument, StartsFromTheFirstByteWhateverThePosition)
{
    FakeSpooler spooler;
    JobBuffer stream = patternStream(100);
    stream.seek(60);
    EXPECT_TRUE(spoolJobDocument("P", stream, "RAW Network Print", {}, spooler).ok());
    EXPECT_EQ(spooler.document().size(), 100u);
    EXPECT_EQ(spooler.document()[0], '\x01');
}

TEST(SendRawDocument, RefusedSecondOfThreePiecesKeepsTheFirstAndFails)
{
    FakeSpooler spooler;
    spooler.failWriteNumber = 2;
    JobBuffer stream = patternStream(3 * 16384);
    EXPECT_FALSE(spoolJobDocument("P", stream, "RAW Network Print", {}, spooler).ok());
    const Calls expected = {kStart, "write(16384)", "write(16384)", "finish"};
    EXPECT_EQ(spooler.calls(), expected);
    EXPECT_EQ(spooler.document().size(), 16384u);
}

TEST(SendRawDocument, ErrorWhileWritingAbandonsTheDocument)
{
    FakeSpooler spooler;
    FailingStream stream;
    EXPECT_THROW((void)spoolJobDocument("P", stream, "RAW Network Print", {}, spooler), std::runtime_error);
    const Calls expected = {kStart, "abandon"};
    EXPECT_EQ(spooler.calls(), expected);
    EXPECT_TRUE(spooler.documentsFor("P").empty());
}

// The job's own blocks and its file read back are handed on as they are: the
// pieces of one block follow each other in memory (no copy into a piece of
// the writer's), and every byte arrives in order across the first block,
// the large blocks and the file.
TEST(SendRawDocument, HandsTheJobsBlocksAndItsFileInOrderWithoutCopies)
{
    constexpr std::size_t first = JobBuffer::kFirstBlockSize;
    constexpr std::size_t block = JobBuffer::kBlockSize;
    constexpr std::size_t readBack = JobBuffer::kReadBackSize;
    struct Case {
        const char* name;
        std::uint64_t budget;
        std::size_t size;
        std::size_t runs;  // stretches of memory: the blocks, then one per read of the file
    };
    const Case cases[] = {
        {"within the first block", 64 * block, 1000, 1},
        {"blocks in memory", 64 * block, first + 2 * block + 5, 4},
        {"a block, then the file", first + block, first + block + 3 * readBack + 777, 2 + 4},
        {"all past the first block in the file", 0, first + readBack + 3, 1 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lintra::testing::TempFolder folder;
        const auto files = lintra::platform::spillFilesIn(folder.pathText(folder.path()));
        MemoryBudget budget(c.budget);
        JobBuffer stream(budget, *files);
        for (std::size_t filled = 0; filled < c.size;) {
            const auto space = stream.tail();
            const std::size_t n = std::min(space.size(), c.size - filled);
            for (std::size_t i = 0; i < n; ++i)
                space[i] = patternAt(filled + i);
            stream.commit(n);
            filled += n;
        }
        stream.finish();

        PieceRecorder spooler;
        ASSERT_TRUE(spoolJobDocument("P", stream, "RAW Network Print", {}, spooler).ok());
        ASSERT_EQ(spooler.bytes.size(), c.size);
        for (std::size_t i = 0; i < c.size; ++i)
            ASSERT_EQ(static_cast<std::byte>(spooler.bytes[i]), patternAt(i)) << i;
        std::size_t runs = 0;
        for (std::size_t i = 0; i < spooler.pieces.size(); ++i) {
            const auto& p = spooler.pieces[i];
            if (i + 1 < spooler.pieces.size()) {
                EXPECT_EQ(p.size, lintra::job::kSpoolPieceSize) << "piece " << i;
            }
            runs += i == 0 || spooler.pieces[i - 1].data + spooler.pieces[i - 1].size != p.data;
        }
        EXPECT_LE(runs, c.runs);
    }
}
