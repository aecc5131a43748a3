#pragma once
#include <cstdint>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Short names of the three packet types for the tables of packet cases.
inline constexpr uint8_t GET = DataPacket::DP_TYPE_GET;
inline constexpr uint8_t SET = DataPacket::DP_TYPE_SET;
inline constexpr uint8_t STATUS = DataPacket::DP_TYPE_STATUS;

}  // namespace tethering
