#pragma once
#include <string>

#include "tools/vocabulary/RawValue.h"

namespace tools {

// JSON member names of debug-info records and of their content.
// The case order is an interface: other deliverables hand over the case number.
enum class DebugInfoJsonKey {
    appVersion,
    autoStart,
    autoStartValue,
    autoStartConfidence,
    autoStopDelay,
    autoStop,
    anaonymousDriving,
    actionJ6Notification,
    acceleration,
    batteryLevel,
    breaking,
    captureHighestSpeed,
    captureRawEvents,
    companyId,
    content,
    collectorURLJ6,
    contestNotification,
    defaultMovementStopDelay,
    debugEnabled,
    directionChange,
    extremeSpeed,
    event,
    gpsLevel,
    getTripStatusNotification,
    heartBeat,
    hardAcceleration,
    hardBreaking,
    isAirplaneModeEnabled,
    isBackgroungRefreshSettingNotFound,
    isBatteryOkay,
    isBluetoothModeEnabled,
    isCellularDataEnabled,
    isGPSEnabled,
    isLowPowerModeEnabled,
    isManualTrip,
    isRegisteredForRemoteNotifications,
    isJ6IsPresent,
    isWifiEnabled,
    localeKeyChange,
    lastTripTransmittedTime,
    lowBatteryLevel,
    minimumAccuracy,
    metricSystem,
    movementStart,
    movementStartSpeed,
    movementStopSpeed,
    name,
    notificationData,
    okBatteryLavel,
    os,
    phoneManufacturer,
    phoneModel,
    score,
    sendTripFailureNotification,
    tripNotification,
    type,
    triStatusURL,
    telemetryLogs,
    userMode,
    uid,
    userId,
    userToken,
    userEmail,
    useOnlyWifi,
};

constexpr int caseCount(DebugInfoJsonKey) { return 64; }
// The case's text; empty for a value outside the cases.
std::string rawValue(DebugInfoJsonKey value);

}  // namespace tools
