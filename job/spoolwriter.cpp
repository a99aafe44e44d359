#include "job/spoolwriter.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace lintra::job {

platform::Result<void> spoolJobDocument(const std::string& printerName, ByteStream& stream,
                                        const std::string& docName, const platform::JobOrigin& origin,
                                        platform::Spooler& spooler)
{
    auto started = spooler.startJobDocument(printerName, docName, origin);
    if (!started)
        return started.error();
    // An error from here on (no memory for the buffer, a failing stream)
    // leaves the document unfinished, and its destructor abandons it.
    const std::unique_ptr<platform::RawDocument> document = std::move(started).value();
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(kSpoolPieceSize);
    stream.seek(0);
    std::optional<platform::SystemError> refused;
    while (stream.position() < stream.size()) {
        const auto left = static_cast<std::uint64_t>(stream.size() - stream.position());
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kSpoolPieceSize, left));
        const std::size_t got = stream.read({buffer.get(), want});
        if (auto written = document->write({buffer.get(), got}); !written) {
            // The printer got only part of the job: that is no success. The
            // rest is not sent; the document is still ended in order.
            refused = written.error();
            break;
        }
    }
    // A document the spooler did not take at its end (the scheduler went
    // away before it had the job) was not printed either.
    auto taken = document->finish();
    if (refused)
        return *refused;
    return taken;
}

}  // namespace lintra::job
