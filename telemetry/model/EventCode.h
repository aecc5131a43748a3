#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace telemetry {

// The closed vocabulary of trip event kinds; the number is what an event stores and uploads.
enum class EventCode : int64_t {
    heartbeat_IGNITION_ON = 4001,
    heartbeat_IGNITION_OFF = 4002,
    heartbeat_FASTEST_SPEED_EVENT = 4099,
    heading_CHANGE = 6001,
    acceleration = 6006,
    deceleration = 6007,
    low_BATTERY = 6008,
    high_BATTERY = 6009,
    movement_START = 6030,
    movement_STOP = 6031,
    call_RINGING = 8001,
    call_PICKUP = 8002,
    call_HANGUP = 8003,
    call_SEND = 8004,
    sms_SEND = 8005,
    sms_RECEIVED = 8006,
    fix_ACQUIRED = 8007,
    fix_LOST = 8008,
    DISTRACTION_START = 7001,
    DISTRACTION_STOP = 7002,
    trip_STARTED = 9001,
    trip_PAUSED = 9002,
    trip_RESUMED = 9003,
    trip_STOPPED = 9004,
    watchdog_AUTOSTOP = 9997,
    watchdog_WARNING = 9998,
    watchdog_ERROR = 9999,
    gps_DISABLED = 9900,
    airplane_MODE_ENABLED = 9901,
    background_MODE_DISABLED = 9902,
};

// Conversions of EventCode (an enum has no members of its own).
class EventCodes {
public:
    // The case with exactly this number, or none.
    static std::optional<EventCode> fromRawValue(int64_t number);
    static int64_t rawValue(EventCode code) { return static_cast<int64_t>(code); }
    // The case name as written in the enumeration ("movement_START").
    static std::string name(EventCode code);
};

}  // namespace telemetry
