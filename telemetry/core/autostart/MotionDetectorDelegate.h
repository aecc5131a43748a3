#pragma once
#include "platform/location/Location.h"
#include "platform/motion/Acceleration.h"
#include "telemetry/core/autostart/MotionType.h"

namespace telemetry {

class MotionDetector;

// Receiver of a motion classifier's reports; called on the main thread.
class MotionDetectorDelegate {
public:
    virtual ~MotionDetectorDelegate() = default;
    virtual void motionDetector(MotionDetector& detector, MotionType motionTypeChanged) = 0;
    virtual void motionDetector(MotionDetector& detector, const platform::Location& locationChanged) = 0;
    virtual void motionDetector(MotionDetector& detector, const platform::Acceleration& accelerationChanged) = 0;
};

}  // namespace telemetry
