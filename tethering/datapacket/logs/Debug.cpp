/*
 * Holds a debug code and its datum as received from the tag. decode() reads both from the payload
 * and stores them through the setters; encode() only reports the attempt and yields no bytes. Both
 * values are optional, so a packet that was never filled prints "nil" for each.
 */
#include "tethering/datapacket/logs/Debug.h"

#include "tethering/packet/FieldReader.h"

namespace tethering {

namespace {
// Two 16-bit values of two bytes each.
constexpr std::size_t kDebugPayloadSize = 4;

std::string debugOptionalText(const std::optional<int64_t>& value) {
    return value ? "Optional(" + std::to_string(*value) + ")" : "nil";
}
}  // namespace

// MY_ID is a member with an initializer, so it already has its value when this body runs.
Debug::Debug() { setID(MY_ID); }

Debug::Debug(uint8_t pType) : Debug() { setType(pType); }

// A wrong type is only reported: the tag's debug reports are read whatever their type.
void Debug::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throwException("ID: " + std::to_string(getID()) + " : impossible to decode Type: " + std::to_string(getType()));
    FieldReader reader(payload, *this);
    reader.require(kDebugPayloadSize);
    // Widened from 16 bits, so a decoded value lies between 0 and 65535; the setters take any
    // 64-bit value.
    const int64_t code = reader.u16();
    const int64_t datum = reader.u16();
    setDbgCode(code);
    setDbgData(datum);
}

// The application never sends debug packets: nothing, not even the packet word.
std::vector<uint8_t> Debug::encode() const {
    throwException("ID: " + std::to_string(getID()) + " : impossible to encode Type: " + std::to_string(getType()));
    // Callers must be ready for an empty vector when the report above returns.
    return {};
}

int64_t Debug::getSizeDynamic() const { return 0; }

std::string Debug::toString() const {
    return "Debug  [DbgCode= " + debugOptionalText(miDbgCode) + " , DbgData= " + debugOptionalText(miDbgData) + " ]";
}

std::optional<int64_t> Debug::getDbgCode() const { return miDbgCode; }
void Debug::setDbgCode(int64_t value) { miDbgCode = value; }
std::optional<int64_t> Debug::getDbgData() const { return miDbgData; }
void Debug::setDbgData(int64_t value) { miDbgData = value; }

void Debug::listFields(Fields& fields) const {
    fields.forClass<Debug>().add("MY_ID", MY_ID).add("miDbgCode", miDbgCode).add("miDbgData", miDbgData);
}

}  // namespace tethering
