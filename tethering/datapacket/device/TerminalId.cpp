/*
 * Keeps the terminal's IMEI in a byte buffer that decode() fills from a status packet. The buffer
 * starts as eight zeros and is overwritten in place, so the getter and the text form show zeros
 * until a decode or the setter changes them.
 */
#include "tethering/datapacket/device/TerminalId.h"

#include <algorithm>

#include "tools/math/Convert.h"
#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

namespace {
constexpr std::size_t imeiSize = 8;
}  // namespace

TerminalId::TerminalId() { setID(MY_ID); }

TerminalId::TerminalId(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

void TerminalId::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(imeiSize);
    // The setter takes any length, and copy_n would write past the end of a buffer shorter than
    // eight bytes.
    FieldCheck::atLeast(*this, mbImei.size(), imeiSize, "IMEI");
    // Only the first eight positions change: a ten-byte buffer keeps its last two bytes.
    std::copy_n(payload.begin(), imeiSize, mbImei.begin());
}

std::vector<uint8_t> TerminalId::encode() const {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    return FieldWriter(*this).take();
}

std::string TerminalId::toString() const { return "Tethering.TerminalId [ " + tools::Convert::toHex(mbImei) + " ]"; }

void TerminalId::listFields(Fields& fields) const { fields.forClass<TerminalId>().add("mbImei", mbImei); }

}  // namespace tethering
