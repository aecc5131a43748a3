#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tethering/datapacket/position/CrashSampleDataItem.h"
#include "tethering/packet/DataPacket.h"

namespace tethering {

// One three-axis acceleration reading reported by the tag.
class AccelerationInfo : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 39;

    AccelerationInfo();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit AccelerationInfo(uint8_t pType);

    std::string className() const override;
    void decode(std::span<const uint8_t> payload) override;
    // The bare GET request for a report.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    // The packet's own reading, not a copy.
    std::shared_ptr<CrashSampleDataItem> getAccelerations() const { return accelerations; }

protected:
    void listFields(Fields& fields) const override;

private:
    std::shared_ptr<CrashSampleDataItem> accelerations;
};

}  // namespace tethering
