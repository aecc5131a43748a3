#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Makes a new packet of the class that `className` names, with or without the package prefix
// "kvr.qlx.datapacket."; an unknown name gives a plain DataPacket. `id` is the type given to the
// one class made with a type (FotaManagement).
std::shared_ptr<DataPacket> getPacketFromString(const std::string& className, uint8_t id = 0);

}  // namespace tethering
