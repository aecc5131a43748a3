#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/serialization/Serializable.h"

namespace tethering {

// Base of every packet exchanged with the tag. The 16-bit packet word holds the packet id in
// bits 15..2 and the type in bits 1..0; it is sent first, low byte first, before the payload.
// Packet classes chain to DataPacket(), set their MY_ID and override decode/encode for the types
// they support. Everything that needs the id, type or word goes through getID, getType and
// getDataPacket, so an override takes effect everywhere.
class DataPacket : public tools::Serializable {
public:
    static constexpr uint8_t DP_TYPE_GET = 0;
    static constexpr uint8_t DP_TYPE_SET = 1;
    static constexpr uint8_t DP_TYPE_STATUS = 2;
    static constexpr uint16_t DATAPACKET_TYPE_MASK = 3;

    DataPacket() = default;
    // Throws Errors::DataPacket::wrongType for a type other than GET, SET or STATUS.
    DataPacket(uint8_t pType, uint16_t psID);
    explicit DataPacket(uint16_t psID);

    virtual uint16_t getMsDataPacket() const { return msDataPacket; }
    virtual void setMsDataPacket(uint16_t value) { msDataPacket = value; }

    // The packet's class name; "DataPacket" for the base.
    virtual std::string className() const;
    virtual uint8_t getType() const;
    // Throws Errors::DataPacket::wrongType (word unchanged) for a type other than 0, 1 or 2.
    virtual void setType(uint8_t type);
    virtual int16_t getID() const;
    // Ids from 16384 upwards wrap: only the low 14 bits fit the word.
    virtual void setID(uint16_t id);
    virtual uint16_t getDataPacket() const;
    // The access request's challenge; four zero bytes for every other packet.
    virtual std::vector<uint8_t> getChallenge() const;
    // The payload after the packet word. The base refuses with Errors::DataPacket::decodeBaseClass.
    virtual void decode(std::span<const uint8_t> payload);
    // The packet word, low byte first, then the payload. The base refuses with encodeBaseClass.
    virtual std::vector<uint8_t> encode() const;
    virtual void throwException(const std::string& message) const;
    virtual void throwException() const;
    // Payload bytes needed beyond the configured size, asked after a first decode.
    virtual int64_t getSizeDynamic() const;
    virtual std::string toString() const;
    virtual std::optional<std::vector<uint8_t>> toPayloadJSON() const;
    // "dataPacket", "id" and "type"; packet classes with fields of their own add theirs.
    virtual std::optional<Dictionary> toDictionaryPayLoad() const;

private:
    uint16_t msDataPacket = 0;
};

}  // namespace tethering
