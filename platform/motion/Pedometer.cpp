/*
 * Answers whether step counting exists from the shared MotionSensors state.
 */
#include "platform/motion/Pedometer.h"

#include "platform/motion/MotionSensors.h"

namespace platform {

bool Pedometer::isStepCountingAvailable() { return MotionSensors::shared().stepCountingAvailable(); }

}  // namespace platform
