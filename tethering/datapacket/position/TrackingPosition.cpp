/*
 * Unpacks one status byte into three independent yes/no triggers. Decode is the only step that
 * touches the wire format; encode throws for every type, GET included. Each trigger is an
 * optional, so "not received yet" stays distinct from false: the getters refuse an unset trigger,
 * while toString and the field list accept it.
 */
#include "tethering/datapacket/position/TrackingPosition.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"

namespace tethering {

TrackingPosition::TrackingPosition() { setID(MY_ID); }

TrackingPosition::TrackingPosition(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

void TrackingPosition::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(1);
    const uint8_t flags = reader.u8();
    // Comparing with the mask, rather than with zero, demands every bit of it, which matters if a
    // mask is changed to hold several bits. With the initial masks a byte of 0x05 gives time true,
    // distance false and course true. Bits outside the three masks are ignored.
    mbTrckPosPerTime = (flags & FLAGS_TRCK_POS_PER_TIME_MASK) == FLAGS_TRCK_POS_PER_TIME_MASK;
    mbTrckPosPerDist = (flags & FLAGS_TRCK_POS_PER_DIST_MASK) == FLAGS_TRCK_POS_PER_DIST_MASK;
    mbTrckPosPerCourse = (flags & FLAGS_TRCK_POS_PER_COURSE_MASK) == FLAGS_TRCK_POS_PER_COURSE_MASK;
}

std::vector<uint8_t> TrackingPosition::encode() const {
    throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
}

int64_t TrackingPosition::getSizeDynamic() const { return 0; }

std::string TrackingPosition::toString() const {
    using V = PacketValue;
    return "Tethering.TrackingPosition [TrckPosPerTime= " + V::optionalText(mbTrckPosPerTime) +
           ", TrckPosPerDist= " + V::optionalText(mbTrckPosPerDist) +
           ", TrckPosPerCourse= " + V::optionalText(mbTrckPosPerCourse) + " ]";
}

void TrackingPosition::listFields(Fields& fields) const {
    fields.forClass<TrackingPosition>()
        .add("mbTrckPosPerTime", mbTrckPosPerTime)
        .add("mbTrckPosPerDist", mbTrckPosPerDist)
        .add("mbTrckPosPerCourse", mbTrckPosPerCourse);
}

bool TrackingPosition::isTrckPosPerTime() const {
    return PacketValue::required(mbTrckPosPerTime, *this, "mbTrckPosPerTime");
}
// Changes only this object's copy of the trigger, which the getter, toString and the field list
// then show; no packet can be encoded from it.
void TrackingPosition::setTrckPosPerTime(bool value) { mbTrckPosPerTime = value; }
bool TrackingPosition::isTrckPosPerDist() const {
    return PacketValue::required(mbTrckPosPerDist, *this, "mbTrckPosPerDist");
}
void TrackingPosition::setTrckPosPerDist(bool value) { mbTrckPosPerDist = value; }
bool TrackingPosition::isTrckPosPerCourse() const {
    return PacketValue::required(mbTrckPosPerCourse, *this, "mbTrckPosPerCourse");
}
void TrackingPosition::setTrckPosPerCourse(bool value) { mbTrckPosPerCourse = value; }

}  // namespace tethering
