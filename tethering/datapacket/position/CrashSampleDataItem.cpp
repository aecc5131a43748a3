/*
 * Stores one raw acceleration reading and supplies, through a single shared instance, the axis
 * count that other packets size their arrays by.
 */
#include "tethering/datapacket/position/CrashSampleDataItem.h"

#include "platform/foundation/Console.h"

namespace tethering {

const CrashSampleDataItem& CrashSampleDataItem::sharedInstance() {
    // Built on the first call and const, so callers can read it but not call setData on it.
    static const CrashSampleDataItem shared;
    return shared;
}

void CrashSampleDataItem::setData(const std::vector<uint16_t>& values) {
    const int64_t axes = sharedInstance().MAX_NUM_ACCELERATION_AXIS;
    // Two values are logged and dropped; four are stored as four.
    if (static_cast<int64_t>(values.size()) < axes) {
        platform::Console::logger("Tethering")
            ->info("{}", "CrashSample data count " + std::to_string(values.size()) + " < " + std::to_string(axes));
        return;
    }
    data = values;
}

void CrashSampleDataItem::listFields(Fields& fields) const {
    fields.forClass<CrashSampleDataItem>().add("MAX_NUM_ACCELERATION_AXIS", MAX_NUM_ACCELERATION_AXIS).add("data", data);
}

}  // namespace tethering
