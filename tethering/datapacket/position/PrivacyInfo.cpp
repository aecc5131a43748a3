/*
 * Asks for a travelled distance and holds the answer. Encode produces just the empty GET request,
 * decode accepts just the status type, and the value then waits in an optional that getTravelDist
 * insists on and toString prints even when unset.
 */
#include "tethering/datapacket/position/PrivacyInfo.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

PrivacyInfo::PrivacyInfo() { setID(MY_ID); }

PrivacyInfo::PrivacyInfo(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

void PrivacyInfo::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(2);
    // The 16-bit reading is widened to 64 bits, so a decoded distance lies in 0 to 65535. A value
    // from setTravelDist has no such limit, since encode never writes the distance.
    mlTravelDist = reader.u16();
}

std::vector<uint8_t> PrivacyInfo::encode() const {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    return FieldWriter(*this).take();
}

int64_t PrivacyInfo::getSizeDynamic() const { return 0; }

std::string PrivacyInfo::toString() const {
    return "PrivacyInfo [TravelDist=  " + PacketValue::optionalText(mlTravelDist) + " ]";
}

void PrivacyInfo::listFields(Fields& fields) const { fields.forClass<PrivacyInfo>().add("mlTravelDist", mlTravelDist); }

int64_t PrivacyInfo::getTravelDist() const { return PacketValue::required(mlTravelDist, *this, "mlTravelDist"); }
void PrivacyInfo::setTravelDist(int64_t value) { mlTravelDist = value; }

}  // namespace tethering
