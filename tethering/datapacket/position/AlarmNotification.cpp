/*
 * Carries a 32-bit alarm status word, decoded and encoded with type STATUS, and tests it against
 * masks. The word is absent until decoded or set; encode() and both mask tests fetch it through
 * getAlarmStatus(), while toString() deals with absence itself.
 */
#include "tethering/datapacket/position/AlarmNotification.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

AlarmNotification::AlarmNotification() { setID(MY_ID); }

AlarmNotification::AlarmNotification(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

std::string AlarmNotification::className() const { return "AlarmNotification"; }

void AlarmNotification::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    FieldReader reader(payload, *this);
    reader.require(4);
    // Widening from an unsigned value keeps bit 31 from becoming a sign: 0x80000000 is stored as
    // 2147483648.
    miAlarmStatus = static_cast<int64_t>(reader.u32());
}

std::vector<uint8_t> AlarmNotification::encode() const {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    // Bits above 32 are dropped on the wire.
    const auto word = static_cast<uint32_t>(getAlarmStatus());
    // A status of 0x100000001 is therefore written as 1.
    return FieldWriter(*this).u32(word).take();
}

int64_t AlarmNotification::getSizeDynamic() const { return 0; }

std::string AlarmNotification::toString() const {
    // Reads the optional directly, so a packet without a status can still be printed.
    const std::string word = miAlarmStatus ? "0x" + PacketValue::hex(*miAlarmStatus) : std::string("nil");
    return "AlarmNotification [ AlarmStatus = " + word + " ]";
}

void AlarmNotification::listFields(Fields& fields) const {
    fields.forClass<AlarmNotification>().add("miAlarmStatus", miAlarmStatus);
}

int64_t AlarmNotification::getAlarmStatus() const {
    return PacketValue::required(miAlarmStatus, *this, "miAlarmStatus");
}
void AlarmNotification::setAlarmStatus(int64_t value) { miAlarmStatus = value; }

// True if all mask bits are set. Status 0x6 with mask 0x3 leaves 0x2, which is not the mask, so
// the result is false. A mask of 0 gives true.
bool AlarmNotification::isAlarmAnd(int64_t miAlarmMask) const {
    return (getAlarmStatus() & miAlarmMask) == miAlarmMask;
}

// True if at least one mask bit is set: status 0x6 with mask 0x3 leaves 0x2, so true. A mask of 0
// gives false, the opposite of isAlarmAnd().
bool AlarmNotification::isAlarmOr(int64_t miAlarmMask) const { return (getAlarmStatus() & miAlarmMask) != 0; }

}  // namespace tethering
