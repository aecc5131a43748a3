/*
 * Builds the acknowledgement of a log chunk: the handle in one byte, then the size in 16 bits.
 * Handle and size both start at 0, so they have to be set from the received chunk before encode()
 * is called.
 */
#include "tethering/datapacket/logs/LogAck.h"

#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

// MY_ID is an ordinary member, but its initialiser runs before this body, so setID() reads 13.
LogAck::LogAck() { setID(MY_ID); }

LogAck::LogAck(uint8_t pType) : LogAck() { setType(pType); }

// The tag never sends an acknowledgement; a received one is only reported.
void LogAck::decode(std::span<const uint8_t>) {
    throwException("ID: " + std::to_string(getID()) + ": impossible to decode Type: " + std::to_string(getType()));
}

std::vector<uint8_t> LogAck::encode() const {
    if (getType() != DP_TYPE_SET)
        throwException("ID: " + std::to_string(getID()) + ": impossible to encode Type: " + std::to_string(getType()));
    // The size field is 16 bits wide: a larger or negative size would acknowledge another amount.
    if (miSize < 0 || miSize > 0xFFFF)
        throw ExceptionType::dataPacketException("ID: " + std::to_string(getID()) +
                                                 ": size out of range: " + std::to_string(miSize));
    // The range check above means the cast loses nothing. Handle 5 and size 300 are written as one
    // byte 5 and one 16-bit 300.
    return FieldWriter(*this).u8(mbHandle).u16(static_cast<uint16_t>(miSize)).take();
}

int64_t LogAck::getSizeDynamic() const { return 0; }

std::string LogAck::toString() const {
    return "LogAck [Handle= " + std::to_string(mbHandle) + " , Size= " + std::to_string(miSize) + "]";
}

void LogAck::setHandle(uint8_t value) { mbHandle = value; }
uint8_t LogAck::getHandle() const { return mbHandle; }
int64_t LogAck::getSize() const { return miSize; }
// Takes any value; the 16-bit limit is enforced only in encode().
void LogAck::setSize(int64_t value) { miSize = value; }

void LogAck::listFields(Fields& fields) const {
    fields.forClass<LogAck>().add("MY_ID", MY_ID).add("mbHandle", mbHandle).add("miSize", miSize);
}

}  // namespace tethering
