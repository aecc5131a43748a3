/*
 * Sends a GET without fields and ignores whatever payload comes back, so decode takes an empty or
 * unexpected answer without an error.
 */
#include "tethering/datapacket/device/Ping.h"

#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

Ping::Ping() { setID(MY_ID); }

Ping::Ping(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

void Ping::decode(std::span<const uint8_t>) {}

std::vector<uint8_t> Ping::encode() const {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to encode Type: ", ")");
    return FieldWriter(*this).take();
}

std::string Ping::toString() const { return "Ping"; }

}  // namespace tethering
