/*
 * Turns a STATUS payload into a number type, a size and the number's bytes written out as decimal
 * text. Until decode or the setters have filled a field, its getter throws. encode accepts the
 * same type alone and writes no fields, so a stored number does not go back out.
 */
#include "tethering/datapacket/device/MSISDNInfo.h"

#include "tethering/datapacket/device/DebugText.h"
#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

MSISDNInfo::MSISDNInfo() { setID(MY_ID); }

MSISDNInfo::MSISDNInfo(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

const std::string& MSISDNInfo::getMSISDN() const { return FieldCheck::required(*this, MSISDN, "MSISDN"); }

uint16_t MSISDNInfo::getSize() const { return FieldCheck::required(*this, size, "size"); }

uint16_t MSISDNInfo::getNumberType() const { return FieldCheck::required(*this, numberType, "number type"); }

void MSISDNInfo::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(2);
    const uint16_t type = reader.u8();
    const uint16_t count = reader.u8();
    // The number bytes as their decimal values, "[51, 52, 53]"; none gives the empty text.
    std::string number;
    // Bytes 0 and 1 are the header, so the text starts at index 2: the payload 1, 3, 51, 52, 53
    // gives type 1, size 3 and "[51, 52, 53]".
    if (payload.size() > 2) {
        number = "[";
        for (std::size_t i = 2; i < payload.size(); ++i) {
            if (i > 2) number += ", ";
            number += std::to_string(payload[i]);
        }
        number += "]";
    }
    // The members are assigned last, so a payload refused by the checks above leaves the earlier
    // values in place.
    numberType = type;
    size = count;
    MSISDN = std::move(number);
}

std::vector<uint8_t> MSISDNInfo::encode() const {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    return FieldWriter(*this).take();
}

// Reads the optional itself, because getSize throws while no size is stored.
int64_t MSISDNInfo::getSizeDynamic() const { return size.value_or(0); }

std::string MSISDNInfo::toString() const {
    return "MSISDNInfo [size= " + DebugText::optional(size) + ", MSISDN=  " + DebugText::optional(MSISDN) +
           ", type= " + DebugText::optional(numberType) + " ]";
}

void MSISDNInfo::listFields(Fields& fields) const {
    fields.forClass<MSISDNInfo>().add("numberType", numberType).add("size", size).add("MSISDN", MSISDN);
}

}  // namespace tethering
