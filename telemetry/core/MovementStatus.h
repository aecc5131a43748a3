#pragma once
#include <cstdint>
#include <optional>

namespace telemetry {

// States of the engine's movement state machine; the number is what the auto start compares.
enum class MovementStatus : int64_t { STOPPED = 0, MOVEMENT_STARTING = 1, MOVING = 2, MOVEMENT_STOPPING = 3 };

// Conversions of MovementStatus.
class MovementStatuses {
public:
    // The case with this number, or none outside 0 to 3.
    static std::optional<MovementStatus> fromRawValue(int64_t number) {
        if (number < 0 || number > 3) return std::nullopt;
        return static_cast<MovementStatus>(number);
    }
    static int64_t rawValue(MovementStatus status) { return static_cast<int64_t>(status); }
    static const char* name(MovementStatus status) {
        switch (status) {
            case MovementStatus::STOPPED: return "STOPPED";
            case MovementStatus::MOVEMENT_STARTING: return "MOVEMENT_STARTING";
            case MovementStatus::MOVING: return "MOVING";
            case MovementStatus::MOVEMENT_STOPPING: return "MOVEMENT_STOPPING";
        }
        return "";
    }
};

}  // namespace telemetry
