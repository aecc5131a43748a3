#pragma once
#include "platform/motion/RotationRate.h"

namespace platform {

// One gyroscope sample; `timestamp` is the clock's seconds since 1970 when it was taken.
struct GyroData {
    RotationRate rotationRate;
    double timestamp = 0.0;
    friend bool operator==(const GyroData&, const GyroData&) = default;
};

}  // namespace platform
