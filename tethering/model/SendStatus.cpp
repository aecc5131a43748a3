/*
 * Range-checks a stored number before the cast, relying on the enum running without gaps from 0 to
 * 3.
 */
#include "tethering/model/SendStatus.h"

namespace tethering {

std::optional<SendStatus> sendStatus(int64_t rawValue) {
    if (rawValue < static_cast<int64_t>(SendStatus::LOCAL) || rawValue > static_cast<int64_t>(SendStatus::FAILED))
        return std::nullopt;
    return static_cast<SendStatus>(rawValue);
}

}  // namespace tethering
