/*
 * Maps a method and a path to a status, content type and body, checking the method first. /healthz
 * asks only the feed, while the other three paths build a fresh StatusView per request and pass it
 * to one renderer.
 */
#include "status/statusroutes.h"

#include "status/statusrender.h"

namespace lintra::status {

namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";

}  // namespace

Reply answer(std::string_view method, std::string_view target, const StatusModel& model, StatusFeed& feed,
             std::int64_t now)
{
    if (method != "GET" && method != "HEAD")
        return {405, kTextType, "only GET and HEAD\n"};
    // Without a '?' find gives npos and the whole target remains; "/metrics?x=1" becomes
    // "/metrics".
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/healthz") {
        const Health health = feed.health();
        // The status code alone tells a probe the state; the body adds the reason.
        return health.ok ? Reply{200, kTextType, "ok\n"} : Reply{503, kTextType, health.reason + "\n"};
    }
    if (path == "/")
        return {200, "text/html; charset=utf-8", statusPage(model.view(feed, now))};
    if (path == "/api/status")
        return {200, "application/json", statusJson(model.view(feed, now))};
    if (path == "/metrics")
        return {200, "text/plain; version=0.0.4; charset=utf-8", statusMetrics(model.view(feed, now))};
    return {404, kTextType, "not found\n"};
}

}  // namespace lintra::status
