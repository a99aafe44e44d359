#!/usr/bin/python3
"""Checks of the status endpoint for the shell tests, one per call; exit 0
when it holds, else 1 with the reason on standard error.

  statuscheck.py get URL [SOURCE_ADDRESS]     print the status code and body ("0" when closed)
  statuscheck.py json URL SCHEMA RESULTS      /api/status valid against SCHEMA, its jobs'
                                              results newest first are RESULTS (comma list)
  statuscheck.py metrics URL PRINTED FAILED REFUSED
                                              /metrics read by prometheus_client's parser,
                                              lintra_jobs_total summed per result as given,
                                              the histogram's count their sum
  statuscheck.py waiting BASE PRINTER JOBS BYTES
                                              the printer's row in BASE/api/status has JOBS
                                              waiting with a reason; BASE/metrics has the same
                                              lintra_jobs_waiting and BYTES lintra_spool_bytes
  statuscheck.py dom FILE RESULTS             a page's DOM (chromium --dump-dom): the job rows'
                                              result words newest first are RESULTS
"""
import http.client
import json
import sys
import urllib.parse
from html.parser import HTMLParser

RESULT_WORDS = {"printed": "vytištěno", "failed": "chyba", "refused": "odmítnuto", "cut": "přerušeno"}


def fetch(url, source=None):
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10,
                                            source_address=(source, 0) if source else None)
    try:
        connection.request("GET", parts.path or "/")
        response = connection.getresponse()
        return response.status, response.read().decode("utf-8")
    except (ConnectionError, http.client.HTTPException):
        return 0, ""
    finally:
        connection.close()


def fail(why):
    print(why, file=sys.stderr)
    return 1


def check_json(url, schema_path, results):
    import jsonschema
    status, body = fetch(url)
    if status != 200:
        return fail(f"{url}: status {status}")
    document = json.loads(body)
    with open(schema_path, encoding="utf-8") as f:
        jsonschema.validate(document, json.load(f))
    got = ",".join(job["result"] for job in document["jobs"])
    return 0 if got == results else fail(f"results {got!r}, expected {results!r}")


def check_metrics(url, printed, failed, refused):
    from prometheus_client.parser import text_string_to_metric_families
    status, body = fetch(url)
    if status != 200:
        return fail(f"{url}: status {status}")
    totals = {}
    histogram_count = None
    names = set()
    for family in text_string_to_metric_families(body):
        names.add(family.name)
        for sample in family.samples:
            if sample.name == "lintra_jobs_total":
                result = sample.labels["result"]
                totals[result] = totals.get(result, 0) + sample.value
            if sample.name == "lintra_job_duration_seconds_count":
                histogram_count = sample.value
    wanted = {"lintra_jobs", "lintra_job_bytes", "lintra_job_duration_seconds", "lintra_connections_open",
              "lintra_jobs_waiting", "lintra_spool_bytes", "lintra_start_time_seconds"}
    if not wanted <= names:
        return fail(f"families missing: {wanted - names}")
    expected = {"printed": int(printed), "failed": int(failed), "refused": int(refused)}
    for result, count in expected.items():
        if totals.get(result, 0) != count:
            return fail(f"lintra_jobs_total result={result}: {totals.get(result)}, expected {count}")
    if histogram_count != sum(totals.values()):
        return fail(f"histogram count {histogram_count}, jobs {sum(totals.values())}")
    return 0


def check_waiting(base, printer, jobs, spool_bytes):
    from prometheus_client.parser import text_string_to_metric_families
    status, body = fetch(base + "/api/status")
    if status != 200:
        return fail(f"/api/status: status {status}")
    rows = [row for row in json.loads(body)["printers"] if row["printer"] == printer]
    if len(rows) != 1 or rows[0]["jobsWaiting"] != int(jobs) or not rows[0]["waitingReason"]:
        return fail(f"printer rows {rows}, expected {jobs} waiting with a reason")
    status, body = fetch(base + "/metrics")
    gauges = {}
    for family in text_string_to_metric_families(body):
        for sample in family.samples:
            if sample.name == "lintra_jobs_waiting":
                gauges[sample.labels["printer"]] = sample.value
            if sample.name == "lintra_spool_bytes":
                gauges[None] = sample.value
    if gauges.get(printer) != int(jobs) or gauges.get(None) != int(spool_bytes):
        return fail(f"metrics {gauges}, expected {jobs} waiting and {spool_bytes} spool bytes")
    return 0


class JobRows(HTMLParser):
    def __init__(self):
        super().__init__()
        self.in_jobs = self.in_body = False
        self.rows = []
        self.label = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "table":
            self.in_jobs = attrs.get("id") == "jobs"
        elif tag == "tbody" and self.in_jobs:
            self.in_body = True
        elif tag == "tr" and self.in_body:
            self.rows.append({})
        elif tag == "td" and self.in_body:
            self.label = attrs.get("data-label")

    def handle_endtag(self, tag):
        if tag == "table":
            self.in_jobs = self.in_body = False
        elif tag == "td":
            self.label = None

    def handle_data(self, data):
        if self.label and self.rows:
            self.rows[-1][self.label] = self.rows[-1].get(self.label, "") + data


def check_dom(path, results):
    parser = JobRows()
    with open(path, encoding="utf-8") as f:
        parser.feed(f.read())
    expected = [RESULT_WORDS[r] for r in results.split(",")]
    got = [row.get("výsledek") for row in parser.rows]
    if got != expected:
        return fail(f"rows {got}, expected {expected}")
    for row in parser.rows:
        for label in ("čas", "klient", "port", "tiskárna", "bajtů", "trvání"):
            if label not in row:
                return fail(f"a row without {label}: {row}")
    return 0


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "get":
        status, body = fetch(*args)
        print(status)
        print(body, end="")
        return 0
    if command == "json":
        return check_json(*args)
    if command == "metrics":
        return check_metrics(*args)
    if command == "waiting":
        return check_waiting(*args)
    if command == "dom":
        return check_dom(*args)
    return fail(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
