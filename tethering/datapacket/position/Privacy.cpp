/*
 * Carries a one-byte privacy level in both directions. A SET writes the level as its payload, a
 * GET goes out empty, and a received status packet fills the level in decode. Until decode or
 * setLevel stores something the level is unset, which toString tolerates but getLevel, and so a
 * SET encode, does not.
 */
#include "tethering/datapacket/position/Privacy.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

Privacy::Privacy() { setID(MY_ID); }

Privacy::Privacy(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

void Privacy::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(1);
    // Stored without a range check: a byte of 7 is kept as it is, although the named levels end at
    // 2.
    mbLevel = reader.u8();
}

std::vector<uint8_t> Privacy::encode() const {
    if (getType() == DP_TYPE_SET) return FieldWriter(*this).u8(getLevel()).take();
    if (getType() == DP_TYPE_GET) return FieldWriter(*this).take();
    throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
}

int64_t Privacy::getSizeDynamic() const { return 0; }

std::string Privacy::toString() const { return " [Level= " + PacketValue::optionalText(mbLevel) + " ]"; }

void Privacy::listFields(Fields& fields) const { fields.forClass<Privacy>().add("mbLevel", mbLevel); }

uint8_t Privacy::getLevel() const { return PacketValue::required(mbLevel, *this, "mbLevel"); }
void Privacy::setLevel(uint8_t value) { mbLevel = value; }

}  // namespace tethering
