// The page, the JSON and the metrics of one view, and the answers of the
// four paths.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "status/statusrender.h"
#include "status/statusroutes.h"
#include "tests/status/fakefeed.h"

using namespace lintra::status;
namespace lt = lintra::testing;

namespace {

// A printer name that breaks every format that forgets to escape.
const std::string kHostileName = "<b>\"x\"\\y\nz</b>";

// The metrics, page and JSON tests share this view: a printed and a failed job of 512 bytes each,
// lasting 0.2 s and 3 s, and two served printers of which Sklad has no job. The counts, sums and
// order they expect follow from these numbers.
StatusView sampleView()
{
    StatusModel model(1767360000, "2.1.27 14:40:00");
    model.jobFinished(lt::jobRecord("10.0.0.7", JobResult::Printed, 512, 0.2, "Kancelář"));
    model.jobFinished(lt::jobRecord("10.0.0.8", JobResult::Failed, 512, 3, kHostileName));
    lt::FakeFeed feed;
    // kHostileName is not among the served rows, so that printer is known to the view through its
    // finished job alone.
    feed.rows = {{9100, "Kancelář", "připravena", 0, ""}, {9101, "Sklad", "", 0, ""}};
    return model.view(feed, 1767369700);
}

}  // namespace

TEST(StatusText, EscapesForEachFormat)
{
    struct Case {
        std::string text, json, html, label;
    };
    // The same text takes a different form in each format. A newline becomes backslash-n in JSON
    // and in labels but stays as it is in HTML, the bytes 0x01 and 0x7f are escaped in JSON alone,
    // and the UTF-8 letters pass unchanged through all three.
    const Case cases[] = {
        {"plain", "\"plain\"", "plain", "plain"},
        {"a\"b", "\"a\\\"b\"", "a&quot;b", "a\\\"b"},
        {"a\\b", "\"a\\\\b\"", "a\\b", "a\\\\b"},
        {"a\nb", "\"a\\nb\"", "a\nb", "a\\nb"},
        {std::string("\x01\x7f", 2), "\"\\u0001\\u007f\"", std::string("\x01\x7f", 2),
         std::string("\x01\x7f", 2)},
        {"<&'>", "\"<&'>\"", "&lt;&amp;&#39;&gt;", "<&'>"},
        {"Kancelář", "\"Kancelář\"", "Kancelář", "Kancelář"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonString(c.text), c.json) << c.text;
        EXPECT_EQ(htmlText(c.text), c.html) << c.text;
        EXPECT_EQ(labelValue(c.text), c.label) << c.text;
    }
    EXPECT_EQ(numberText(0.25), "0.25");
    EXPECT_EQ(numberText(300), "300");
}

TEST(StatusMetrics, EveryLineIsACommentOrASampleAndTheHistogramAddsUp)
{
    const std::string text = statusMetrics(sampleView());
    // A sample: a metric name, optional labels with quoted, escaped values, a value.
    const std::regex sample(R"re(([a-z_]+)(\{([a-z_]+="([^"\\\n]|\\["\\n])*",?)*\})? ([0-9.e+-]+|\+Inf))re");
    const std::regex comment(R"(# (HELP|TYPE) [a-z_]+ .+)");
    std::istringstream lines(text);
    std::string line;
    std::map<std::string, std::string> values;
    // A newline left raw inside a label value would be split here by getline, and the first half
    // would then match neither pattern.
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, comment))
            continue;
        ASSERT_TRUE(std::regex_match(line, m, sample)) << "not a sample: " << line;
        // Cut at the last space, because a label value may hold spaces while the number cannot.
        // The key is the name with its labels exactly as written, so the lookups below also fix
        // the order of the labels.
        values[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
    }
    // operator[] gives an empty string for an absent series, so a missing line fails the
    // comparison.
    EXPECT_EQ(values["lintra_jobs_total{port=\"9100\",printer=\"Kancelář\",result=\"printed\"}"], "1");
    EXPECT_EQ(
        values["lintra_jobs_total{port=\"9100\",printer=\"<b>\\\"x\\\"\\\\y\\nz</b>\",result=\"failed\"}"],
        "1");
    // A served printer without jobs has its series at zero.
    EXPECT_EQ(values["lintra_jobs_total{port=\"9101\",printer=\"Sklad\",result=\"printed\"}"], "0");
    EXPECT_EQ(values["lintra_job_bytes_total{port=\"9100\",printer=\"Kancelář\"}"], "512");
    // Buckets are cumulative, each counting the jobs up to its bound: 0.2 s falls under 0.25,
    // while 3 s is above 2.5 and joins at 5. The counts run 1, 1, 2, and +Inf equals the total of
    // 2.
    EXPECT_EQ(values["lintra_job_duration_seconds_bucket{le=\"0.25\"}"], "1");
    EXPECT_EQ(values["lintra_job_duration_seconds_bucket{le=\"2.5\"}"], "1");
    EXPECT_EQ(values["lintra_job_duration_seconds_bucket{le=\"5\"}"], "2");
    EXPECT_EQ(values["lintra_job_duration_seconds_bucket{le=\"+Inf\"}"], "2");
    EXPECT_EQ(values["lintra_job_duration_seconds_count"], "2");
    EXPECT_EQ(values["lintra_job_duration_seconds_sum"], "3.2");
    EXPECT_EQ(values["lintra_start_time_seconds"], "1767360000");
    EXPECT_EQ(values["lintra_jobs_waiting{port=\"9101\",printer=\"Sklad\"}"], "0");
    EXPECT_EQ(values.count("lintra_spool_bytes"), 1u);
    EXPECT_EQ(values.count("lintra_connections_open"), 1u);
}

TEST(StatusPage, ShowsTheJobsNewestFirstWithEveryTextEscaped)
{
    const std::string page = statusPage(sampleView());
    EXPECT_EQ(page.find(kHostileName), std::string::npos);
    const std::size_t hostile = page.find("&lt;b&gt;&quot;x&quot;\\y\nz&lt;/b&gt;");
    // Kancelář is also the name of a served printer, so the searched text runs on into the bytes
    // cell to pin it to a job row.
    const std::size_t first = page.find("<td data-label=\"tiskárna\">Kancelář</td><td data-label=\"bajtů\"");
    // npos is the largest size_t, so a missing first job would satisfy the order check below; both
    // positions must be proved found before they are compared.
    ASSERT_NE(hostile, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(hostile, first);  // the failed job came last, it is shown first
    EXPECT_NE(page.find("<tr class=\"failed\">"), std::string::npos);
    EXPECT_NE(page.find(">chyba</td>"), std::string::npos);
    EXPECT_NE(page.find(">vytištěno</td>"), std::string::npos);
    EXPECT_NE(page.find(">3,00 s</td>"), std::string::npos);
    EXPECT_NE(page.find("spuštěno 2.1.27 14:40:00"), std::string::npos);
    // Nothing is fetched from elsewhere: no address of another origin.
    EXPECT_EQ(page.find("://"), std::string::npos);
    EXPECT_EQ(page.find(" src="), std::string::npos);
}

TEST(StatusJson, HoldsTheFieldsInOrderAndEscapesTexts)
{
    const std::string json = statusJson(sampleView());
    // rfind with position 0 tries the start alone, so this is a prefix test that also fixes the
    // field order. The counters follow from the sample: 2 jobs, 512 + 512 = 1024 bytes, 1 failure.
    EXPECT_EQ(
        json.rfind("{\"startTime\":1767360000,\"now\":1767369700,\"health\":{\"ok\":true,\"reason\":\"\"},"
                   "\"counters\":{\"jobs\":2,\"bytes\":1024,\"failures\":1,\"cut\":0},",
                   0),
        0u)
        << json;
    EXPECT_NE(json.find("\"printer\":\"<b>\\\"x\\\"\\\\y\\nz</b>\",\"bytes\":512,\"durationSeconds\":3,"
                        "\"result\":\"failed\""),
              std::string::npos)
        << json;
}

TEST(StatusRoutes, AnswersFourPathsAndNothingElse)
{
    StatusModel model(0, "");
    lt::FakeFeed feed;
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
        const char* typeStart;
    };
    // A query does not change the path, as /?refresh=1 still gets the page. Dot segments, a double
    // slash and an absolute URL are not resolved to a known path and get 404; a wrong method on a
    // known path gets 405.
    const Case cases[] = {
        {"GET", "/", 200, "text/html"},
        {"GET", "/?refresh=1", 200, "text/html"},
        {"HEAD", "/", 200, "text/html"},
        {"GET", "/api/status", 200, "application/json"},
        {"GET", "/metrics", 200, "text/plain; version=0.0.4"},
        {"GET", "/healthz", 200, "text/plain"},
        {"GET", "/index.html", 404, "text/plain"},
        {"GET", "/../lintra.ini", 404, "text/plain"},
        {"GET", "/api/../metrics", 404, "text/plain"},
        {"GET", "//metrics", 404, "text/plain"},
        {"GET", "http://host/metrics", 404, "text/plain"},
        {"POST", "/api/status", 405, "text/plain"},
        {"DELETE", "/", 405, "text/plain"},
    };
    for (const Case& c : cases) {
        const Reply reply = answer(c.method, c.target, model, feed, 0);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(reply.contentType.rfind(c.typeStart, 0), 0u) << c.target << ": " << reply.contentType;
    }
}

TEST(StatusRoutes, HealthIs503WithTheReasonWhenTheHostIsNotWell)
{
    StatusModel model(0, "");
    lt::FakeFeed feed;
    EXPECT_EQ(answer("GET", "/healthz", model, feed, 0).body, "ok\n");
    // The state changes between two calls on the same model and feed, so the second answer shows
    // that health is looked up anew for a request.
    feed.state = {false, "the folder /var/lib/lintra/ is not writable"};
    const Reply reply = answer("GET", "/healthz", model, feed, 0);
    EXPECT_EQ(reply.status, 503u);
    EXPECT_EQ(reply.body, "the folder /var/lib/lintra/ is not writable\n");
}
