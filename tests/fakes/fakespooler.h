// The spooler test double, one for every test and the benchmarks. It records
// each call of the raw documents as text, keeps their bytes and fails the
// calls it is told to fail. Given a real spooler it forwards every document
// to it instead and counts the failures by call and the system's code. With
// recording off it only counts documents and bytes, without a lock, as a
// benchmark's discarding spooler.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/spooler.h"

namespace lintra::testing {

class FakeSpooler final : public platform::Spooler {
public:
    // Failures to inject; none by default.
    std::atomic<bool> failOpen{false};  // the printer cannot be opened: no document starts
    // The refused open's cause may pass (a spooler away, a busy queue).
    std::atomic<bool> openFailurePasses{false};
    int failWriteNumber = 0;  // the n-th write (1-based, over all documents) is refused
    bool failFinish = false;  // the spooler does not take the finished document
    // Calls and bytes are kept; off, they are only counted.
    bool recording = true;

    std::vector<std::string> printers;  // the printer list; empty: any name opens
    std::optional<std::string> defaultName;
    // printer name -> make and model; others have none.
    std::vector<std::pair<std::string, std::string>> makesAndModels;

    FakeSpooler() = default;
    // Documents go to the real spooler (the system's); its failures are counted.
    explicit FakeSpooler(platform::Spooler& real) : real_(&real) {}

    // "startRawDocument(P,RAW Network Print)", "write(16384)", "finish" and
    // "abandon" (destroyed unfinished), in the order they were made.
    std::vector<std::string> calls() const;
    // Every byte taken, in order, of all documents.
    std::string document() const;
    // The bytes of each document of that printer that was finished and taken.
    std::vector<std::string> documentsFor(const std::string& printer) const;
    // Documents finished and taken, and bytes taken, also with recording off.
    std::uint64_t documentsTaken() const { return documentsTaken_.load(); }
    std::uint64_t bytesTaken() const { return bytesTaken_.load(); }
    // Failed calls, "<call> <code>" -> count.
    std::map<std::string, int> failures() const;

    platform::Result<std::unique_ptr<platform::RawDocument>>
    startRawDocument(const std::string& printer, const std::string& docName) override;
    std::vector<std::string> printerNames() override;
    std::optional<std::string> defaultPrinter() override;
    std::optional<std::string> printerMakeAndModel(const std::string& name) override;

private:
    class Document;

    void record(std::string call);
    platform::Result<void> noteFailure(const char* call, platform::Result<void> result);

    platform::Spooler* real_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::string document_;
    std::vector<std::pair<std::string, std::string>> finished_;  // printer, bytes
    std::map<std::string, int> failures_;
    std::atomic<int> writes_{0};
    std::atomic<std::uint64_t> documentsTaken_{0};
    std::atomic<std::uint64_t> bytesTaken_{0};
};

}  // namespace lintra::testing
