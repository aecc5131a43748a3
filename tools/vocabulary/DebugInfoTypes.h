#pragma once
#include <string>

#include "tools/vocabulary/RawValue.h"

namespace tools {

// Event type codes of debug-info records; the same numbers are the types of local notifications.
// The case order is an interface: other deliverables hand over the case number.
enum class DebugInfoTypes {
    OTHERS,
    BLUETOOTH_DISABLED,
    BLUETOOTH_ENABLED,
    GPS_DISABLED,
    GPS_ENABLED,
    COLLECTOR_REJECTED,
    WRONG_AES_KEY,
    GOOGLE_PLAY_SERVICES_ERROR,
    GPS_ACCURACY_ERROR,
    BATTERY_TOO_LOW,
    BLE_SESSION_ENDED,
    LOCATION_MANAGER_FAILURE,
    TRIP_TRANSMISSION_FAILURE_WIFI,
    MOTION_DISABLED,
    APP_KILLER_PRESENT,
    BLE_API_WRONG_VERSION,
    LOCAL_PUSH_OFF,
    LOCAL_PUSH_ON,
    MISSING_PERMISSIONS,
    PERMISSIONS_OK,
    GPS_NOTDETERMINED,
};

constexpr int caseCount(DebugInfoTypes) { return 21; }
// The case's text; empty for a value outside the cases.
std::string rawValue(DebugInfoTypes value);

}  // namespace tools
