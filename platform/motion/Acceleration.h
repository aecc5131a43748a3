#pragma once

namespace platform {

// Acceleration along the device's three axes, in units of gravity.
struct Acceleration {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    friend bool operator==(const Acceleration&, const Acceleration&) = default;
};

}  // namespace platform
