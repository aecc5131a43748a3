/*
 * Holds compile-time texts and an empty class, with no state and no order of calls. Being inline
 * constexpr, each constant is one object across the program however many sources include it. The
 * constants are char pointers, so == between two of them compares addresses; comparing the text
 * takes std::string or strcmp.
 */
#pragma once

namespace telemetry {

// Names, user-information keys and reason values of the trip recorder's notifications. The
// application observes them by these texts, so each value is exactly as written here (several
// differ from their constant's name).
inline constexpr const char* ACTION_TRIP_RESUME = "ACTION_TRIP_RESUME";
inline constexpr const char* ACTION_TRIP_PAUSE = "ACTION_TRIP_PAUSE";
inline constexpr const char* ACTION_TRIP_START = "ACTION_TRIP_START";
inline constexpr const char* ACTION_TRIP_STOP = "ACTION_TRIP_STOP";
inline constexpr const char* ACTION_LOCATION_UPDATE = "ACTION_LOCATION_UPDATE";
inline constexpr const char* HEARTBEAT_IGNITION_ON = "HEARTBEAT_IGNITION_ON";
// "AUTO_START_DETECTED", a blank and the automobile character U+1F697, in UTF-8.
inline constexpr const char* ACTION_AUTO_START_DETECTED = "AUTO_START_DETECTED \xF0\x9F\x9A\x97";
// Keeps the ACTION_ prefix that the auto-start text drops, so neither text can be derived from the
// other by swapping START and STOP.
inline constexpr const char* ACTION_AUTO_STOP_DETECTED = "ACTION_AUTO_STOP_DETECTED";
// From here down to the transmission failure the value is the constant's name without ACTION_.
inline constexpr const char* ACTION_MOVEMENT_START = "MOVEMENT_START";
inline constexpr const char* ACTION_MOVEMENT_STOP = "MOVEMENT_STOP";
inline constexpr const char* ACTION_DIRECTION_CHANGE = "DIRECTION_CHANGE";
inline constexpr const char* ACTION_ACCELERATION = "ACCELERATION";
inline constexpr const char* ACTION_DECELERATION = "DECELERATION";
inline constexpr const char* ACTION_LOW_BATTERY = "LOW_BATTERY";
inline constexpr const char* ACTION_OKAY_BATTERY = "OKAY_BATTERY";
inline constexpr const char* ACTION_POSITION_ACQUIRED = "POSITION_ACQUIRED";
inline constexpr const char* ACTION_POSITION_LOST = "POSITION_LOST";
inline constexpr const char* ACTION_TRIP_TRANSMITTED = "TRIP_TRANSMITTED";
inline constexpr const char* ACTION_TRIP_TRANSMISSION_FAILURE = "TRIP_TRANSMISSION_FAILURE";
inline constexpr const char* TEST_CHANGES = "TEST_CHANGES";
// The user-information keys are short lower-case words, unlike the notification names above.
inline constexpr const char* EXTRA_LOCATION_EVENT = "event";
inline constexpr const char* ACTION_TYPE = "action";
inline constexpr const char* EXTRA_TRIP = "trip";
inline constexpr const char* EXTRA_REASON = "reason";
// The ACTION_ prefix is part of the text again here.
inline constexpr const char* ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED = "ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED";
inline constexpr const char* REASON_GPS_DISABLED = "GPS_DISABLED";
// This reason and the next are phrases with blanks, not identifiers.
inline constexpr const char* AIRPLANE_MODE_ENABLED_REASON = "airplane mode enabled";
inline constexpr const char* BACKGROUND_MODE_DISABLED_REASON = "background refresh mode disabled";
inline constexpr const char* EXTRA_DETECTION_METHOD = "method";
// For the cellular, GPS, airplane mode and wifi states the word REASON moves to the end of the
// text: REASON_GPS_STATE reads GPS_REASON.
inline constexpr const char* REASON_CELLULAR_STATE = "CELLULAR_REASON";
inline constexpr const char* EXTRA_DETECTION_CONFIDENCE = "confidence";
inline constexpr const char* REASON_GPS_STATE = "GPS_REASON";
inline constexpr const char* REASON_BLUETOOTH_STATE = "BLUSTOOTH_REASON";
inline constexpr const char* REASON_AIRPLANE_MODE_STATE = "AIRPLANE_MODE_REASON";
inline constexpr const char* REASON_WIFI_STATE = "WIFI_REASON";
inline constexpr const char* GET_TRIP_STATUS_RECEIVED = "GET_TRIP_STATUS_RECEIVED";
inline constexpr const char* EXTRA_CELLULAR_STATE = "";

// Declared beside the names; holds nothing.
class Intents {
public:
    Intents() = default;
};

}  // namespace telemetry
