#include "tests/fakes/fakespooler.h"

#include <algorithm>

namespace lintra::testing {

void FakeSpooler::record(std::string call)
{
    calls_.push_back(std::move(call));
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
    for (const auto& [p, bytes] : finished_)
        if (p == printer)
            out.push_back(bytes);
    return out;
}

bool FakeSpooler::openPrinter(const std::string& name, platform::PrinterHandle& handle)
{
    const std::lock_guard lock(mutex_);
    record("OpenPrinter(" + name + ")");
    const bool known = printers.empty() || std::find(printers.begin(), printers.end(), name) != printers.end();
    if (failOpen || !known)
        return false;
    handle = next_++;
    open_.emplace_back(handle, name);
    docs_.emplace_back(handle, std::string());
    return true;
}

bool FakeSpooler::startDocPrinter(platform::PrinterHandle, const platform::DocumentInfo& doc)
{
    const std::lock_guard lock(mutex_);
    record("StartDocPrinter(" + doc.docName + "," + (doc.outputFile ? *doc.outputFile : "null") +
           "," + doc.dataType + ")");
    return !failStartDoc;
}

bool FakeSpooler::startPagePrinter(platform::PrinterHandle)
{
    const std::lock_guard lock(mutex_);
    record("StartPagePrinter");
    return !failStartPage;
}

bool FakeSpooler::writePrinter(platform::PrinterHandle handle, const void* data, std::uint32_t size,
                               std::uint32_t& written)
{
    const std::lock_guard lock(mutex_);
    record("WritePrinter(" + std::to_string(size) + ")");
    if (++writes_ == failWriteNumber) {
        written = 0;
        return false;
    }
    const auto* p = static_cast<const char*>(data);
    document_.append(p, size);
    for (auto& [h, bytes] : docs_)
        if (h == handle)
            bytes.append(p, size);
    written = size;
    return true;
}

bool FakeSpooler::endPagePrinter(platform::PrinterHandle)
{
    const std::lock_guard lock(mutex_);
    record("EndPagePrinter");
    return true;
}

bool FakeSpooler::endDocPrinter(platform::PrinterHandle handle)
{
    const std::lock_guard lock(mutex_);
    record("EndDocPrinter");
    if (failEndDoc)
        return false;
    for (const auto& [h, name] : open_)
        if (h == handle)
            for (const auto& [dh, bytes] : docs_)
                if (dh == handle)
                    finished_.emplace_back(name, bytes);
    return true;
}

bool FakeSpooler::closePrinter(platform::PrinterHandle handle)
{
    const std::lock_guard lock(mutex_);
    record("ClosePrinter");
    std::erase_if(open_, [&](const auto& e) { return e.first == handle; });
    std::erase_if(docs_, [&](const auto& e) { return e.first == handle; });
    return true;
}

} // namespace lintra::testing
