#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/datapacket/position/CrashSamples.h"
#include "tethering/packet/DataPacket.h"

namespace tethering {

// The acceleration samples the tag recorded around a crash. Received only.
class CrashData : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 29;

    CrashData();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit CrashData(uint8_t pType);

    // Crash id, packet counter, then the samples, appended to the list.
    void decode(std::span<const uint8_t> payload) override;
    // Always the packet error.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint8_t getCrashId() const;
    void setCrashId(uint8_t mbCrashId);
    uint8_t getPktCounter() const;
    void setPktCounter(uint8_t mbPktCounter);
    // The packet's own list, not a copy.
    std::shared_ptr<CrashSamples> getCrashSamples() const { return crashSamples; }

    std::shared_ptr<CrashSamples> crashSamples;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbCrashId;
    std::optional<uint8_t> mbPktCounter;
};

}  // namespace tethering
