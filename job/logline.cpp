/*
 * Builds the text of the job log without keeping any state. The line functions take the timestamp
 * as finished text, so only dateTimeText needs the clock. The waiting and cut lines fill their
 * formats through formatLine; the others join their pieces directly.
 */
#include "job/logline.h"

#include <initializer_list>
#include <string_view>

namespace lintra::job {

std::string dateTimeText(platform::Clock& clock, const platform::LocalDateTime& t)
{
    std::string text = clock.shortDateText(t);
    // Midnight means that all four fields are zero: 00:00:00.000 gives the date alone,
    // 00:00:00.001 still gets a time.
    if (t.hour != 0 || t.minute != 0 || t.second != 0 || t.millisecond != 0)
        text += ' ' + clock.longTimeText(t);
    return text;
}

namespace {

// Fills the format's "%s" with the texts in order and its "%d" with the number.
std::string formatLine(std::string_view format, std::initializer_list<std::string_view> texts,
                       std::int64_t number)
{
    std::string line;
    auto text = texts.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd')) {
            // The inner ++i moves to the letter, and the loop's own step then passes it. With the
            // texts a, b and the number 5, "%s: %d %s" becomes "a: 5 b". Inserted text is not
            // scanned again, so a "%d" in a printer name stays as it is.
            if (format[++i] == 'd')
                line += std::to_string(number);
            else if (text != texts.end())
                line += *text++;
            continue;
        }
        // Any other '%', even one that ends the format, is copied unchanged.
        line += format[i];
    }
    return line;
}

}  // namespace

std::string waitingLine(const std::string& timestamp, const std::string& client, std::int64_t bytes,
                        const std::string& printer, const std::string& reason)
{
    return formatLine(kWaitingLineFormat, {timestamp, client, printer, reason}, bytes);
}

std::string cutOkLine(const std::string& timestamp, const std::string& client, std::int64_t bytes,
                      const std::string& printer)
{
    return formatLine(kCutOkLineFormat, {timestamp, client, printer}, bytes);
}

std::string okLine(const std::string& timestamp, const std::string& client, std::int64_t bytes,
                   const std::string& printer)
{
    return timestamp + " OK: [" + client + "] " + std::to_string(bytes) + " bytů na " + printer;
}

std::string failLine(const std::string& timestamp, const std::string& client, const std::string& printer)
{
    return timestamp + " Chyba: [" + client + "] tisk na " + printer;
}

std::string refusedSumLine(const std::string& timestamp, const std::string& client, std::uint64_t count,
                           const std::string& printer)
{
    return timestamp + " Chyba: [" + client + "] " + std::to_string(count) + " odmítnutých spojení na " +
        printer;
}

}  // namespace lintra::job
