/*
 * Holds two optional 16-bit cell values and moves them in one direction per packet type: a status
 * packet is decoded into them, while a get packet is encoded as a bare request. Both start unset,
 * so a getter needs an earlier decode or setter call, whereas toString can be used at any time.
 */
#include "tethering/datapacket/position/CellInfo.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

CellInfo::CellInfo() { setID(MY_ID); }

CellInfo::CellInfo(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

void CellInfo::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    FieldReader reader(payload, *this);
    reader.require(4);
    const uint16_t lac = reader.u16();
    const uint16_t cell = reader.u16();
    // Stored only after both reads, so a failure while reading leaves the earlier pair as it was.
    msLAC = lac;
    msCellID = cell;
}

std::vector<uint8_t> CellInfo::encode() const {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    // No field is written, so a request can be built while both values are unset.
    return FieldWriter(*this).take();
}

int64_t CellInfo::getSizeDynamic() const { return 0; }

std::string CellInfo::toString() const {
    return "CellInfo [LAC= " + PacketValue::optionalText(msLAC) + ", CellID= " + PacketValue::optionalText(msCellID) +
           " ]";
}

void CellInfo::listFields(Fields& fields) const {
    fields.forClass<CellInfo>().add("msLAC", msLAC).add("msCellID", msCellID);
}

uint16_t CellInfo::getLAC() const { return PacketValue::required(msLAC, *this, "msLAC"); }
void CellInfo::setLAC(uint16_t value) { msLAC = value; }
uint16_t CellInfo::getCellID() const { return PacketValue::required(msCellID, *this, "msCellID"); }
void CellInfo::setCellID(uint16_t value) { msCellID = value; }

}  // namespace tethering
