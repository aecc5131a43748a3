#pragma once
#include <cstdint>
#include <optional>

namespace telemetry {

// Motion types of the speed-based classifier (raw values 1 to 7).
enum class MotionType : int64_t {
    motionTypeNotMoving = 1,
    motionTypeCycling = 2,
    motionTypeWalking = 3,
    motionTypeRunning = 4,
    motionTypeAutomotive = 5,
    motionTypeStationary = 6,
    motionTypeUnknown = 7,
};

// The type with this raw value, or none outside 1 to 7.
inline std::optional<MotionType> makeMotionType(int64_t rawValue) {
    if (rawValue < 1 || rawValue > 7) return std::nullopt;
    return static_cast<MotionType>(rawValue);
}

}  // namespace telemetry
