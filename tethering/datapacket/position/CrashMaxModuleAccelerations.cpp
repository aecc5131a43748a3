/*
 * Reads a status packet with a crash id and one group of three 16-bit values, which land in a
 * public array that starts as zeros. The id is optional and its getter needs it set, so it is the
 * id, not the array, that shows whether anything has arrived. Encoding is refused for every packet
 * type.
 */
#include "tethering/datapacket/position/CrashMaxModuleAccelerations.h"

#include "tethering/datapacket/position/CrashSampleDataItem.h"
#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"

namespace tethering {

namespace {
std::size_t crashMaxModuleAccelerationsAxisCount() {
    return static_cast<std::size_t>(CrashSampleDataItem::sharedInstance().MAX_NUM_ACCELERATION_AXIS);
}
}  // namespace

CrashMaxModuleAccelerations::CrashMaxModuleAccelerations() : module(crashMaxModuleAccelerationsAxisCount(), 0) { setID(MY_ID); }

CrashMaxModuleAccelerations::CrashMaxModuleAccelerations(uint8_t pType) : module(crashMaxModuleAccelerationsAxisCount(), 0) {
    setID(MY_ID);
    setType(pType);
}

void CrashMaxModuleAccelerations::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    FieldReader reader(payload, *this);
    // Seven bytes: the id and three two-byte values. Anything after them is left unread.
    reader.require(1 + 2 * 3);
    const uint8_t crashId = reader.u8();
    std::vector<uint16_t> values;
    for (int axis = 0; axis < 3; ++axis) values.push_back(reader.u16());
    // The first change to the object; every read from the payload is already done by now.
    mbCrashId = crashId;
    // In place; an array a caller shortened is grown back to hold the values.
    if (module.size() < values.size()) module.resize(values.size(), 0);
    // Elements past the third, if a caller lengthened the array, keep their old values.
    for (std::size_t i = 0; i < values.size(); ++i) module[i] = values[i];
}

std::vector<uint8_t> CrashMaxModuleAccelerations::encode() const {
    throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
}

int64_t CrashMaxModuleAccelerations::getSizeDynamic() const { return 0; }

std::string CrashMaxModuleAccelerations::toString() const {
    std::string text = "CrashMaxModuleAccelerations [mbCrashId= " + PacketValue::optionalText(mbCrashId) + ", module=[ ";
    // Bounded twice because callers can resize the array: with two elements, 5 and 7, the list
    // reads "5, 7", and extra elements are not shown.
    for (std::size_t i = 0; i < 3 && i < module.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(module[i]);
    return text + " ]";
}

void CrashMaxModuleAccelerations::listFields(Fields& fields) const {
    fields.forClass<CrashMaxModuleAccelerations>().add("mbCrashId", mbCrashId).add("module", module);
}

uint8_t CrashMaxModuleAccelerations::getCrashId() const {
    return PacketValue::required(mbCrashId, *this, "mbCrashId");
}
void CrashMaxModuleAccelerations::setCrashId(uint8_t value) { mbCrashId = value; }

}  // namespace tethering
