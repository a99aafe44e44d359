#include "tests/fakes/fakespooler.h"

#include <algorithm>

namespace lintra::testing {

namespace {

const platform::SystemError kRefused{1, "refused by the test"};

}  // namespace

// One document of the fake: its printer, its bytes so far, and the real
// document behind it when the fake forwards.
class FakeSpooler::Document final : public platform::RawDocument {
public:
    Document(FakeSpooler& spooler, std::string printer, std::unique_ptr<platform::RawDocument> real)
        : spooler_(spooler), printer_(std::move(printer)), real_(std::move(real))
    {}
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    // The real document (if any) abandons itself as it goes.
    ~Document() override
    {
        if (!finished_)
            spooler_.record("abandon");
    }

    platform::Result<void> write(std::span<const std::byte> bytes) override
    {
        spooler_.record("write(" + std::to_string(bytes.size()) + ")");
        // The number runs on across all documents of this spooler, and refused writes use one up
        // too.
        const int number = ++spooler_.writes_;
        platform::Result<void> result;
        if (real_)
            result = spooler_.noteFailure("write", real_->write(bytes));
        else if (number == spooler_.failWriteNumber)
            result = kRefused;
        if (!result)
            return result;
        // Reached only by accepted writes. Relaxed order is enough for a total that no other data
        // depends on.
        spooler_.bytesTaken_.fetch_add(bytes.size(), std::memory_order_relaxed);
        if (spooler_.recording) {
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            bytes_.append(text);
            const std::lock_guard lock(spooler_.mutex_);
            // Collects the bytes of all documents in the order of their writes, so documents
            // written at the same time mix here, while bytes_ keeps each one apart.
            spooler_.document_.append(text);
        }
        return {};
    }

    platform::Result<void> finish() override
    {
        spooler_.record("finish");
        // Set before the outcome is known, so that a failed finish is not recorded as abandoned as
        // well.
        finished_ = true;
        platform::Result<void> result;
        if (real_)
            result = spooler_.noteFailure("finish", real_->finish());
        else if (spooler_.failFinish)
            result = kRefused;
        if (!result)
            return result;
        spooler_.documentsTaken_.fetch_add(1, std::memory_order_relaxed);
        if (spooler_.recording) {
            const std::lock_guard lock(spooler_.mutex_);
            // Only documents that finished successfully get here. The bytes are moved out, leaving
            // this document's own copy empty.
            spooler_.finished_.emplace_back(printer_, std::move(bytes_));
        }
        return {};
    }

private:
    FakeSpooler& spooler_;
    const std::string printer_;
    std::unique_ptr<platform::RawDocument> real_;
    std::string bytes_;
    bool finished_ = false;
};

void FakeSpooler::record(std::string call)
{
    if (!recording)
        return;
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

platform::Result<void> FakeSpooler::noteFailure(const char* call, platform::Result<void> result)
{
    if (!result) {
        const std::lock_guard lock(mutex_);
        // The key joins call and code, so a write failing with code 5 counts under "write 5". The
        // result is passed on unchanged.
        ++failures_[std::string(call) + " " + std::to_string(result.error().code)];
    }
    return result;
}

std::vector<std::string> FakeSpooler::calls() const
{
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::string FakeSpooler::document() const
{
    const std::lock_guard lock(mutex_);
    return document_;
}

std::vector<std::string> FakeSpooler::documentsFor(const std::string& printer) const
{
    const std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Results come in the order in which the documents finished.
    for (const auto& [p, bytes] : finished_)
        if (p == printer)
            out.push_back(bytes);
    return out;
}

std::map<std::string, int> FakeSpooler::failures() const
{
    const std::lock_guard lock(mutex_);
    return failures_;
}

platform::Result<std::unique_ptr<platform::RawDocument>>
FakeSpooler::startRawDocument(const std::string& printer, const std::string& docName)
{
    record("startRawDocument(" + printer + "," + docName + ")");
    std::unique_ptr<platform::RawDocument> real;
    if (real_) {
        auto started = real_->startRawDocument(printer, docName);
        if (!started) {
            const std::lock_guard lock(mutex_);
            ++failures_["startRawDocument " + std::to_string(started.error().code)];
            return started.error();
        }
        real = std::move(started).value();
    } else {
        const bool known =
            printers.empty() || std::find(printers.begin(), printers.end(), printer) != printers.end();
        if (failOpen || !known) {
            platform::SystemError refused = kRefused;
            refused.passing = openFailurePasses;
            return refused;
        }
    }
    return std::unique_ptr<platform::RawDocument>(
        std::make_unique<Document>(*this, printer, std::move(real)));
}

std::vector<std::string> FakeSpooler::printerNames() { return real_ ? real_->printerNames() : printers; }

std::optional<std::string> FakeSpooler::defaultPrinter()
{
    return real_ ? real_->defaultPrinter() : defaultName;
}

std::optional<std::string> FakeSpooler::printerMakeAndModel(const std::string& name)
{
    if (real_)
        return real_->printerMakeAndModel(name);
    // The first entry for the name wins; a printer without one gives no value.
    for (const auto& [printer, makeAndModel] : makesAndModels) {
        if (printer == name)
            return makeAndModel;
    }
    return std::nullopt;
}

}  // namespace lintra::testing
