// /metrics: the Prometheus text exposition format.
#include <set>

#include "status/statusrender.h"

namespace lintra::status {

namespace {

// A result missing from this list would be counted in the model but get no line in
// lintra_jobs_total.
constexpr JobResult kResults[] = {JobResult::Printed, JobResult::Failed, JobResult::Refused, JobResult::Cut};

// Has to come once, ahead of the family's samples. For the histogram the name is the base one,
// without _bucket, _sum or _count.
void family(std::string& out, const char* name, const char* type, const char* help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Leaves out the braces, which sample adds, so that a caller can append another label first. The
// result looks like port="9100",printer="a".
std::string seriesLabels(const SeriesKey& key)
{
    return "port=\"" + std::to_string(std::get<0>(key)) + "\",printer=\"" + labelValue(std::get<1>(key)) +
        "\"";
}

void sample(std::string& out, const std::string& name, const std::string& labels, const std::string& value)
{
    out += name;
    if (!labels.empty())
        out += "{" + labels + "}";
    out += ' ';
    out += value;
    out += '\n';
}

}  // namespace

std::string statusMetrics(const StatusView& view)
{
    // Every printer served has its series from the start, at zero until its
    // first job; a printer no longer served keeps the series it has.
    std::set<SeriesKey> keys;
    // The set merges printers served now with those that only have past jobs, lists a key found in
    // both once, and sorts by port, then printer, so the order stays steady between scrapes.
    for (const PrinterRow& row : view.printers)
        keys.insert({row.port, row.printer});
    for (const auto& [key, series] : view.series)
        keys.insert(key);
    // The view is const, so a missing key cannot be created by operator[]; an empty Series stands
    // in for it and reads as zero.
    const auto seriesOf = [&view](const SeriesKey& key) {
        const auto found = view.series.find(key);
        return found == view.series.end() ? Series{} : found->second;
    };

    std::string out;
    family(out, "lintra_jobs_total", "counter", "Jobs finished since the start, by how they ended.");
    for (const SeriesKey& key : keys) {
        const Series series = seriesOf(key);
        for (JobResult result : kResults) {
            const auto count = series.jobs.find(result);
            // All four results are written for each key, with 0 for one that has not occurred, so
            // a series does not first appear with its first failure.
            sample(out, "lintra_jobs_total", seriesLabels(key) + ",result=\"" + resultWord(result) + "\"",
                   std::to_string(count == series.jobs.end() ? 0 : count->second));
        }
    }
    family(out, "lintra_job_bytes_total", "counter", "Bytes received in jobs since the start.");
    for (const SeriesKey& key : keys)
        sample(out, "lintra_job_bytes_total", seriesLabels(key), std::to_string(seriesOf(key).bytes));

    family(out, "lintra_job_duration_seconds", "histogram",
           "How long jobs took, from the connection to the end of spooling.");
    // The model counts a job in one bucket only, while the format wants each bucket to include the
    // smaller ones: stored counts 2, 0, 3 are written as 2, 2, 5.
    std::int64_t cumulative = 0;
    for (std::size_t i = 0; i < kDurationBucketCount; ++i) {
        cumulative += view.durations.bucketCounts[i];
        sample(out, "lintra_job_duration_seconds_bucket", "le=\"" + numberText(kDurationBuckets[i]) + "\"",
               std::to_string(cumulative));
    }
    // A job longer than the last bound is in no bucket, so this line uses the total count rather
    // than the running sum. It thereby equals the _count sample.
    sample(out, "lintra_job_duration_seconds_bucket", "le=\"+Inf\"", std::to_string(view.durations.count));
    sample(out, "lintra_job_duration_seconds_sum", "", numberText(view.durations.sum));
    sample(out, "lintra_job_duration_seconds_count", "", std::to_string(view.durations.count));

    family(out, "lintra_connections_open", "gauge", "Print connections open now.");
    sample(out, "lintra_connections_open", "", std::to_string(view.connectionsOpen));
    family(out, "lintra_jobs_waiting", "gauge", "Jobs waiting for their printer.");
    // Uses the rows of the moment and not keys: a gauge for a printer no longer served would have
    // no current value to show.
    for (const PrinterRow& row : view.printers)
        sample(out, "lintra_jobs_waiting", seriesLabels({row.port, row.printer}),
               std::to_string(row.jobsWaiting));
    family(out, "lintra_spool_bytes", "gauge", "Bytes held in the spool folder.");
    sample(out, "lintra_spool_bytes", "", std::to_string(view.spoolBytes));
    family(out, "lintra_start_time_seconds", "gauge",
           "When the service started, in seconds since 1970 (UTC).");
    sample(out, "lintra_start_time_seconds", "", std::to_string(view.startTime));
    return out;
}

}  // namespace lintra::status
