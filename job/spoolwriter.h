// The raw spool writer: one job's bytes, unchanged, as one RAW document with
// one page.
#pragma once

#include <string>

#include "job/bytestream.h"
#include "platform/spooler.h"

namespace lintra::job {

inline constexpr std::size_t kSpoolPieceSize = 16384;

// Sends the whole stream (from its first byte) to the printer in pieces of
// at most kSpoolPieceSize bytes, as one document for one job from a client.
// Succeeds when the document was started, every piece was taken by the
// spooler and the spooler took the finished document; otherwise the error
// that ended it: the spooler's or the target's own (a refused write: the
// error of that write; its `passing` says whether trying again later may
// help). An error the stream raises passes to the caller, and the document
// is abandoned.
platform::Result<void> spoolJobDocument(const std::string& printerName, ByteStream& stream,
                                        const std::string& docName, const platform::JobOrigin& origin,
                                        platform::Spooler& spooler);

}  // namespace lintra::job
