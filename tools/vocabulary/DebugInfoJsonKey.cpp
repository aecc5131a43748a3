/*
 * Turns a debug-info key into its JSON member name by using the case number as an index into a
 * fixed table of texts.
 */
#include "tools/vocabulary/DebugInfoJsonKey.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace {
// Position is the only link to the enum, so a new case needs its text at the same place in both
// lists. The texts can differ from the case names: breaking, number 10, gives "BRAKING".
const char* const debugInfoJsonKeyRawValues[] = {
    "appVersion",
    "AUTO_START",
    "AUTO_START_VALUE",
    "AUTO_START_CONFIDENCE",
    "AUTO_STOP_DELAY",
    "AUTO_STOP",
    "ANONYMOUS_DRIVING",
    "ACTION_J6_NOTIFICATION",
    "ACCELERATION",
    "batteryLevel",
    "BRAKING",
    "CAPTURE_HIGHEST_SPEED",
    "CAPTURE_RAW_EVENTS",
    "companyId",
    "content",
    "collectorURLJ6",
    "CONTEST_NOTIFICATION",
    "DEFAULT_MOVEMENT_STOP_DELAY",
    "DEBUG_ENABLED",
    "DIRECTION_CHANGE",
    "EXTREM_SPEED",
    "event",
    "gpsLevel",
    "GET_TRIP_STATUS_NOTIFICATION",
    "HEART_BEAT",
    "HARD_ACCELERATION",
    "HARD_BRAKING",
    "isAirplaneModeEnabled",
    "isBackgroungRefreshSettingNotFound",
    "isBatteryOkay",
    "isBluetoothModeEnabled",
    "isCellularDataEnabled",
    "isGPSEnabled",
    "isLowPowerModeEnabled",
    "isManualTrip",
    "isRegisteredForRemoteNotifications",
    "isJ6IsPresent",
    "isWifiEnabled",
    "LOCALE_KEY_CHANGE",
    "LAST_TRIP_TRANSMITTED_TIME",
    "LOW_BATTERY_LEVEL",
    "MINIMUM_ACCURACY",
    "METRIC_SYSTEM",
    "MOVEMENT_START",
    "MOVEMENT_START_SPEED",
    "MOVEMENT_STOP_SPEED",
    "name",
    "notificationData",
    "OKAY_BATTERY_LEVEL",
    "os",
    "phoneManufacturer",
    "phoneModel",
    "SCORE",
    "SEND_TRIP_FAILURE_NOTIFICATION",
    "TRIP_NOTIFICATION",
    "type",
    "triStatusURL",
    "TELEMETRY_LOGS",
    "USER_MODE",
    "uid",
    "userId",
    "userToken",
    "userEmail",
    "USE_ONLY_WIFI",
};
// Stops the build when the number of texts and cases differ, but two swapped texts still compile
// and give wrong names.
static_assert(sizeof(debugInfoJsonKeyRawValues) / sizeof(debugInfoJsonKeyRawValues[0]) == caseCount(DebugInfoJsonKey{}));
}  // namespace

// The range check comes before the table is read, since a number cast to the enum may lie outside
// it: 63 gives "USE_ONLY_WIFI", 64 or -1 an empty text.
std::string rawValue(DebugInfoJsonKey value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? debugInfoJsonKeyRawValues[n] : std::string();
}

}  // namespace tools
