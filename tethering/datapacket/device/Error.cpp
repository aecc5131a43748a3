/*
 * Receives the tag's error reports: decode takes two 16-bit values from a STATUS packet, and the
 * getters hand them out or throw while they are unset. Nothing is sent, so encode ends in the
 * packet error whatever the type.
 */
#include "tethering/datapacket/device/Error.h"

#include "tethering/datapacket/device/DebugText.h"
#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"

namespace tethering {

Error::Error() { setID(MY_ID); }

Error::Error(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

uint16_t Error::getErrPktID() const { return FieldCheck::required(*this, msErrPktID, "packet id"); }

uint16_t Error::getErrCode() const { return FieldCheck::required(*this, msErrCode, "error code"); }

void Error::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    // Two 16-bit fields make 4 bytes: the id of the packet concerned first, then the code.
    reader.require(4);
    const uint16_t packetId = reader.u16();
    msErrCode = reader.u16();
    // Stored last, after both reads, so an id is not left paired with the code of an earlier
    // report.
    msErrPktID = packetId;
}

std::vector<uint8_t> Error::encode() const {
    throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
}

std::string Error::toString() const {
    return "Error [ErrPktID= " + DebugText::optional(msErrPktID) + ", ErrCode= " + DebugText::optional(msErrCode) +
           " ]";
}

void Error::listFields(Fields& fields) const {
    fields.forClass<Error>().add("msErrPktID", msErrPktID).add("msErrCode", msErrCode);
}

}  // namespace tethering
