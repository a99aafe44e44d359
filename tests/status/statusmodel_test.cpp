// The status model: what each kind of job end adds up to, the bounded
// history, and a restored history beneath the jobs of this run.
#include <gtest/gtest.h>

#include "status/statusmodel.h"
#include "tests/status/fakefeed.h"

using namespace lintra::status;

TEST(StatusModel, CountsEachEndWhereItBelongs)
{
    StatusModel model(1000, "start");
    model.jobFinished(lintra::testing::jobRecord("a", JobResult::Printed, 100));
    model.jobFinished(lintra::testing::jobRecord("b", JobResult::Printed, 50));
    model.jobFinished(lintra::testing::jobRecord("c", JobResult::Failed, 7));
    model.jobFinished(lintra::testing::jobRecord("d", JobResult::Refused, 0));
    model.jobFinished(lintra::testing::jobRecord("e", JobResult::Cut, 3));
    lintra::testing::FakeFeed feed;
    const StatusView view = model.view(feed, 2000);

    EXPECT_EQ(view.counters.jobs, 5);
    // 100 + 50 + 7 + 0 + 3: the bytes of failed and cut jobs count as well as those of printed
    // ones.
    EXPECT_EQ(view.counters.bytes, 160);
    EXPECT_EQ(view.counters.failures, 2);  // failed and refused
    EXPECT_EQ(view.counters.cut, 1);
    // A series is keyed by port and printer name. All five records keep the helper's port 9100 and
    // printer "P", so they share one series.
    const Series& series = view.series.at({9100, "P"});
    EXPECT_EQ(series.jobs.at(JobResult::Printed), 2);
    EXPECT_EQ(series.jobs.at(JobResult::Refused), 1);
    EXPECT_EQ(series.bytes, 160);
    EXPECT_EQ(view.durations.count, 5);
    EXPECT_EQ(view.startTime, 1000);
    EXPECT_EQ(view.now, 2000);
}

TEST(StatusModel, DurationsFallIntoTheFirstBucketThatHoldsThem)
{
    struct Case {
        double seconds;
        std::size_t bucket;  // kDurationBucketCount: only +Inf
    };
    // A bucket's upper bound belongs to it: 0.05 falls in bucket 0 and 0.0501 in bucket 1. In the
    // same way 300 still fits the last bucket, while 301 fits none.
    const Case cases[] = {
        {0, 0}, {0.05, 0}, {0.0501, 1}, {1, 4}, {300, kDurationBucketCount - 1}, {301, kDurationBucketCount}};
    for (const Case& c : cases) {
        // A new model for each row, so the counts below are exactly 0 or 1.
        StatusModel model(0, "");
        model.jobFinished(lintra::testing::jobRecord("a", JobResult::Printed, 1, c.seconds));
        lintra::testing::FakeFeed feed;
        const Histogram h = model.view(feed, 0).durations;
        // The counts are per bucket, not cumulative. For 301 seconds the expected index is never
        // reached, so every bucket must be 0 and the job shows only in the sum.
        for (std::size_t i = 0; i < kDurationBucketCount; ++i)
            EXPECT_EQ(h.bucketCounts[i], i == c.bucket ? 1 : 0) << c.seconds << " bucket " << i;
        EXPECT_DOUBLE_EQ(h.sum, c.seconds);
    }
}

TEST(StatusModel, KeepsTheLast200JobsNewestFirst)
{
    StatusModel model(0, "");
    for (int i = 0; i < 205; ++i)
        model.jobFinished(lintra::testing::jobRecord(std::to_string(i), JobResult::Printed));
    lintra::testing::FakeFeed feed;
    const StatusView view = model.view(feed, 0);
    ASSERT_EQ(view.history.size(), kHistorySize);
    // Of jobs 0 to 204 the oldest five are dropped, which leaves 5 to 204. The view lists them
    // newest first, the reverse of model.history().
    EXPECT_EQ(view.history.front().client, "204");
    EXPECT_EQ(view.history.back().client, "5");
    EXPECT_EQ(view.counters.jobs, 205);  // the counters are not bounded
    EXPECT_EQ(model.history().front().client, "5");  // the file's order: oldest first
}

TEST(StatusModel, ARestoredHistoryStaysBeneathThisRunsJobsAndCountsNothing)
{
    StatusModel model(0, "");
    model.jobFinished(lintra::testing::jobRecord("new", JobResult::Printed));
    std::vector<JobRecord> saved;
    for (int i = 0; i < 250; ++i)
        saved.push_back(lintra::testing::jobRecord("old" + std::to_string(i), JobResult::Failed));
    // Restored after a job has already finished, so the saved records must go in beneath it and
    // not on top.
    model.restoreHistory(saved);

    const std::vector<JobRecord> history = model.history();
    ASSERT_EQ(history.size(), kHistorySize);
    EXPECT_EQ(history.back().client, "new");
    // One new job and 250 saved ones make 251 for 200 places. The new job stays and the newest 199
    // saved ones fill the rest, old51 to old249.
    EXPECT_EQ(history.front().client, "old51");
    lintra::testing::FakeFeed feed;
    EXPECT_EQ(model.view(feed, 0).counters.jobs, 1);
    // The one change is the finished job; restoring adds neither to this count nor to the job
    // counter.
    EXPECT_EQ(model.changeCount(), 1);
}

TEST(StatusModel, AViewTakesWhatTheHostTellsNow)
{
    StatusModel model(0, "");
    lintra::testing::FakeFeed feed;
    // The feed is filled only after the model exists and is handed to view as an argument, so
    // these values can reach the view only through that call.
    feed.rows = {{9100, "A", "připravena", 2, "spooler not running"}, {9101, "B", "", 0, ""}};
    feed.spool = 12345;
    feed.open = 3;
    feed.state = {false, "listener down"};
    const StatusView view = model.view(feed, 0);
    ASSERT_EQ(view.printers.size(), 2u);
    EXPECT_EQ(view.printers[0].waitingReason, "spooler not running");
    EXPECT_EQ(view.spoolBytes, 12345);
    EXPECT_EQ(view.connectionsOpen, 3);
    EXPECT_FALSE(view.health.ok);
    EXPECT_EQ(view.health.reason, "listener down");
}
