/*
 * Turns job records into tab-separated lines and back, and keeps that text in one file.
 * historyText and parseLine have to agree on the order of the eight fields and on the escapes,
 * since a line carries no field names. HistoryFile joins folder and file name and passes text
 * between the file system and these functions. Its load answers a platform::FileError with an
 * empty history, while save lets the error through to its caller.
 */
#include "status/statushistory.h"

#include "status/statusrender.h"

#include <charconv>

namespace lintra::status {

namespace {

constexpr char kSeparator = '\t';
constexpr std::size_t kFieldCount = 8;

// With tabs and line breaks turned into two plain characters, a raw tab can only end a field and a
// raw '\n' only a line, so parseLine may split first and unescape afterwards.
void appendEscaped(std::string& out, std::string_view text)
{
    out += escapedText(text, {{'\\', "\\\\"}, {'\t', "\\t"}, {'\r', "\\r"}, {'\n', "\\n"}});
}

std::string unescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is; stepping on would read
        // past the view.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // The step past the backslash consumes the pair, so an escaped backslash followed by the
        // letter t does not become a tab. An unknown escape yields its bare character, which is
        // also how a doubled backslash becomes one.
        switch (text[++i]) {
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        default:
            out += text[i];
        }
    }
    return out;
}

// The whole text has to be the number: "12x" stops early and empty text is an error. The type of
// out sets the range, so 70000 is refused for a 16-bit port.
template <class Number>
bool readNumber(std::string_view text, Number& out)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// On false the job may be partly filled, so the caller has to drop it.
bool parseLine(std::string_view line, JobRecord& job)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(kSeparator, start);
        // At the last field the length is npos, which takes the rest of the line. Two tabs in a
        // row give an empty field, so the count stays right for an empty client or printer.
        fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (fields.size() != kFieldCount)
        return false;
    job.timeText = unescaped(fields[1]);
    job.client = unescaped(fields[2]);
    job.printer = unescaped(fields[4]);
    return readNumber(fields[0], job.endTime) && readNumber(fields[3], job.port) &&
        readNumber(fields[5], job.bytes) && job.bytes >= 0 && readNumber(fields[6], job.durationSeconds) &&
        job.durationSeconds >= 0 && resultFromWord(std::string(fields[7]), job.result);
}

}  // namespace

std::string historyText(const std::vector<JobRecord>& jobs)
{
    std::string text(kHistoryHeader);
    text += '\n';
    for (const JobRecord& job : jobs) {
        text += std::to_string(job.endTime);
        text += kSeparator;
        appendEscaped(text, job.timeText);
        text += kSeparator;
        appendEscaped(text, job.client);
        text += kSeparator;
        text += std::to_string(job.port);
        text += kSeparator;
        appendEscaped(text, job.printer);
        text += kSeparator;
        text += std::to_string(job.bytes);
        text += kSeparator;
        text += numberText(job.durationSeconds);
        text += kSeparator;
        text += resultWord(job.result);
        text += '\n';
    }
    return text;
}

std::vector<JobRecord> parseHistory(std::string_view text)
{
    std::vector<JobRecord> jobs;
    std::size_t start = 0;
    bool header = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // Without a final '\n' this lands one past the size, which ends the loop after the last
        // line has been read.
        start = end + 1;
        if (header) {
            if (line != kHistoryHeader)
                return {};
            header = false;
            continue;
        }
        JobRecord job;
        if (parseLine(line, job))
            jobs.push_back(std::move(job));
    }
    // The oldest jobs stand first, so the surplus goes from the front: of 250 jobs the first 50
    // are dropped.
    if (jobs.size() > kHistorySize)
        jobs.erase(jobs.begin(), jobs.end() - static_cast<std::ptrdiff_t>(kHistorySize));
    return jobs;
}

HistoryFile::HistoryFile(std::string folder, platform::FileSystem& files)
    : files_(files), path_(std::move(folder))
{
    // An empty folder stays empty, which makes the path the bare file name, relative to the
    // working directory.
    if (!path_.empty() && !platform::isPathSeparator(path_.back()))
        path_ += '/';
    path_ += kHistoryFileName;
}

std::vector<JobRecord> HistoryFile::load()
{
    try {
        const std::optional<std::string> text = files_.readFile(path_);
        return text ? parseHistory(*text) : std::vector<JobRecord>{};
    } catch (const platform::FileError&) {
        return {};
    }
}

void HistoryFile::save(const std::vector<JobRecord>& jobs) { files_.replaceFile(path_, historyText(jobs)); }

}  // namespace lintra::status
