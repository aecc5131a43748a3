/*
 * Asks the tag for the state of its log area and holds the answer. A get packet is encoded as a
 * bare request; a status packet is decoded into three optional sizes, which stay empty until then
 * or until a setter runs. The type decides which direction is allowed, so it must be set before
 * decode() or encode().
 */
#include "tethering/datapacket/logs/AreaLogInfo.h"

#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

namespace {
// Three 32-bit values of four bytes each.
constexpr std::size_t kAreaLogInfoPayloadSize = 12;

// A stored 4096 gives "Optional(4096)" and a missing value gives "nil", so an unset size differs
// from a stored 0.
std::string areaLogInfoOptionalText(const std::optional<int64_t>& value) {
    return value ? "Optional(" + std::to_string(*value) + ")" : "nil";
}
}  // namespace

AreaLogInfo::AreaLogInfo() { setID(MY_ID); }

// The delegated constructor sets the id first; only the type is left to add.
AreaLogInfo::AreaLogInfo(uint8_t pType) : AreaLogInfo() { setType(pType); }

void AreaLogInfo::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    FieldReader reader(payload, *this);
    reader.require(kAreaLogInfoPayloadSize);
    // Sizes travel as unsigned 32-bit values: widened, never negative.
    const int64_t areaLogSize = reader.u32();
    const int64_t usedSize = reader.u32();
    const int64_t sentAcked = reader.u32();
    // The fields are written after all three reads, so they change together.
    setAreaLogSize(areaLogSize);
    setUsedSize(usedSize);
    setSentAcked(sentAcked);
}

std::vector<uint8_t> AreaLogInfo::encode() const {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to encode Type: ", "");
    // The sizes are never sent; the request is the packet word alone.
    return FieldWriter(*this).take();
}

int64_t AreaLogInfo::getSizeDynamic() const { return 0; }

std::string AreaLogInfo::toString() const {
    return "AreaLogInfo [AreaLogSize= " + areaLogInfoOptionalText(mlAreaLogSize) + ", UsedSize= " + areaLogInfoOptionalText(mlUsedSize) +
           ", SentAcked= " + areaLogInfoOptionalText(mlSentAcked) + "]";
}

std::optional<int64_t> AreaLogInfo::getAreaLogSize() const { return mlAreaLogSize; }
void AreaLogInfo::setAreaLogSize(int64_t value) { mlAreaLogSize = value; }
std::optional<int64_t> AreaLogInfo::getUsedSize() const { return mlUsedSize; }
void AreaLogInfo::setUsedSize(int64_t value) { mlUsedSize = value; }
std::optional<int64_t> AreaLogInfo::getSentAcked() const { return mlSentAcked; }
void AreaLogInfo::setSentAcked(int64_t value) { mlSentAcked = value; }

void AreaLogInfo::listFields(Fields& fields) const {
    // The names are plain strings: renaming or adding a member does not update this list.
    fields.forClass<AreaLogInfo>()
        .add("mlAreaLogSize", mlAreaLogSize)
        .add("mlUsedSize", mlUsedSize)
        .add("mlSentAcked", mlSentAcked);
}

}  // namespace tethering
