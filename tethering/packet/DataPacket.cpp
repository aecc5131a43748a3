/*
 * Packs a packet's id and type into one 16-bit word and supplies the defaults that packet classes
 * override. Each setter rewrites its own bits and keeps the other's, so they can be called in
 * either order. Both reach the word through getMsDataPacket and setMsDataPacket, while decode and
 * encode throw until a subclass supplies them.
 */
#include "tethering/packet/DataPacket.h"

#include "platform/foundation/Console.h"
#include "tethering/packet/Errors.h"
#include <nlohmann/json.hpp>

namespace tethering {

namespace {
auto dataPacketLog() { return platform::Console::logger("Tethering"); }
}  // namespace

// While this constructor runs, the virtual calls reach DataPacket's own setType and setID, not a
// subclass's overrides.
DataPacket::DataPacket(uint8_t pType, uint16_t psID) {
    setType(pType);
    setID(psID);
}

DataPacket::DataPacket(uint16_t psID) { setID(psID); }

std::string DataPacket::className() const { return "DataPacket"; }

uint8_t DataPacket::getType() const { return static_cast<uint8_t>(getMsDataPacket() & DATAPACKET_TYPE_MASK); }

void DataPacket::setType(uint8_t type) {
    if (type != DP_TYPE_GET && type != DP_TYPE_SET && type != DP_TYPE_STATUS) {
        dataPacketLog()->error("{}", "ERROR: exception = Type: unknown");
        throw Errors::DataPacket::wrongType;
    }
    // The old type bits are cleared first: word 280 (id 70, GET) with type 2 becomes 282.
    setMsDataPacket(static_cast<uint16_t>((getMsDataPacket() & ~DATAPACKET_TYPE_MASK) | type));
}

// The shift leaves at most 16383, so the result is never negative.
int16_t DataPacket::getID() const { return static_cast<int16_t>(getMsDataPacket() >> 2); }

void DataPacket::setID(uint16_t id) {
    setMsDataPacket(static_cast<uint16_t>(getMsDataPacket() & DATAPACKET_TYPE_MASK));
    // The cast drops what lies above bit 15: id 16385 gives 65540, is stored as 4 and reads back
    // as id 1.
    setMsDataPacket(static_cast<uint16_t>(getMsDataPacket() | static_cast<uint16_t>(id << 2)));
}

uint16_t DataPacket::getDataPacket() const { return getMsDataPacket(); }

std::vector<uint8_t> DataPacket::getChallenge() const { return std::vector<uint8_t>(4, 0); }

void DataPacket::decode(std::span<const uint8_t>) { throw Errors::DataPacket::decodeBaseClass; }

std::vector<uint8_t> DataPacket::encode() const { throw Errors::DataPacket::encodeBaseClass; }

// Only logs; control returns to the caller.
void DataPacket::throwException(const std::string& message) const { dataPacketLog()->error("{}", message); }

void DataPacket::throwException() const { dataPacketLog()->error("{}", "Unknown exception called"); }

int64_t DataPacket::getSizeDynamic() const { return 0; }

std::string DataPacket::toString() const { return std::string(); }

std::optional<std::vector<uint8_t>> DataPacket::toPayloadJSON() const { return std::nullopt; }

std::optional<tools::Serializable::Dictionary> DataPacket::toDictionaryPayLoad() const {
    Dictionary dictionary = Dictionary::object();
    const uint16_t word = getDataPacket();
    const int16_t id = getID();
    const uint8_t type = getType();
    setValue(dictionary, Value(word), "dataPacket");
    setValue(dictionary, Value(id), "id");
    setValue(dictionary, Value(type), "type");
    return dictionary;
}

}  // namespace tethering
