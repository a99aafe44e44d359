// Gathering small writes into large sends: the job path hands a job over in
// pieces of 16 KiB, and a network send per piece costs a third of the rate.
// Shared by the connection targets of both systems.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace lintra::platform {

class SendGather {
public:
    using Send = std::function<Result<void>(std::span<const std::byte>)>;

    SendGather(std::size_t size, Send send) : size_(size), send_(std::move(send)) {}

    // Keeps the bytes and sends what is gathered once it reaches the size
    // (a piece that large by itself goes out at once).
    Result<void> write(std::span<const std::byte> bytes)
    {
        if (gathered_.empty() && bytes.size() >= size_)
            return send_(bytes);
        gathered_.reserve(size_);
        gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
        if (gathered_.size() < size_)
            return {};
        return flush();
    }

    // Sends what is gathered.
    Result<void> flush()
    {
        if (gathered_.empty())
            return {};
        auto sent = send_(std::span<const std::byte>(gathered_));
        gathered_.clear();
        return sent;
    }

private:
    std::size_t size_;
    Send send_;
    std::vector<std::byte> gathered_;
};

}  // namespace lintra::platform
