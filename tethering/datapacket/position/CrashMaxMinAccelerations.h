#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The largest and smallest acceleration per axis of a crash. Received only.
class CrashMaxMinAccelerations : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 65;

    CrashMaxMinAccelerations();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit CrashMaxMinAccelerations(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    // Always the packet error.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint8_t getCrashId() const;
    void setCrashId(uint8_t mbCrashId);

    // Per axis, in payload order; one value per axis of a reading.
    std::vector<uint16_t> max;
    std::vector<uint16_t> min;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbCrashId;
};

}  // namespace tethering
