#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// One debug code and one 16-bit datum reported by the tag.
class Debug : public DataPacket {
public:
    static constexpr uint8_t DEBUG_CODE_NONE = 0;
    static constexpr uint8_t DEBUG_CODE_GPS_FIX_LOST = 1;
    static constexpr uint8_t DEBUG_CODE_ALARM_MWI_DETAILS = 2;
    static constexpr uint8_t DEBUG_CODE_SMS_CAP_LIMIT = 3;

    Debug();
    explicit Debug(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    // Absent until decoded or set.
    std::optional<int64_t> getDbgCode() const;
    void setDbgCode(int64_t miDbgCode);
    std::optional<int64_t> getDbgData() const;
    void setDbgData(int64_t miDbgData);

    // The id is a member of every object (not a class constant), so it is serialised with it.
    const uint16_t MY_ID = 35;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<int64_t> miDbgCode;
    std::optional<int64_t> miDbgData;
};

}  // namespace tethering
