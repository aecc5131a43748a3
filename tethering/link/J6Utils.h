#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Makes a new packet of the class that `className` names, with or without the package prefix
// "kvr.qlx.datapacket."; an unknown name gives a plain DataPacket. `id` is the type given to the
// one class made with a type (FotaManagement).
std::shared_ptr<DataPacket> getPacketFromString(std::string_view className, uint8_t id = 0);

// One packet class of the tag protocol: how a new packet of it is made, and how a packet of
// exactly this class is made again as a new one is, for the decoders that take up the packets
// of the last message.
struct PacketClass {
    std::string_view name;  // without the package prefix
    std::shared_ptr<DataPacket> (*make)(uint8_t id);
    void (*renew)(DataPacket& packet, uint8_t id);  // null for a class made new each time
    const std::type_info* type;
};

// The class that `className` names, as getPacketFromString reads it; null for a name no class
// has (getPacketFromString then makes a plain DataPacket and says so).
const PacketClass* findPacketClass(std::string_view className);

// A packet of `packetClass` for a new message: `spare` made again as a new one is, when it is of
// exactly that class and nobody else holds it; a new packet otherwise.
std::shared_ptr<DataPacket> renewedPacket(const PacketClass& packetClass, std::shared_ptr<DataPacket> spare,
                                          uint8_t id = 0);

// Two lower-case hex digits per byte, from the byte's bit pattern; no separator.
std::string Int8sToHex(const std::vector<int8_t>& Int8s);

}  // namespace tethering
