#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/datapacket/position/Position.h"
#include "tethering/packet/DataPacket.h"

namespace tethering {

// The positions recorded around a crash: crash id, info byte and ten position records.
class CrashPosition : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 34;
    static constexpr uint8_t CRASH_POS_INFO_RESOLUTION_MASK = 0x0F;
    static constexpr uint8_t CRASH_POS_INFO_COUNTER_MASK = 0x70;
    static constexpr uint8_t CRASH_POS_INFO_COUNTER_SHIFT = 4;
    static constexpr uint8_t CRASH_POS_INFO_TYPE_MASK = 0x80;
    static constexpr uint8_t CRASH_POS_INFO_TYPE_SHIFT = 7;
    static constexpr uint8_t CRASH_POS_INFO_TYPE_PRE_CRASH = 0;
    static constexpr uint8_t CRASH_POS_INFO_TYPE_AFTER_CRASH = 1;

    static constexpr std::size_t RECORD_COUNT = 10;

    CrashPosition();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit CrashPosition(uint8_t pType);

    // Appends the ten decoded records after what the list holds. Records must be whole and at
    // least a position long; otherwise nothing changes.
    void decode(std::span<const uint8_t> payload) override;
    // Always the packet error.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint8_t getCrashId() const;
    void setCrashId(uint8_t mbCrashId);
    uint8_t getResolution() const;
    void setResolution(uint8_t mbResolution);
    uint8_t getPktCounter() const;
    void setPktCounter(uint8_t mbPktCounter);
    uint8_t getCrashType() const;
    void setCrashType(uint8_t mbCrashType);
    const std::vector<std::shared_ptr<Position>>& getListPositions() const { return mListPositions; }
    void setListPositions(std::vector<std::shared_ptr<Position>> list) { mListPositions = std::move(list); }

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbCrashId;
    std::optional<uint8_t> mbResolution;
    std::optional<uint8_t> mbPktCounter;
    std::optional<uint8_t> mbCrashType;
    // Starts with one blank position; decoded records follow it.
    std::vector<std::shared_ptr<Position>> mListPositions;
};

}  // namespace tethering
