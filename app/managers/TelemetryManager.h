#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/managers/TelemetryManagerInterface.h"
#include "app/web/EventBridge.h"

namespace platform {
struct Notification;
}

namespace telemetry {
class TripService;
}

namespace app {

class LocationShareModel;
class SettingsManager;

// The application's one driver of the phone-sensor trip recorder. It keeps no recording state of
// its own: it hands the stored settings to the trip service, starts and stops the service and
// manual trips for the life-cycle coordinator and the web UI, and turns the service's
// notifications into web-UI events (through its `bridge`), user notices and the trip-status
// notice. Events raised while the web UI has not opened its channel are dropped.
class TelemetryManager : public TelemetryManagerInterface, public BridgedManager {
public:
    // Posted by the application delegate when the system grants a background fetch.
    static constexpr const char* startSendingFailedTrips = "startSendingFailedTrips";

    // The manager; the first call makes it, subscribes it to its notifications and installs it as
    // the settings store's trip-recording manager.
    static TelemetryManager& sharedInstance();
    static void resetForTests();

    // The language whose table getlocal() loaded last; none before its first call or when the
    // language has no table.
    static std::optional<std::string> bundle();

    std::shared_ptr<LocationShareModel> sharedModel;
    // Switch of the upload-failure event; the coordinator writes false at launch.
    std::atomic<bool> sendTripFailureNotification{false};

    // ---- Life cycle and settings hand-over ----
    void setupTelemetryParams();
    // Hands over the start-up parameters when the service has no user id, then starts it with the
    // stored auto-start choice; a refusal is logged to the console and the day log.
    void start();
    // Stops auto-start detection; a running trip goes on.
    void stop();
    void onProfileUpdated() override;
    // A manual trip, after the battery gate.
    void startTrip();
    void stopTrip(bool autoStartEnabled);
    // True exactly while the service is stopped: the coordinator pushes settings only then.
    bool isTripRecording() const;
    bool isGPSEnabled() const;
    bool isAirplaneModeEnabled() const;
    bool isWifiEnabled() const;
    bool isBluetoothModeEnabled() const;
    bool isBackgroungRefreshSettingNotFound() const;
    void useOnlyWifi(bool value);
    void onLogin();
    void onAutoStartUpdate() override;
    void onLogout();

    // ---- Trip and battery events ----
    void onAutoStart(const platform::Notification& notif);
    void onAutoStop(const platform::Notification& notif);
    void onTripStart(const platform::Notification& notif);
    void onTripStop(const platform::Notification& notif);
    void tripSentSuccess(const platform::Notification& notif);
    void tripSentFaillure(const platform::Notification& notif);
    void onLowBattery();
    void onOkayBattery();
    void observeNotification(const platform::Notification& notification);
    // "SEND_TRIP_INFO" for an open trip with a known position, else "ACTION_TRIP_STOP".
    void getTripInfo();
    // "ACTION_TRIP_STATUS", "STARTED" only for an open trip in the started state.
    void onTripStatus();
    // The compass text of the current heading; "direction_UNKNOWN" before the first position.
    std::string getCardinalHeading() const;
    // The compass text of a heading in degrees: unequal sectors with whole-degree bounds, each
    // lower bound included; the empty text below 0 or for a value that is not a number.
    static std::string cardinalHeading(double heading);

    // ---- Trip-status notice ----
    // The analysis of the last trip as one local notification, in French on a French device.
    void getTripStatusShowNotification(const platform::Notification& tripDictionary);

    // ---- Notices, launch message, manual-trip checks ----
    void postUINotification(const std::string& msg, bool isDebugOnly = true);
    // Accepts a text and shows nothing.
    void postUINotificationDebug(const std::string& msg);
    // The text for `key` in the language of the settings' "LOCALE_KEY_CHANGE"; `alter` without one.
    static std::string getlocal(const std::string& key, const std::string& alter);
    void sendLaunchMessage();
    void clearLaunchMessage();
    void sendFailedTripsFromDatabaseUsingBackgroundFetch();
    // True when a manual trip may start; otherwise marks the battery as low and shows an alert.
    bool checkBatteryLevelBeforeStartingTelemetry();
    void switchToTetheringModeOnChangingToClient();
    // The web UI's transport type: accepted and not used.
    void changeTripType(const std::string& value);

private:
    TelemetryManager();
    void subscribe(const std::weak_ptr<TelemetryManager>& self);
    static telemetry::TripService& telemetryService();
    static SettingsManager& settings();
    bool hasCurrentTrip() const;
};

}  // namespace app
