#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// One part of a debug dump sent by the tag. Joining the parts is left to the reader.
class DebugWithDumpData : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 46;
    static constexpr int16_t DEBUG_DUMP_NONE = 0;
    static constexpr int16_t DEBUG_DUMP_EXT_BATT_VOLTAGE_NONE = 1;
    static constexpr int16_t DEBUG_DUMP_DATA_MAX_SIZE = 256;

    DebugWithDumpData();
    explicit DebugWithDumpData(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint16_t getDumpType() const;
    void setDumpType(uint16_t msDumpType);
    int64_t getPktCnt() const;
    void setSignature(uint8_t mbSignature);
    uint8_t getSignature() const;
    void setPktCnt(int64_t miPktCnt);
    int64_t getPktTotCnt() const;
    void setPktTotCnt(int64_t miPktTotCnt);
    const std::vector<uint8_t>& getDumpData() const;
    // Its length fixes how many dump bytes a decode reads.
    void setDumpData(std::vector<uint8_t> data);

protected:
    void listFields(Fields& fields) const override;

private:
    uint16_t msDumpType = 0;
    uint8_t mbSignature = 0;
    int64_t miPktCnt = 0;
    int64_t miPktTotCnt = 0;
    std::vector<uint8_t> dumpData;
};

}  // namespace tethering
