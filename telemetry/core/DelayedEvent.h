#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/Date.h"
#include "telemetry/core/SpeedHistory.h"
#include "telemetry/model/EventCode.h"

namespace telemetry {

// An event code waiting in the engine, with its time and, for speed events, the sample it was
// measured on (shared, not copied).
class DelayedEvent {
public:
    DelayedEvent(EventCode eventCode, platform::Date utcDate);
    // Dated at the sample's time stamp.
    DelayedEvent(EventCode eventCode, std::shared_ptr<SpeedHistory> speedHistory);

    std::optional<int64_t> codeValue;
    std::optional<EventCode> eventCode;
    std::optional<platform::Date> utcDate;
    std::shared_ptr<SpeedHistory> speedHistory;
};

}  // namespace telemetry
