/*
 * Encodes the command that starts a log download; it has no fields, so the type is the one thing
 * encode() checks.
 */
#include "tethering/datapacket/logs/LogStart.h"

#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

LogStart::LogStart() { setID(MY_ID); }

LogStart::LogStart(uint8_t pType) : LogStart() { setType(pType); }

// The tag never sends this packet.
void LogStart::decode(std::span<const uint8_t>) {
    throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to decode Type: ", ")");
}

std::vector<uint8_t> LogStart::encode() const {
    if (getType() != DP_TYPE_SET) {
        // The error is built once, so the text reported through throwException() is the same as
        // that of the exception thrown next.
        auto error = ExceptionType::dataPacketException(*this, "ID: ", " : impossible to encode Type: ", ")");
        throwException(error.message());
        throw error;
    }
    return FieldWriter(*this).take();
}

int64_t LogStart::getSizeDynamic() const { return 0; }

std::string LogStart::toString() const { return "LogStart"; }

// Registers the class without fields, as the packet has none of its own.
void LogStart::listFields(Fields& fields) const { fields.forClass<LogStart>(); }

}  // namespace tethering
