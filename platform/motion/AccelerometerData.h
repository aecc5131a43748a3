#pragma once
#include "platform/motion/Acceleration.h"

namespace platform {

// One accelerometer sample; `timestamp` is the clock's seconds since 1970 when it was taken.
struct AccelerometerData {
    Acceleration acceleration;
    double timestamp = 0.0;
    friend bool operator==(const AccelerometerData&, const AccelerometerData&) = default;
};

}  // namespace platform
