/*
 * Unpacks a status packet into a crash id, three values packed in one info byte, and ten position
 * records of equal length. The record length is not sent; it follows from dividing the remaining
 * bytes by ten. Each record is decoded by its own Position object, and the results join the list
 * only once all ten have succeeded. Encoding is refused for every packet type.
 */
#include "tethering/datapacket/position/CrashPosition.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"

namespace tethering {

CrashPosition::CrashPosition() {
    setID(MY_ID);
    mListPositions = {std::make_shared<Position>()};
}

CrashPosition::CrashPosition(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
    mListPositions = {std::make_shared<Position>()};
}

void CrashPosition::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(2);
    const uint8_t crashId = reader.u8();
    const uint8_t info = reader.u8();

    // Every record is decoded before anything is assigned, so a refused payload changes nothing.
    std::vector<std::shared_ptr<Position>> decoded;
    // Unsigned, so it relies on the two-byte check above having refused anything shorter. Zero is
    // accepted: a header alone updates the four values and adds no positions.
    const std::size_t rest = payload.size() - 2;
    if (rest > 0) {
        // For a 182-byte payload, 180 bytes remain and each record gets 18. A remainder of 5 gives
        // size 0 and is refused for not dividing evenly.
        const std::size_t recordSize = rest / RECORD_COUNT;
        if (rest % RECORD_COUNT != 0 || recordSize < Position::RECORD_SIZE)
            throw ExceptionType::dataPacketException(
                "ID:" + std::to_string(getID()) + ": " + std::to_string(rest) + " bytes are not ten position records of at least " +
                std::to_string(Position::RECORD_SIZE) + " bytes");
        for (std::size_t k = 0; k < RECORD_COUNT; ++k) {
            auto position = std::make_shared<Position>(DP_TYPE_STATUS);
            // Position needs the status type to be set before it decodes. With 18-byte records,
            // record 3 starts at 2 + 3 * 18 = 56.
            position->decode(payload.subspan(2 + k * recordSize, recordSize));
            decoded.push_back(std::move(position));
        }
    }

    mbCrashId = crashId;
    mbResolution = info & CRASH_POS_INFO_RESOLUTION_MASK;
    // Bits 4 to 6, giving 0 to 7. An info byte of 0xA3 yields resolution 3, counter 2 and, with
    // the top bit set, the after-crash type.
    mbPktCounter = static_cast<uint8_t>((info & CRASH_POS_INFO_COUNTER_MASK) >> CRASH_POS_INFO_COUNTER_SHIFT);
    mbCrashType = (info & CRASH_POS_INFO_TYPE_MASK) == CRASH_POS_INFO_TYPE_MASK ? CRASH_POS_INFO_TYPE_AFTER_CRASH
                                                                              : CRASH_POS_INFO_TYPE_PRE_CRASH;
    // Earlier entries stay: two full decodes on a new packet leave 1 + 10 + 10 = 21 positions.
    mListPositions.insert(mListPositions.end(), decoded.begin(), decoded.end());
}

std::vector<uint8_t> CrashPosition::encode() const {
    throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
}

int64_t CrashPosition::getSizeDynamic() const { return 0; }

std::string CrashPosition::toString() const {
    using V = PacketValue;
    return "CrashPosition [CrashId= " + V::optionalText(mbCrashId) + ", Resolution= " + V::optionalText(mbResolution) +
           ", PktCounter= " + V::optionalText(mbPktCounter) + ", CrashType= " + V::optionalText(mbCrashType) + " ]";
}

void CrashPosition::listFields(Fields& fields) const {
    fields.forClass<CrashPosition>()
        .add("mbCrashId", mbCrashId)
        .add("mbResolution", mbResolution)
        .add("mbPktCounter", mbPktCounter)
        .add("mbCrashType", mbCrashType)
        .add("mListPositions", mListPositions);
}

uint8_t CrashPosition::getCrashId() const { return PacketValue::required(mbCrashId, *this, "mbCrashId"); }
void CrashPosition::setCrashId(uint8_t value) { mbCrashId = value; }
uint8_t CrashPosition::getResolution() const { return PacketValue::required(mbResolution, *this, "mbResolution"); }
void CrashPosition::setResolution(uint8_t value) { mbResolution = value; }
uint8_t CrashPosition::getPktCounter() const { return PacketValue::required(mbPktCounter, *this, "mbPktCounter"); }
void CrashPosition::setPktCounter(uint8_t value) { mbPktCounter = value; }
uint8_t CrashPosition::getCrashType() const { return PacketValue::required(mbCrashType, *this, "mbCrashType"); }
void CrashPosition::setCrashType(uint8_t value) { mbCrashType = value; }

}  // namespace tethering
