/*
 * Extends the trip report with a time and a cause byte. Decode reads a five-byte status payload,
 * scales distance and time by ten, and puts the distance in the base class, whose inherited
 * dictionary then uploads it already scaled.
 */
#include "tethering/datapacket/position/TripInfoDetailed.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"

namespace tethering {

TripInfoDetailed::TripInfoDetailed() { setID(MY_ID); }

// The base constructor has set id 25 by now, so the body must set the id again. MY_ID here is this
// class's own member, 51, which hides the base constant.
TripInfoDetailed::TripInfoDetailed(uint8_t pType) : TripInfo(pType) { setID(MY_ID); }

void TripInfoDetailed::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(5);
    // Widened before multiplying so the result is a 64-bit value: a reading of 65535 becomes
    // 655350, beyond what 16 bits hold.
    const int64_t distance = static_cast<int64_t>(reader.u16()) * 10;
    const int64_t time = static_cast<int64_t>(reader.u16()) * 10;
    const uint8_t cause = reader.u8();
    // Stored only after all three reads, so a failed read changes no field.
    setPartialTravelDist(distance);
    mlPartialTime = time;
    mbCause = cause;
}

std::string TripInfoDetailed::toString() const {
    using V = PacketValue;
    return "Tethering.TripInfoDetailed [PartialTravelDist= " + V::optionalText(mlPartialTravelDist) +
           ", PartialTravelTime= " + V::optionalText(mlPartialTime) + ", Cause= " + V::optionalText(mbCause) + " ]";
}

void TripInfoDetailed::listFields(Fields& fields) const {
    fields.forClass<TripInfoDetailed>()
        .add("MY_ID", MY_ID)
        .add("mlPartialTime", mlPartialTime)
        .add("mbCause", mbCause);
}

int64_t TripInfoDetailed::getPartialTime() const {
    return PacketValue::required(mlPartialTime, *this, "mlPartialTime");
}
void TripInfoDetailed::setPartialTime(int64_t value) { mlPartialTime = value; }
uint8_t TripInfoDetailed::getCause() const { return PacketValue::required(mbCause, *this, "mbCause"); }
void TripInfoDetailed::setCause(uint8_t value) { mbCause = value; }

}  // namespace tethering
