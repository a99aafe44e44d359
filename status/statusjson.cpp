// /api/status: the view as one JSON object.
#include "status/statusrender.h"

namespace lintra::status {

namespace {

// Writes the opening brace when constructed and the closing one when destroyed, so C++ scopes give
// the JSON nesting. An inner object has to end before its parent writes another key. Copying is
// off because a copy's destructor would write a second brace.
class JsonObject {
public:
    explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
    ~JsonObject() { out_ += '}'; }
    JsonObject(const JsonObject&) = delete;
    JsonObject& operator=(const JsonObject&) = delete;

    // Leaves the string just after the colon, so the caller must append exactly one value before
    // the next key.
    std::string& key(std::string_view name)
    {
        if (!first_)
            out_ += ',';
        first_ = false;
        out_ += jsonString(name);
        out_ += ':';
        return out_;
    }
    void field(std::string_view name, std::string_view text) { key(name) += jsonString(text); }
    void field(std::string_view name, std::int64_t number) { key(name) += std::to_string(number); }
    void field(std::string_view name, double number) { key(name) += numberText(number); }
    void field(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }

private:
    std::string& out_;
    bool first_ = true;
};

// Each element's object dies at the end of its loop pass, which puts its brace before the next
// comma. An empty vector gives "[]".
template <class Item, class Write>
void array(std::string& out, const std::vector<Item>& items, Write write)
{
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        JsonObject object(out);
        write(object, items[i]);
    }
    out += ']';
}

}  // namespace

std::string statusJson(const StatusView& view)
{
    std::string out;
    {
        // The enclosing block ends root's life, and so writes the last brace, before the newline
        // is added and the string is returned.
        JsonObject root(out);
        root.field("startTime", view.startTime);
        root.field("now", view.now);
        {
            // The inner block closes this object before root goes on to "counters".
            JsonObject health(root.key("health"));
            health.field("ok", view.health.ok);
            health.field("reason", view.health.reason);
        }
        {
            JsonObject counters(root.key("counters"));
            counters.field("jobs", view.counters.jobs);
            counters.field("bytes", view.counters.bytes);
            counters.field("failures", view.counters.failures);
            counters.field("cut", view.counters.cut);
        }
        root.field("connectionsOpen", view.connectionsOpen);
        root.field("spoolBytes", view.spoolBytes);
        array(root.key("printers"), view.printers, [](JsonObject& o, const PrinterRow& row) {
            // A 16-bit port converts equally well to std::int64_t, double and bool; without the
            // explicit type the call would be ambiguous.
            o.field("port", std::int64_t{row.port});
            o.field("printer", row.printer);
            o.field("spoolerState", row.spoolerState);
            o.field("jobsWaiting", row.jobsWaiting);
            o.field("waitingReason", row.waitingReason);
        });
        array(root.key("jobs"), view.history, [](JsonObject& o, const JobRecord& job) {
            o.field("time", job.endTime);
            o.field("timeText", job.timeText);
            o.field("client", job.client);
            o.field("port", std::int64_t{job.port});
            o.field("printer", job.printer);
            o.field("bytes", job.bytes);
            o.field("durationSeconds", job.durationSeconds);
            // A plain const char* would pick the bool overload, since a pointer converts to bool
            // ahead of a class type, and the result would read true instead of its word.
            o.field("result", std::string_view(resultWord(job.result)));
        });
    }
    out += '\n';
    return out;
}

}  // namespace lintra::status
