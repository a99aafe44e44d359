// /: the status page. The server renders it whole, so it reads without
// script; a few lines of script fetch it again every few seconds and swap its
// main part, so a phone keeps its place on the page.
#include "status/statusrender.h"

namespace lintra::status {

namespace {

// Leaves body open for statusPage to fill. The style depends on class names written by the code
// below: ok, bad, num, and the result words failed, refused and cut. On narrow screens the table
// head is hidden and each cell shows its data-label instead. Browsers without script reload the
// whole page through the noscript refresh.
constexpr const char* kHead = R"(<!DOCTYPE html>
<html lang="cs">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>lintra – stav</title>
<noscript><meta http-equiv="refresh" content="10"></noscript>
<style>
body{font-family:system-ui,sans-serif;margin:0;padding:0 1rem 1rem;color:#1d232b;background:#f6f7f9}
h1{font-size:1.35rem;margin:1rem 0 .25rem}
h2{font-size:1.05rem;margin:1.25rem 0 .4rem}
.health{display:inline-block;padding:.15rem .6rem;border-radius:1rem;font-weight:600}
.ok{background:#d9f2df;color:#145c27}.bad{background:#f9dada;color:#8a1414}
.wrap{overflow-x:auto}
table{border-collapse:collapse;background:#fff;min-width:100%}
th,td{text-align:left;padding:.3rem .6rem;border-bottom:1px solid #e2e5ea;white-space:nowrap}
th{background:#eceff3;font-weight:600}
td.num{text-align:right}
dl{display:flex;flex-wrap:wrap;gap:.5rem;margin:0}
dl div{background:#fff;border:1px solid #e2e5ea;border-radius:.4rem;padding:.4rem .8rem;min-width:6.5rem}
dt{font-size:.8rem;color:#5b6470}dd{margin:0;font-size:1.2rem;font-weight:600}
tr.failed td,tr.refused td,tr.cut td{color:#8a1414}
.meta{color:#5b6470;font-size:.85rem}
@media (max-width:640px){
thead{display:none}
tr{display:block;border-bottom:1px solid #e2e5ea;background:#fff;padding:.3rem 0}
td,td.num{display:flex;justify-content:space-between;text-align:right;border:0;padding:.1rem .6rem;white-space:normal}
td::before{content:attr(data-label);color:#5b6470;margin-right:1rem;text-align:left}
}
</style>
</head>
<body>
)";

// Only the main element is swapped, so the script itself stays in place and its timer is not
// started a second time. A failed fetch or an error status leaves the old content standing until
// the next try, 5 seconds later.
constexpr const char* kTail = R"(<script>
(function () {
  function refresh() {
    fetch('/', {cache: 'no-store'}).then(function (r) { return r.ok ? r.text() : null; }).then(function (text) {
      if (!text) return;
      var fresh = new DOMParser().parseFromString(text, 'text/html').querySelector('main');
      var old = document.querySelector('main');
      if (fresh && old) old.replaceWith(fresh);
    }).catch(function () {});
  }
  setInterval(refresh, 5000);
})();
</script>
</body>
</html>
)";

// The wording for readers; the row's CSS class uses resultWord instead, so these texts can change
// without touching the style.
const char* resultText(JobResult result)
{
    switch (result) {
    case JobResult::Printed:
        return "vytištěno";
    case JobResult::Failed:
        return "chyba";
    case JobResult::Refused:
        return "odmítnuto";
    case JobResult::Cut:
        return "přerušeno";
    }
    return "chyba";
}

// Seconds with two decimals and the Czech decimal comma.
std::string durationText(double seconds)
{
    // Rounding once to whole hundredths, before the split, lets a carry reach the seconds: 1.999
    // becomes 200 and reads "2,00 s", where rounding the fraction alone could give 100 hundredths.
    // Adding 0.5 rounds to nearest only for values that are not negative.
    const auto hundredths = static_cast<std::int64_t>(seconds * 100 + 0.5);
    std::string fraction = std::to_string(hundredths % 100);
    // Keeps the leading zero: 1.05 s is 105 hundredths, whose remainder 5 has to read "05", not
    // "5".
    if (fraction.size() < 2)
        fraction.insert(0, "0");
    return std::to_string(hundredths / 100) + "," + fraction + " s";
}

// The text is escaped but the label goes in raw, so labels must be literals without quotes or
// markup. Each label repeats its column's heading, because it replaces that heading on narrow
// screens.
void cell(std::string& out, const char* label, const std::string& text, bool number = false)
{
    out += "<td data-label=\"";
    out += label;
    out += number ? "\" class=\"num\">" : "\">";
    out += htmlText(text);
    out += "</td>";
}

// The label is inserted without escaping, so it has to be fixed text.
void counter(std::string& out, const char* label, std::int64_t value)
{
    out += "<div><dt>";
    out += label;
    out += "</dt><dd>" + std::to_string(value) + "</dd></div>";
}

// Writes one row per printer in the order the feed gave them. The cells have to follow the order
// of the headings, since nothing else ties a value to its column on a wide screen.
void printerTable(std::string& out, const StatusView& view)
{
    out += "<h2>Tiskárny</h2>\n<div class=\"wrap\"><table id=\"printers\"><thead><tr><th>port</th>"
           "<th>tiskárna</th><th>stav tiskárny</th><th>čekající úlohy</th><th>proč čekají</th></tr></thead>"
           "<tbody>\n";
    for (const PrinterRow& row : view.printers) {
        out += "<tr>";
        cell(out, "port", std::to_string(row.port), true);
        // An empty name or state gets a word of its own, so a reader can tell it from a cell that
        // failed to show. An empty waiting reason stays blank, as it simply means that no job
        // waits.
        cell(out, "tiskárna", row.printer.empty() ? "(žádná)" : row.printer);
        cell(out, "stav tiskárny", row.spoolerState.empty() ? "neznámý" : row.spoolerState);
        cell(out, "čekající úlohy", std::to_string(row.jobsWaiting), true);
        cell(out, "proč čekají", row.waitingReason);
        out += "</tr>\n";
    }
    out += "</tbody></table></div>\n";
}

// The view already holds the history newest first, so the rows are written in its order without
// sorting.
void jobTable(std::string& out, const StatusView& view)
{
    // The heading names the history's limit, not the number of rows, so it says 200 even when
    // fewer jobs are listed.
    out += "<h2>Posledních " + std::to_string(kHistorySize) +
        " úloh</h2>\n<div class=\"wrap\"><table id=\"jobs\"><thead><tr><th>čas</th><th>klient</th>"
        "<th>port</th><th>tiskárna</th><th>bajtů</th><th>trvání</th><th>výsledek</th></tr></thead><tbody>\n";
    for (const JobRecord& job : view.history) {
        // The English result word serves as the row's class, which is what the colour rules in
        // kHead match. A printed job gets a class too, but no rule there colours it.
        out += "<tr class=\"";
        out += resultWord(job.result);
        out += "\">";
        // Shows the time as the record's text; endTime is not used here, so no time zone
        // conversion takes place on the page.
        cell(out, "čas", job.timeText);
        cell(out, "klient", job.client);
        cell(out, "port", std::to_string(job.port), true);
        cell(out, "tiskárna", job.printer.empty() ? "(žádná)" : job.printer);
        cell(out, "bajtů", std::to_string(job.bytes), true);
        cell(out, "trvání", durationText(job.durationSeconds), true);
        cell(out, "výsledek", resultText(job.result));
        out += "</tr>\n";
    }
    out += "</tbody></table></div>\n";
}

}  // namespace

std::string statusPage(const StatusView& view)
{
    std::string out = kHead;
    // Whatever changes between two requests has to stand inside main, since the refresh script
    // replaces nothing else.
    out += "<main>\n<h1>lintra – stav tiskového serveru</h1>\n<p>";
    if (view.health.ok)
        out += "<span class=\"health ok\" id=\"health\">v pořádku</span>";
    else
        out +=
            "<span class=\"health bad\" id=\"health\">porucha: " + htmlText(view.health.reason) + "</span>";
    // The start text goes through htmlText like the other texts taken from the view.
    out += " <span class=\"meta\">spuštěno " + htmlText(view.startTimeText) + "</span></p>\n";
    printerTable(out, view);
    out += "<h2>Od spuštění</h2>\n<dl id=\"counters\">";
    counter(out, "úlohy", view.counters.jobs);
    counter(out, "bajty", view.counters.bytes);
    counter(out, "chyby", view.counters.failures);
    counter(out, "přerušené", view.counters.cut);
    // Unlike the four values before it, which only grow from the start on, this one and the next
    // are what the feed reported for this view.
    counter(out, "otevřená spojení", view.connectionsOpen);
    counter(out, "bajty ve frontě", view.spoolBytes);
    out += "</dl>\n";
    jobTable(out, view);
    // Main is closed before the tail, which keeps the script outside the part it replaces.
    out += "</main>\n";
    out += kTail;
    return out;
}

}  // namespace lintra::status
