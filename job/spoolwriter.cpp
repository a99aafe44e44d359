#include "job/spoolwriter.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace lintra::job {

platform::Result<void> spoolJobDocument(const std::string& printerName, ByteStream& stream,
                                        const std::string& docName, const platform::JobOrigin& origin,
                                        platform::Spooler& spooler)
{
    auto started = spooler.startJobDocument(printerName, docName, origin);
    if (!started)
        return started.error();
    // An error from here on (no memory, a failing stream) leaves the
    // document unfinished, and its destructor abandons it.
    const std::unique_ptr<platform::RawDocument> document = std::move(started).value();
    // The stream's own pieces (a job's blocks in memory, its file read back
    // in large reads) cut into the spooler's, each handed from where it is.
    std::optional<platform::SystemError> refused;
    std::vector<std::span<const std::byte>> pieces;
    stream.eachPiece([&](std::span<const std::byte> bytes) {
        pieces.clear();
        while (!bytes.empty()) {
            const std::size_t n = std::min(kSpoolPieceSize, bytes.size());
            pieces.push_back(bytes.first(n));
            bytes = bytes.subspan(n);
        }
        if (auto written = document->writePieces(pieces); !written) {
            // The printer got only part of the job: that is no success. The
            // rest is not sent; the document is still ended in order.
            refused = written.error();
            return false;
        }
        return true;
    });
    // A document the spooler did not take at its end (the scheduler went
    // away before it had the job) was not printed either.
    auto taken = document->finish();
    if (refused)
        return *refused;
    return taken;
}

}  // namespace lintra::job
