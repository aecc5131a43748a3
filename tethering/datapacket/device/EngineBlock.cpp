/*
 * Reads and writes one output's state as three bytes in the order id, mode, value. A STATUS is
 * decoded, while GET and SET are encoded; other types raise the packet error. Getters throw on
 * unset fields, so what must be filled in before encode depends on the type.
 */
#include "tethering/datapacket/device/EngineBlock.h"

#include "tethering/datapacket/device/DebugText.h"
#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

EngineBlock::EngineBlock() { setID(MY_ID); }

EngineBlock::EngineBlock(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

uint8_t EngineBlock::getId() const { return FieldCheck::required(*this, mbId, "output id"); }

uint8_t EngineBlock::getMode() const { return FieldCheck::required(*this, mbMode, "output mode"); }

uint8_t EngineBlock::getValues() const { return FieldCheck::required(*this, mbValues, "output value"); }

void EngineBlock::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(3);
    // Members are assigned after the last read, so the three values change together. Example:
    // payload 1, 0, 1 is output ENGINE_BLOCK_ID_OUT_BLM1, normally open, enabled.
    const uint8_t id = reader.u8();
    const uint8_t mode = reader.u8();
    mbValues = reader.u8();
    mbId = id;
    mbMode = mode;
}

std::vector<uint8_t> EngineBlock::encode() const {
    switch (getType()) {
        // Only the id must be set here. Two zeros stand in the places of mode and value, so asking
        // for output 1 writes 1, 0, 0, the same length as a SET.
        case DP_TYPE_GET: return FieldWriter(*this).u8(getId()).zeros(2).take();
        case DP_TYPE_SET: {
            // Fetched up front, so a missing id, mode or value throws before anything is written.
            const uint8_t id = getId();
            const uint8_t mode = getMode();
            const uint8_t value = getValues();
            return FieldWriter(*this).u8(id).u8(mode).u8(value).take();
        }
        default: throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    }
}

std::string EngineBlock::toString() const {
    return "EngineBlock [Id= " + DebugText::optional(mbId) + ", Mode=  " + DebugText::optional(mbMode) +
           ", Values= " + DebugText::optional(mbValues) + " ]";
}

void EngineBlock::listFields(Fields& fields) const {
    fields.forClass<EngineBlock>().add("mbId", mbId).add("mbMode", mbMode).add("mbValues", mbValues);
}

}  // namespace tethering
