/*
 * Receives and requests one byte of system information. A status packet is decoded into an
 * optional, which getSpare() reads; a get packet is encoded as a bare request. Both directions
 * check the type first, so it has to be set before either call.
 */
#include "tethering/datapacket/device/SysInfo.h"

#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

SysInfo::SysInfo() { setID(MY_ID); }

SysInfo::SysInfo(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

uint8_t SysInfo::getSpare() const { return FieldCheck::required(*this, mbSpare, "system information"); }

void SysInfo::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(1);
    // A packet of another type has already thrown by now, so it leaves the stored byte as it was.
    mbSpare = reader.u8();
}

std::vector<uint8_t> SysInfo::encode() const {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    // No field is added, so the request carries only the packet word.
    return FieldWriter(*this).take();
}

std::string SysInfo::toString() const { return "SysInfo"; }

void SysInfo::listFields(Fields& fields) const { fields.forClass<SysInfo>().add("mbSpare", mbSpare); }

}  // namespace tethering
