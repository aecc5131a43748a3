/*
 * Reads a status packet with a crash id, three 16-bit maxima and three 16-bit minima. Both public
 * arrays start as zeros, sized through the shared CrashSampleDataItem, while the id starts unset;
 * zeros alone therefore don't tell whether a decode took place. The payload is read into locals
 * first and copied into the object afterwards, and encoding is refused for every packet type.
 */
#include "tethering/datapacket/position/CrashMaxMinAccelerations.h"

#include "tethering/datapacket/position/CrashSampleDataItem.h"
#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"

namespace tethering {

namespace {

// The axis count is an instance member of CrashSampleDataItem, not a static one, hence the detour
// through the shared instance.
std::size_t crashMaxMinAccelerationsAxisCount() {
    return static_cast<std::size_t>(CrashSampleDataItem::sharedInstance().MAX_NUM_ACCELERATION_AXIS);
}

// Writes the values in place; an array a caller shortened is grown back to hold them.
void writeAxes(std::vector<uint16_t>& target, const std::vector<uint16_t>& values) {
    // Never shrinks: a one-element target becomes three long, while a five-element target keeps
    // its last two elements as they were.
    if (target.size() < values.size()) target.resize(values.size(), 0);
    for (std::size_t i = 0; i < values.size(); ++i) target[i] = values[i];
}

}  // namespace

CrashMaxMinAccelerations::CrashMaxMinAccelerations() : max(crashMaxMinAccelerationsAxisCount(), 0), min(crashMaxMinAccelerationsAxisCount(), 0) { setID(MY_ID); }

CrashMaxMinAccelerations::CrashMaxMinAccelerations(uint8_t pType)
    : max(crashMaxMinAccelerationsAxisCount(), 0), min(crashMaxMinAccelerationsAxisCount(), 0) {
    setID(MY_ID);
    setType(pType);
}

void CrashMaxMinAccelerations::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    FieldReader reader(payload, *this);
    // 13 bytes: the id, then two groups of three two-byte values.
    reader.require(1 + 2 * 2 * 3);
    const uint8_t crashId = reader.u8();
    std::vector<uint16_t> largest;
    std::vector<uint16_t> smallest;
    for (int axis = 0; axis < 3; ++axis) largest.push_back(reader.u16());
    // All three maxima precede the first minimum in the payload, so the two loops can't be merged
    // into one that reads a pair per axis.
    for (int axis = 0; axis < 3; ++axis) smallest.push_back(reader.u16());
    mbCrashId = crashId;
    writeAxes(max, largest);
    writeAxes(min, smallest);
}

std::vector<uint8_t> CrashMaxMinAccelerations::encode() const {
    throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
}

int64_t CrashMaxMinAccelerations::getSizeDynamic() const { return 0; }

// Ends after the third maximum, without a closing bracket or the minimum values.
std::string CrashMaxMinAccelerations::toString() const {
    std::string text = "CrashMaxMinAccelerations [mbCrashId= " + PacketValue::optionalText(mbCrashId) + ", max=[ ";
    for (std::size_t i = 0; i < 3 && i < max.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(max[i]);
    return text;
}

void CrashMaxMinAccelerations::listFields(Fields& fields) const {
    fields.forClass<CrashMaxMinAccelerations>().add("mbCrashId", mbCrashId).add("max", max).add("min", min);
}

uint8_t CrashMaxMinAccelerations::getCrashId() const { return PacketValue::required(mbCrashId, *this, "mbCrashId"); }
void CrashMaxMinAccelerations::setCrashId(uint8_t value) { mbCrashId = value; }

}  // namespace tethering
