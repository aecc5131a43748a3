#pragma once

namespace platform {

// Step counting, as far as its availability goes (MotionSensors says whether it exists).
class Pedometer {
public:
    static bool isStepCountingAvailable();
};

}  // namespace platform
