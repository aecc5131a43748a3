#pragma once

namespace platform {

// Rotation about the device's three axes, radians per second.
struct RotationRate {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    friend bool operator==(const RotationRate&, const RotationRate&) = default;
};

}  // namespace platform
