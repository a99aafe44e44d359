// The Win32 spooler's calls in their order, one raw document at a time:
// OpenPrinterW, StartDocPrinterW, StartPagePrinter, WritePrinter...,
// EndPagePrinter, EndDocPrinter, ClosePrinter, and what follows each failure.
// The backend runs over a table of recording winspool calls.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "job/jobbuffer.h"
#include "job/spoolwriter.h"
#include "platform/win32/spooler_win32.h"
#include "platform/win32/wide.h"
#include "tests/support/bytestreams.h"

namespace lintra::platform::win32 {
namespace {

using Calls = std::vector<std::string>;
using lintra::testing::patternStream;

// The recording calls keep their log and their failures here: the table
// holds plain Win32 function pointers. One test at a time uses them.
struct Recorder {
    Calls calls;
    bool failOpen = false;
    bool failStartDoc = false;
    bool failStartPage = false;
    int failWriteNumber = 0;  // 1-based index of the WritePrinter call to refuse
    bool failEndDoc = false;
    DWORD takeAtMost = 0;  // non-zero: WritePrinter takes at most this many bytes a call
    std::optional<DWORD> reported;  // the count WritePrinter reports, whatever it took
    int writes = 0;
    std::string document;  // the bytes WritePrinter took
};
Recorder recorder;

// An arbitrary value that is not null. The recording calls do not use it as a pointer;
// recordClosePrinter only compares it, to show that the handle from the open came back.
const HANDLE kPrinter = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(100));

BOOL WINAPI recordOpenPrinter(LPWSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSW)
{
    // The call is logged before the failure is decided, so a refused call appears in the list too.
    // The other recording calls do the same.
    recorder.calls.push_back("OpenPrinter(" + fromWide(name) + ")");
    if (recorder.failOpen)
        return FALSE;
    *handle = kPrinter;
    return TRUE;
}

DWORD WINAPI recordStartDocPrinter(HANDLE, DWORD level, LPBYTE record)
{
    const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(record);
    // A null output file means the document goes to the printer and not to a file; it is logged as
    // the word null.
    recorder.calls.push_back("StartDocPrinter(" + fromWide(doc->pDocName) + "," +
                             (doc->pOutputFile ? fromWide(doc->pOutputFile) : "null") + "," +
                             fromWide(doc->pDatatype) + ")");
    // The real function returns a job number, with 0 for failure, so any other number would serve
    // as well as 1. A level other than 1 is refused, because the record is read as DOC_INFO_1W.
    return level == 1 && !recorder.failStartDoc ? 1 : 0;
}

BOOL WINAPI recordStartPagePrinter(HANDLE)
{
    recorder.calls.push_back("StartPagePrinter");
    return !recorder.failStartPage;
}

BOOL WINAPI recordWritePrinter(HANDLE, LPVOID data, DWORD size, LPDWORD written)
{
    recorder.calls.push_back("WritePrinter(" + std::to_string(size) + ")");
    if (++recorder.writes == recorder.failWriteNumber) {
        *written = 0;
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    const DWORD taken = recorder.takeAtMost != 0 && size > recorder.takeAtMost ? recorder.takeAtMost : size;
    recorder.document.append(static_cast<const char*>(data), taken);
    *written = recorder.reported.value_or(taken);
    return TRUE;
}

BOOL WINAPI recordEndPagePrinter(HANDLE)
{
    recorder.calls.push_back("EndPagePrinter");
    return TRUE;
}

BOOL WINAPI recordEndDocPrinter(HANDLE)
{
    recorder.calls.push_back("EndDocPrinter");
    if (recorder.failEndDoc)
        SetLastError(ERROR_INVALID_HANDLE);  // Wine's answer when the queue is gone
    return !recorder.failEndDoc;
}

BOOL WINAPI recordClosePrinter(HANDLE handle)
{
    recorder.calls.push_back(handle == kPrinter ? "ClosePrinter" : "ClosePrinter(bad handle)");
    return TRUE;
}

std::unique_ptr<Spooler> recordingSpooler()
{
    // Everything is reset here, so a test must set its failures after this call; set earlier, they
    // would be wiped. Log, counter and document start empty as well.
    recorder = Recorder{};
    return makeSpooler(WinspoolCalls{recordOpenPrinter, recordStartDocPrinter, recordStartPagePrinter,
                                     recordWritePrinter, recordEndPagePrinter, recordEndDocPrinter,
                                     recordClosePrinter});
}

const std::string kOpen = "OpenPrinter(P)";
// The document name has to match the one the tests pass on, since it is part of the logged line.
const std::string kDoc = "StartDocPrinter(RAW Network Print,null,RAW)";

TEST(Win32SpoolerCalls, FailureTable)
{
    struct Row {
        const char* name;
        void (*inject)(Recorder&);
        Calls calls;
        bool result;
    };
    const Row rows[] = {
        {"open fails", [](Recorder& r) { r.failOpen = true; }, {kOpen}, false},
        {"start doc fails", [](Recorder& r) { r.failStartDoc = true; }, {kOpen, kDoc, "ClosePrinter"}, false},
        {"start page fails",
         [](Recorder& r) { r.failStartPage = true; },
         {kOpen, kDoc, "StartPagePrinter", "EndDocPrinter", "ClosePrinter"},
         false},
        {"write refused",
         [](Recorder& r) { r.failWriteNumber = 1; },
         {kOpen, kDoc, "StartPagePrinter", "WritePrinter(10)", "EndPagePrinter", "EndDocPrinter",
          "ClosePrinter"},
         false},
        {"document not taken at its end",
         [](Recorder& r) { r.failEndDoc = true; },
         {kOpen, kDoc, "StartPagePrinter", "WritePrinter(10)", "EndPagePrinter", "EndDocPrinter",
          "ClosePrinter"},
         false},
        {"all taken",
         [](Recorder&) {},
         {kOpen, kDoc, "StartPagePrinter", "WritePrinter(10)", "EndPagePrinter", "EndDocPrinter",
          "ClosePrinter"},
         true},
    };
    for (const Row& row : rows) {
        const auto spooler = recordingSpooler();
        row.inject(recorder);
        job::JobBuffer stream = patternStream(10);
        EXPECT_EQ(job::spoolJobDocument("P", stream, "RAW Network Print", {}, *spooler).ok(), row.result)
            << row.name;
        EXPECT_EQ(recorder.calls, row.calls) << row.name;
    }
}

TEST(Win32SpoolerCalls, RefusedSecondOfThreePiecesKeepsTheFirstAndFails)
{
    const auto spooler = recordingSpooler();
    recorder.failWriteNumber = 2;
    job::JobBuffer stream = patternStream(3 * 16384);
    EXPECT_FALSE(job::spoolJobDocument("P", stream, "RAW Network Print", {}, *spooler).ok());
    const Calls expected = {kOpen,
                            kDoc,
                            "StartPagePrinter",
                            "WritePrinter(16384)",
                            "WritePrinter(16384)",
                            "EndPagePrinter",
                            "EndDocPrinter",
                            "ClosePrinter"};
    EXPECT_EQ(recorder.calls, expected);
    EXPECT_EQ(recorder.document.size(), 16384u);
}

// A spooler that takes a piece in parts reports how much it took; the rest
// is handed again, so every byte arrives, in order. A call that succeeds
// without a count, or with one beyond the piece, has taken it.
TEST(Win32SpoolerCalls, APieceTakenInPartsArrivesWhole)
{
    struct Row {
        const char* name;
        DWORD takeAtMost;
        std::optional<DWORD> reported;
        std::vector<std::string> writes;
    };
    const Row rows[] = {
        {"taken in two parts", 4096, std::nullopt, {"WritePrinter(5002)", "WritePrinter(906)"}},
        {"success without a count", 0, 0, {"WritePrinter(5002)"}},
        {"a count beyond the piece", 0, 6000, {"WritePrinter(5002)"}},
    };
    for (const Row& row : rows) {
        const auto spooler = recordingSpooler();
        recorder.takeAtMost = row.takeAtMost;
        recorder.reported = row.reported;
        job::JobBuffer stream = patternStream(5002);
        EXPECT_TRUE(job::spoolJobDocument("P", stream, "RAW Network Print", {}, *spooler).ok()) << row.name;
        Calls expected = {kOpen, kDoc, "StartPagePrinter"};
        expected.insert(expected.end(), row.writes.begin(), row.writes.end());
        expected.insert(expected.end(), {"EndPagePrinter", "EndDocPrinter", "ClosePrinter"});
        EXPECT_EQ(recorder.calls, expected) << row.name;
        ASSERT_EQ(recorder.document.size(), 5002u) << row.name;
        for (std::size_t i = 0; i < 5002; ++i)
            ASSERT_EQ(static_cast<unsigned char>(recorder.document[i]), static_cast<unsigned char>(i * 7 + 1))
                << row.name << ": byte " << i;
    }
}

TEST(Win32SpoolerCalls, ErrorAfterThePageStartedEndsDocumentButNotPage)
{
    const auto spooler = recordingSpooler();
    lintra::testing::FailingStream stream;
    EXPECT_THROW(job::spoolJobDocument("P", stream, "RAW Network Print", {}, *spooler).ok(),
                 std::runtime_error);
    const Calls expected = {kOpen, kDoc, "StartPagePrinter", "EndDocPrinter", "ClosePrinter"};
    EXPECT_EQ(recorder.calls, expected);
}

// A document the spooler did not take at its end waits to be tried again; a
// piece it refused does not (the printer may have part of it).
TEST(Win32SpoolerCalls, ADocumentNotTakenAtItsEndWaitsARefusedPieceFails)
{
    struct Row {
        const char* name;
        void (*inject)(Recorder&);
        DWORD code;
        bool passing;
    };
    const Row rows[] = {
        {"not taken at its end", [](Recorder& r) { r.failEndDoc = true; }, ERROR_INVALID_HANDLE, true},
        {"piece refused", [](Recorder& r) { r.failWriteNumber = 1; }, ERROR_WRITE_FAULT, false},
    };
    for (const Row& row : rows) {
        const auto spooler = recordingSpooler();
        row.inject(recorder);
        job::JobBuffer stream = patternStream(10);
        const auto printed = job::spoolJobDocument("P", stream, "RAW Network Print", {}, *spooler);
        ASSERT_FALSE(printed) << row.name;
        EXPECT_EQ(printed.error().code, row.code) << row.name;
        EXPECT_EQ(printed.error().passing, row.passing) << row.name;
        // The reason fits into one log line.
        EXPECT_FALSE(printed.error().text.empty()) << row.name;
        EXPECT_EQ(printed.error().text.find_first_of("\r\n"), std::string::npos) << row.name;
    }
}

// The failed call's own error comes back with the system's text.
TEST(Win32SpoolerCalls, AFailedStartCarriesTheSystemsCode)
{
    const auto spooler = recordingSpooler();
    recorder.failOpen = true;
    // The recording call returns FALSE without setting an error, so the code is put in place
    // beforehand, where the backend finds it after the failed open.
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    const auto started = spooler->startRawDocument("P", "RAW Network Print");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, ERROR_INVALID_PRINTER_NAME);
    // The wording comes from the system and can depend on its language, so only its presence is
    // checked.
    EXPECT_FALSE(started.error().text.empty());
}

}  // namespace
}  // namespace lintra::platform::win32
