#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Makes a new packet of the class that `className` names, with or without the package prefix
// "kvr.qlx.datapacket."; an unknown name gives a plain DataPacket. `id` is the type given to the
// one class made with a type (FotaManagement).
std::shared_ptr<DataPacket> getPacketFromString(std::string_view className, uint8_t id = 0);

// Two lower-case hex digits per byte, from the byte's bit pattern; no separator.
std::string Int8sToHex(const std::vector<int8_t>& Int8s);

}  // namespace tethering
