/*
 * Requests an acceleration reading with a bare GET packet and decodes the STATUS report that
 * carries it. The three values are kept in one shared CrashSampleDataItem, which both constructors
 * create.
 */
#include "tethering/datapacket/position/AccelerationInfo.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

AccelerationInfo::AccelerationInfo() {
    setID(MY_ID);
    // Created here so that decode() can use the item without a null check.
    accelerations = std::make_shared<CrashSampleDataItem>();
}

AccelerationInfo::AccelerationInfo(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
    accelerations = std::make_shared<CrashSampleDataItem>();
}

std::string AccelerationInfo::className() const { return "AccelerationInfo"; }

void AccelerationInfo::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    FieldReader reader(payload, *this);
    // Three axes of 16 bits each make 6 bytes; anything after them is left unread.
    reader.require(6);
    std::vector<uint16_t> values;
    // The values are passed on as unsigned 16-bit words in payload order.
    for (int axis = 0; axis < 3; ++axis) values.push_back(reader.u16());
    // Updates the existing item and does not replace it, so whoever holds the pointer from
    // getAccelerations() shares the new reading.
    accelerations->setData(values);
}

std::vector<uint8_t> AccelerationInfo::encode() const {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    return FieldWriter(*this).take();
}

int64_t AccelerationInfo::getSizeDynamic() const { return 0; }

std::string AccelerationInfo::toString() const {
    return "AccelerationInfo: [ Optional(" + PacketValue::objectDescription("CrashSampleDataItem", accelerations.get()) +
           ") ]";
}

void AccelerationInfo::listFields(Fields& fields) const {
    fields.forClass<AccelerationInfo>().add("accelerations", accelerations);
}

}  // namespace tethering
