/*
 * Splits a status packet into a two-byte header, kept in this object, and the remaining bytes,
 * handed to a shared CrashSamples object. Both constructors create that object, so callers can
 * fetch it before the first decode. The other packet types are refused, and there is no outgoing
 * form.
 */
#include "tethering/datapacket/position/CrashData.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"

namespace tethering {

CrashData::CrashData() {
    setID(MY_ID);
    crashSamples = std::make_shared<CrashSamples>();
}

CrashData::CrashData(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
    crashSamples = std::make_shared<CrashSamples>();
}

void CrashData::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    FieldReader reader(payload, *this);
    // Only the header is demanded: a payload of exactly two bytes passes and gives the sample list
    // an empty span.
    reader.require(2);
    const uint8_t crashId = reader.u8();
    const uint8_t counter = reader.u8();
    setCrashId(crashId);
    setPktCounter(counter);
    // The pointer is a public member that a caller may have reset. An existing list is reused, so
    // whoever already holds it sees the new samples.
    if (!crashSamples) crashSamples = std::make_shared<CrashSamples>();
    crashSamples->setCrashDataStream(payload.subspan(2));
}

std::vector<uint8_t> CrashData::encode() const {
    throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
}

int64_t CrashData::getSizeDynamic() const { return 0; }

std::string CrashData::toString() const {
    return "CrashData [ CrashId= " + PacketValue::optionalText(mbCrashId) +
           ", PktCounter= " + PacketValue::optionalText(mbPktCounter) + " ]";
}

void CrashData::listFields(Fields& fields) const {
    fields.forClass<CrashData>()
        .add("mbCrashId", mbCrashId)
        .add("mbPktCounter", mbPktCounter)
        .add("crashSamples", crashSamples);
}

uint8_t CrashData::getCrashId() const { return PacketValue::required(mbCrashId, *this, "mbCrashId"); }
void CrashData::setCrashId(uint8_t value) { mbCrashId = value; }
uint8_t CrashData::getPktCounter() const { return PacketValue::required(mbPktCounter, *this, "mbPktCounter"); }
void CrashData::setPktCounter(uint8_t value) { mbPktCounter = value; }

}  // namespace tethering
