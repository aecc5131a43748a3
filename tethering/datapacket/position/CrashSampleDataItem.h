#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/serialization/Serializable.h"

namespace tethering {

// One three-axis acceleration reading, raw as the tag sends it.
class CrashSampleDataItem : public tools::Serializable {
public:
    CrashSampleDataItem() = default;

    // Only read for its axis count; no packet or list stores it.
    static const CrashSampleDataItem& sharedInstance();

    // Takes the values unchanged when there are at least as many as axes (a longer array is kept
    // whole); otherwise prints a line and keeps the reading.
    void setData(const std::vector<uint16_t>& data);
    // A copy: changing it leaves the reading as it is.
    std::vector<uint16_t> getData() const { return data; }
    std::string toString() const { return std::string(); }

    const int64_t MAX_NUM_ACCELERATION_AXIS = 3;

protected:
    void listFields(Fields& fields) const override;

private:
    std::vector<uint16_t> data = std::vector<uint16_t>(3, 0);
};

}  // namespace tethering
