/*
 * Carries the one-byte transmission mode in both directions. A status packet from the tag is
 * decoded into an optional, and a set packet is encoded from that same optional, so a decoded mode
 * is also what a later encode sends unless setMode() replaces it.
 */
#include "tethering/datapacket/device/TransmissionMode.h"

#include "tethering/datapacket/device/DebugText.h"
#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

TransmissionMode::TransmissionMode() { setID(MY_ID); }

TransmissionMode::TransmissionMode(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

uint8_t TransmissionMode::getMode() const { return FieldCheck::required(*this, mbMode, "mode"); }

void TransmissionMode::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(1);
    // The byte is kept as it came, without comparing it with the mode constants.
    mbMode = reader.u8();
}

std::vector<uint8_t> TransmissionMode::encode() const {
    if (getType() != DP_TYPE_SET)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    // Reading through getMode() makes an unset mode throw here, so no set packet goes out without
    // a chosen mode.
    return FieldWriter(*this).u8(getMode()).take();
}

std::string TransmissionMode::toString() const {
    return "Tethering.TransmissionMode [Mode= " + DebugText::optional(mbMode) + " ]";
}

void TransmissionMode::listFields(Fields& fields) const { fields.forClass<TransmissionMode>().add("mbMode", mbMode); }

}  // namespace tethering
