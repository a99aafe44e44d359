// The three faces of one StatusView: the page, the JSON and the Prometheus
// metrics. Pure functions of the view, so each is tested without a server.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "status/statusmodel.h"

namespace lintra::status {

// The status page: plain HTML with its own few lines of CSS and script (it
// fetches itself again every few seconds), Czech texts, nothing from outside.
std::string statusPage(const StatusView& view);
// The same as a JSON object (README.md describes its fields).
std::string statusJson(const StatusView& view);
// The Prometheus text exposition format, version 0.0.4.
std::string statusMetrics(const StatusView& view);

// The shortest text that reads back as the same number, with a '.' whatever
// the locale.
std::string numberText(double value);
// A JSON string literal of UTF-8 text, in double quotes.
std::string jsonString(std::string_view text);
// Text for HTML element content and attribute values.
std::string htmlText(std::string_view text);
// A Prometheus label value's text, without the quotes.
std::string labelValue(std::string_view text);

// The text with each character of the table replaced by its escape.
struct Escape {
    char c;
    const char* text;
};
std::string escapedText(std::string_view text, std::initializer_list<Escape> escapes);

}  // namespace lintra::status
