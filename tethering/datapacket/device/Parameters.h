#pragma once
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Reads and writes the tag's device parameters: id, offset and a run of value bytes. The tag
// answers with a status of variable length (header first, values on the second decode).
class Parameters : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 8;
    // Bit 7 of the 16-bit size word asks the tag to check the value size.
    static constexpr uint8_t FLAGS_PARAMETERS_SIZE_CHECK_MASK = 0x80;

    Parameters();
    explicit Parameters(uint8_t pType);

    // A write: the value count becomes the size when the packet is encoded.
    void setParameter(uint16_t msId, uint16_t msOffset, const std::vector<uint8_t>& mbValues, bool mbDimCheck);
    // A read request of a given size. A template so that a braced value list such as {0x03}
    // always picks the write form above.
    template <std::integral T>
    void setParameter(uint16_t msId, uint16_t msOffset, T msSize, bool mbDimCheck) {
        setParamId(msId);
        setOffset(msOffset);
        setDimCheck(mbDimCheck);
        setValues({});
        setSize(static_cast<uint16_t>(msSize));
    }

    uint16_t getParamId() const { return msParamId; }
    void setParamId(uint16_t value) { msParamId = value; }
    uint16_t getOffset() const { return msOffset; }
    void setOffset(uint16_t value) { msOffset = value; }
    uint16_t getSize() const { return msSize; }
    void setSize(uint16_t value) { msSize = value; }
    bool isDimCheck() const { return mbDimCheck; }
    void setDimCheck(bool value) { mbDimCheck = value; }
    const std::vector<uint8_t>& getValues() const { return mbValues; }
    void setValues(const std::vector<uint8_t>& value) { mbValues = value; }

    void decode(std::span<const uint8_t> payload) override;
    // A write records its value count in the size, as the tag's answer will.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

protected:
    void listFields(Fields& fields) const override;

private:
    void refuseSize(std::size_t size) const;

    uint16_t msParamId = 0;
    uint16_t msOffset = 0;
    mutable uint16_t msSize = 0;  // set by encoding a write
    bool mbDimCheck = false;
    std::vector<uint8_t> mbValues;
};

}  // namespace tethering
