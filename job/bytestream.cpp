#include "job/bytestream.h"

#include <memory>

namespace lintra::job {

namespace {

// Large enough that a file is read in few calls, a multiple of the spooler's
// pieces so that every piece but the last is whole.
constexpr std::size_t kReadPiece = 256 * 1024;

}  // namespace

bool ByteStream::eachPiece(const PieceSink& take)
{
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kReadPiece);
    seek(0);
    while (position() < size()) {
        const std::size_t got = read({buffer.get(), kReadPiece});
        if (got == 0)
            break;
        if (!take({buffer.get(), got}))
            return false;
    }
    return true;
}

}  // namespace lintra::job
