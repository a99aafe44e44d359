#include <gtest/gtest.h>

#include <vector>

#include "job/jobbuffer.h"

using lintra::job::JobBuffer;

TEST(JobBuffer, KeepsBytesInOrderAcrossBlocks)
{
    // Spans the small first block and large ones, those made ready ahead
    // among them, filled through tail() in uneven receives as the handler
    // does.
    const std::size_t total = JobBuffer::kFirstBlockSize + (JobBuffer::kBlocksAhead + 3) * JobBuffer::kBlockSize + 123;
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
