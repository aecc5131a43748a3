/*
 * Pairs the acceleration with a newly allocated SpeedHistory, filled through copy() during
 * construction.
 */
#include "telemetry/core/AccelerationInfo.h"

namespace telemetry {

AccelerationInfo::AccelerationInfo(double acceleration, const SpeedHistory& sample)
    : acceleration(acceleration), speedHistory(std::make_shared<SpeedHistory>()) {
    speedHistory->copy(sample);
}

}  // namespace telemetry
