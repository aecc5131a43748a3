#pragma once
#include <string>

namespace telemetry {

// The phone's identity as the trip store reports it. Class-level only.
class Device {
public:
    // Per-vendor identifier as an upper-case UUID text, read once and kept for the process.
    static std::string imei();
    static void setImei(const std::string& value);
    // Marketing model name, "_", system version.
    static std::string name();
    // 0.0 to 1.0, or -1.0 when the level cannot be told; switches battery monitoring on.
    static double batteryLevel();

    static void resetForTests();
};

}  // namespace telemetry
