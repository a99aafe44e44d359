/*
 * Runs spoolJobDocument against a FakeSpooler that records its calls as text and keeps the bytes
 * it took. A test sets the fake's failure switches before the call, then compares the result, the
 * recorded calls and the document. Most call lists are compared whole, so a surplus or missing
 * "finish" or "abandon" fails too.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "job/jobbuffer.h"
#include "job/spoolwriter.h"
#include "tests/fakes/fakespooler.h"
#include "tests/support/bytestreams.h"

using lintra::job::JobBuffer;
using lintra::job::spoolJobDocument;
using lintra::testing::FailingStream;
using lintra::testing::FakeSpooler;
using lintra::testing::patternStream;
using Calls = std::vector<std::string>;

namespace {

const std::string kStart = "startRawDocument(P,RAW Network Print)";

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
    // A refused start ends the job with no further call, while a refused write is still followed
    // by "finish". The fake records a write even when it refuses it, so "write(10)" stands in both
    // failing rows after the first.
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
    // The sizes sit around the piece limit: 16385 leaves one byte for a second write, and 40000 is
    // 2 * 16384 + 7232. An empty stream succeeds without a write.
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
        // The call has read the first stream, so the expected bytes come from a second one of the
        // same size.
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
    // Without a rewind only the last 40 of the 100 bytes would arrive.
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
    // The second write is the refused one; the third piece is never tried.
    const Calls expected = {kStart, "write(16384)", "write(16384)", "finish"};
    EXPECT_EQ(spooler.calls(), expected);
    EXPECT_EQ(spooler.document().size(), 16384u);
}

TEST(SendRawDocument, ErrorWhileWritingAbandonsTheDocument)
{
    FakeSpooler spooler;
    FailingStream stream;
    EXPECT_THROW((void)spoolJobDocument("P", stream, "RAW Network Print", {}, spooler), std::runtime_error);
    // An exception from the stream, unlike a refused write, reaches the caller and ends in
    // "abandon" instead of "finish".
    const Calls expected = {kStart, "abandon"};
    EXPECT_EQ(spooler.calls(), expected);
    EXPECT_TRUE(spooler.documentsFor("P").empty());
}
