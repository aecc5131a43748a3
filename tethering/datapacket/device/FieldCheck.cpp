/*
 * Builds the refusal texts for missing or short packet values; unset and atLeast add the reason,
 * and refuse puts the packet's id and type in front and throws.
 */
#include "tethering/datapacket/device/FieldCheck.h"

#include "tethering/packet/ExceptionType.h"

namespace tethering {

void FieldCheck::refuse(const DataPacket& packet, const std::string& reason) {
    throw ExceptionType::dataPacketException("ID: " + std::to_string(packet.getID()) +
                                             " Type: " + std::to_string(packet.getType()) + " : " + reason);
}

void FieldCheck::unset(const DataPacket& packet, const char* name) {
    refuse(packet, std::string(name) + " is not set");
}

// An exact fit passes. Two bytes where four are needed give "challenge holds 2 bytes where 4 are
// needed".
void FieldCheck::atLeast(const DataPacket& packet, std::size_t size, std::size_t needed, const char* name) {
    if (size < needed)
        refuse(packet, std::string(name) + " holds " + std::to_string(size) + " bytes where " +
                           std::to_string(needed) + " are needed");
}

}  // namespace tethering
