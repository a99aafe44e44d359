#include "job/logline.h"

namespace lintra::job {

std::string dateTimeText(platform::Clock& clock, const platform::LocalDateTime& t)
{
    std::string text = clock.shortDateText(t);
    if (t.hour != 0 || t.minute != 0 || t.second != 0 || t.millisecond != 0)
        text += ' ' + clock.longTimeText(t);
    return text;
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
