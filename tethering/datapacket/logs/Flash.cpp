/*
 * Sends a flash operation to the tag as a get packet and reads the operation byte back from a
 * status packet. Both directions share one member, so decoding an answer replaces the operation
 * that was set.
 */
#include "tethering/datapacket/logs/Flash.h"

#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

Flash::Flash() { setID(MY_ID); }

Flash::Flash(uint8_t pType) : Flash() { setType(pType); }

void Flash::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to decode Type: ", ")");
    FieldReader reader(payload, *this);
    reader.require(1);
    // After this, encoding again would send the decoded value unless setDevOperation() is called
    // first.
    mbDevOperation = reader.u8();
}

std::vector<uint8_t> Flash::encode() const {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to encode Type: ", ")");
    // Unlike a bare request, this get packet carries one byte after the packet word.
    return FieldWriter(*this).u8(mbDevOperation).take();
}

int64_t Flash::getSizeDynamic() const { return 0; }

std::string Flash::toString() const { return "Flash"; }

uint8_t Flash::getDevOperation() const { return mbDevOperation; }
void Flash::setDevOperation(uint8_t value) { mbDevOperation = value; }

void Flash::listFields(Fields& fields) const { fields.forClass<Flash>().add("mbDevOperation", mbDevOperation); }

}  // namespace tethering
