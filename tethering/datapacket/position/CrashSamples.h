#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tethering/datapacket/position/CrashSampleDataItem.h"
#include "tools/serialization/Serializable.h"

namespace tethering {

// The readings of a crash in stream order, cut from a stream of six-byte samples.
class CrashSamples : public tools::Serializable {
public:
    // Not applied as a bound.
    static constexpr int64_t MAX_NUM_ACCELERATION_SAMPLES = 75;

    CrashSamples() = default;
    explicit CrashSamples(std::span<const uint8_t> sampleBuffer);

    std::vector<std::shared_ptr<CrashSampleDataItem>>& getCrashData() { return crashData; }
    // Appends one reading per whole sample; a stream that is not whole samples adds nothing.
    void setCrashDataStream(std::span<const uint8_t> sampleBuffer);
    std::string toString() const;

    std::vector<std::shared_ptr<CrashSampleDataItem>> crashData;

protected:
    void listFields(Fields& fields) const override;
};

}  // namespace tethering
