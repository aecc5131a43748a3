/*
 * Carries the odometer between a four-byte status payload and a 64-bit member. Both decode and
 * encode accept the status type only, and a decoded value is encoded again unchanged.
 */
#include "tethering/datapacket/position/OdometerInfo.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

OdometerInfo::OdometerInfo() { setID(MY_ID); }

OdometerInfo::OdometerInfo(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

std::string OdometerInfo::className() const { return "OdometerInfo"; }

void OdometerInfo::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    FieldReader reader(payload, *this);
    reader.require(4);
    // The unsigned 32-bit reading is widened to 64 bits, so large readings stay positive.
    miOdometer = reader.u32();
}

std::vector<uint8_t> OdometerInfo::encode() const {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    // The setter takes any 64-bit value, but only the low 32 bits are sent: 4294967301 goes out as
    // 5, and -1 as 4294967295.
    return FieldWriter(*this).u32(static_cast<uint32_t>(miOdometer)).take();
}

int64_t OdometerInfo::getSizeDynamic() const { return 0; }

std::string OdometerInfo::toString() const {
    return "OdometerInfo [ Odometer = 0x" + PacketValue::hex(miOdometer) + " ]";
}

void OdometerInfo::listFields(Fields& fields) const { fields.forClass<OdometerInfo>().add("miOdometer", miOdometer); }

}  // namespace tethering
