#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The largest acceleration module per axis of a crash. Received only.
class CrashMaxModuleAccelerations : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 66;

    CrashMaxModuleAccelerations();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit CrashMaxModuleAccelerations(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    // Always the packet error.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint8_t getCrashId() const;
    void setCrashId(uint8_t mbCrashId);

    // Per axis, in payload order; one value per axis of a reading.
    std::vector<uint16_t> module;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbCrashId;
};

}  // namespace tethering
