#pragma once
#include "telemetry/core/autostart/MotionType.h"
#include "telemetry/service/Location.h"

namespace telemetry {

class MotionDetector;

// One accelerometer sample, in g along the device's axes.
struct CMAcceleration {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Receiver of a motion classifier's reports; called on the main thread.
class MotionDetectorDelegate {
public:
    virtual ~MotionDetectorDelegate() = default;
    virtual void motionDetector(MotionDetector& detector, MotionType motionTypeChanged) = 0;
    virtual void motionDetector(MotionDetector& detector, const Location& locationChanged) = 0;
    virtual void motionDetector(MotionDetector& detector, const CMAcceleration& accelerationChanged) = 0;
};

}  // namespace telemetry
