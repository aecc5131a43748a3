/*
 * Neither decodes nor sends anything itself; its start-byte handlers choose the next receive state
 * and the checksum kind, which updateCrc then obeys: after performStx, further bytes leave the
 * CRC-32 unchanged.
 */
#include "tethering/link/Transport.h"

#include "tools/math/Crc32.h"

namespace tethering {

Transport::Transport(bool bpLite) : mbRxLite(bpLite) {}

std::any Transport::receive(const std::vector<uint8_t>&) { return {}; }

std::optional<std::vector<uint8_t>> Transport::transmitt() { return std::nullopt; }

void Transport::updateCrc(uint8_t data) {
    if (mbRxCrc16.value_or(false)) return;
    miRxCrc32 = tools::Crc32::progress(data, static_cast<uint32_t>(miRxCrc32));
}

void Transport::performStx() {
    // A lite frame goes straight to its data; otherwise the version is awaited first.
    mStatus = mbRxLite.value_or(false) ? StatusRx::ST_WAIT_DATA : StatusRx::ST_WAIT_INFO_VER;
    mbRxCrc16 = true;
}

void Transport::performSTX() {
    mStatus = mbRxLite.value_or(false) ? StatusRx::ST_WAIT_DATA : StatusRx::ST_WAIT_INFO_VER;
    mbRxCrc16 = false;
}

}  // namespace tethering
