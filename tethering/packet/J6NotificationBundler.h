#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// What a notification about one tag packet carries: the packet id, the packet itself (shared,
// not copied) and the text of the radio frame it came in.
class J6NotificationBundler {
public:
    J6NotificationBundler() = default;
    J6NotificationBundler(int16_t packetId, std::shared_ptr<DataPacket> packet);
    J6NotificationBundler(int16_t packetId, std::shared_ptr<DataPacket> packet, std::string bleFrame);
    virtual ~J6NotificationBundler() = default;

    int16_t PACKET_ID = 0;
    std::shared_ptr<DataPacket> PACKET = std::make_shared<DataPacket>();
    std::string BLEFRAME;
};

}  // namespace tethering
