#pragma once
#include <cstdint>
#include <optional>

namespace tethering {

// Upload state of a stored tag log record, kept as its number in J6Data::flag.
enum class SendStatus : int64_t {
    LOCAL = 0,
    WAITING = 1,
    SENT = 2,
    FAILED = 3,
};

// The state a stored number names; none for any other number.
std::optional<SendStatus> sendStatus(int64_t rawValue);

}  // namespace tethering
