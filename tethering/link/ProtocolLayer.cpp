/*
 * Default behaviour for layers that do not override it: received bytes are ignored, nothing is
 * sent.
 */
#include "tethering/link/ProtocolLayer.h"

namespace tethering {

std::any ProtocolLayer::receive(const std::vector<uint8_t>&) { return std::vector<std::any>{}; }

std::optional<std::vector<uint8_t>> ProtocolLayer::transmitt() { return std::nullopt; }

}  // namespace tethering
