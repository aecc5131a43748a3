/*
 * Fills a bundle by moving its parts in; the two-argument form leaves the frame text empty, and
 * the default member values give way to the arguments.
 */
#include "tethering/packet/J6NotificationBundler.h"

#include <utility>

namespace tethering {

J6NotificationBundler::J6NotificationBundler(int16_t packetId, std::shared_ptr<DataPacket> packet)
    : PACKET_ID(packetId), PACKET(std::move(packet)) {}

J6NotificationBundler::J6NotificationBundler(int16_t packetId, std::shared_ptr<DataPacket> packet, std::string bleFrame)
    : PACKET_ID(packetId), PACKET(std::move(packet)), BLEFRAME(std::move(bleFrame)) {}

}  // namespace tethering
