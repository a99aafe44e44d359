// The raw spool writer: one job's bytes, unchanged, as one RAW document with
// one page.
#pragma once

#include <string>

#include "job/bytestream.h"
#include "platform/spooler.h"

namespace lintra::job {

inline constexpr std::size_t kSpoolPieceSize = 16384;

// Sends the whole stream (from its first byte) to the printer in pieces of
// at most kSpoolPieceSize bytes. True when the document was started, every
// piece was taken by the spooler and the spooler took the finished document;
// false otherwise. An error the stream raises passes to the caller, and the
// document is abandoned.
bool sendRawDocument(const std::string& printerName, ByteStream& stream, const std::string& docName,
                     platform::Spooler& spooler = platform::systemSpooler());

// The same, with the spooler's error when the document was not taken whole
// (its `passing` says whether trying again later may help).
platform::Result<void> spoolRawDocument(const std::string& printerName, ByteStream& stream,
                                        const std::string& docName,
                                        platform::Spooler& spooler = platform::systemSpooler());

}  // namespace lintra::job
