#pragma once
#include <memory>

#include "telemetry/core/SpeedHistory.h"

namespace telemetry {

// An acceleration window's result: the signed change in km/h per second and a private copy of
// the sample it was measured against, so later shifts of the history do not reach it.
class AccelerationInfo {
public:
    AccelerationInfo(double acceleration, const SpeedHistory& speedHistory);

    double acceleration = 0.0;
    std::shared_ptr<SpeedHistory> speedHistory;
};

}  // namespace telemetry
