#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The engine-block output the tag drives: which output, its contact mode and its value.
class EngineBlock : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 17;
    static constexpr uint8_t ENGINE_BLOCK_ID_OUT_M = 0;
    static constexpr uint8_t ENGINE_BLOCK_ID_OUT_BLM1 = 1;
    static constexpr uint8_t ENGINE_BLOCK_DISABLED = 0;
    static constexpr uint8_t ENGINE_BLOCK_ENABLED = 1;
    static constexpr uint8_t ENGINE_BLOCK_MODE_NORM_OPEN = 0;
    static constexpr uint8_t ENGINE_BLOCK_MODE_NORM_CLOSED = 1;

    EngineBlock();
    explicit EngineBlock(uint8_t pType);

    // The getters throw the packet error while their field is not stored.
    uint8_t getId() const;
    void setId(uint8_t value) { mbId = value; }
    uint8_t getMode() const;
    void setMode(uint8_t value) { mbMode = value; }
    uint8_t getValues() const;
    void setValues(uint8_t value) { mbValues = value; }

    void decode(std::span<const uint8_t> payload) override;
    // GET names the output; SET also carries mode and value.
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbId;
    std::optional<uint8_t> mbMode;
    std::optional<uint8_t> mbValues;
};

}  // namespace tethering
