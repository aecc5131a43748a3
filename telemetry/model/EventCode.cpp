/*
 * Converts event codes between number, enumerator and name by scanning one table of 30 pairs. Both
 * lookups depend on that table alone, so a new enumerator also needs a pair there and a larger
 * array size. Without the pair its number is reported as unknown, and Event::name() answers
 * "INVALID CODE" for it.
 */
#include "telemetry/model/EventCode.h"

#include <array>
#include <utility>

namespace telemetry {

namespace {

// Declaration order; the numbers do not follow it.
constexpr std::array<std::pair<EventCode, const char*>, 30> kCases{{
    {EventCode::heartbeat_IGNITION_ON, "heartbeat_IGNITION_ON"},
    {EventCode::heartbeat_IGNITION_OFF, "heartbeat_IGNITION_OFF"},
    {EventCode::heartbeat_FASTEST_SPEED_EVENT, "heartbeat_FASTEST_SPEED_EVENT"},
    {EventCode::heading_CHANGE, "heading_CHANGE"},
    {EventCode::acceleration, "acceleration"},
    {EventCode::deceleration, "deceleration"},
    {EventCode::low_BATTERY, "low_BATTERY"},
    {EventCode::high_BATTERY, "high_BATTERY"},
    {EventCode::movement_START, "movement_START"},
    {EventCode::movement_STOP, "movement_STOP"},
    {EventCode::call_RINGING, "call_RINGING"},
    {EventCode::call_PICKUP, "call_PICKUP"},
    {EventCode::call_HANGUP, "call_HANGUP"},
    {EventCode::call_SEND, "call_SEND"},
    {EventCode::sms_SEND, "sms_SEND"},
    {EventCode::sms_RECEIVED, "sms_RECEIVED"},
    {EventCode::fix_ACQUIRED, "fix_ACQUIRED"},
    {EventCode::fix_LOST, "fix_LOST"},
    {EventCode::DISTRACTION_START, "DISTRACTION_START"},
    {EventCode::DISTRACTION_STOP, "DISTRACTION_STOP"},
    {EventCode::trip_STARTED, "trip_STARTED"},
    {EventCode::trip_PAUSED, "trip_PAUSED"},
    {EventCode::trip_RESUMED, "trip_RESUMED"},
    {EventCode::trip_STOPPED, "trip_STOPPED"},
    {EventCode::watchdog_AUTOSTOP, "watchdog_AUTOSTOP"},
    {EventCode::watchdog_WARNING, "watchdog_WARNING"},
    {EventCode::watchdog_ERROR, "watchdog_ERROR"},
    {EventCode::gps_DISABLED, "gps_DISABLED"},
    {EventCode::airplane_MODE_ENABLED, "airplane_MODE_ENABLED"},
    {EventCode::background_MODE_DISABLED, "background_MODE_DISABLED"},
}};

}  // namespace

// Compares numbers instead of casting the input to the enumeration, because a cast would accept
// any number. 9001 gives trip_STARTED, while 9005 matches no pair and gives nothing.
std::optional<EventCode> EventCodes::fromRawValue(int64_t number) {
    for (const auto& [code, name] : kCases)
        if (static_cast<int64_t>(code) == number) return code;
    return std::nullopt;
}

// An EventCode can hold a number that is no enumerator, made by a cast; such a value gives an
// empty text.
std::string EventCodes::name(EventCode code) {
    for (const auto& [known, name] : kCases)
        if (known == code) return name;
    return {};
}

}  // namespace telemetry
