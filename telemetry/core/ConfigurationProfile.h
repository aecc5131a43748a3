#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace telemetry {

// Every tunable of the phone-sensor trip recorder. Nothing is persisted: each process starts
// from the defaults. The shared profile and any profile made with the constructor are the same
// type; the engine is handed the one it reads.
class ConfigurationProfile {
public:
    static constexpr int64_t TIMEOUT_INTERVAL = 60;
    static constexpr double MOVEMENT_SPEED_THRESHOLD = 2.0;         // km/h
    static constexpr int64_t DEFAULT_ACCELERATION_THRESHOLD = 10;   // km/h per second
    static constexpr double DEFAULT_LOW_BATTERY_THRESHOLD = 0.15;
    static constexpr double DEFAULT_OKAY_BATTERY_LEVEL = 0.3;
    static constexpr double ACCURACY_TO_HDOP_RATIO = 5.0;
    static constexpr int64_t DEFAULT_CONFIDENCE = 90;
    static constexpr int64_t DEFAULT_AUTO_STOP_DELAY = 180000;      // ms
    static constexpr int64_t HEARTBEAT_TIME = 60;
    static constexpr int64_t DEFAULT_HEARTBEAT_INTERVAL = 60000;    // ms
    static constexpr double DEFAULT_DIRECTION_CHANGE_THRESHOLD = 7.0;  // degrees
    static constexpr double DEFAULT_MOVEMENT_START_DELAY = 3000.0;  // ms
    static constexpr double DEFAULT_MOVEMENT_STOP_DELAY = 30000.0;  // ms
    static constexpr int64_t DEFAULT_ACCELERATION_DELAY = 10;
    static constexpr int64_t DEFAULT_BRAKING_THRESHOLD = 10;        // km/h per second
    static constexpr double DEFAULT_ACCURACY_THRESHOLD = 30.0;      // metres
    static constexpr int64_t DISABLED = 0;
    static constexpr double KM_PER_KNOT = 1.852;
    static constexpr double METERS_PER_SECOND_TO_KM_PER_HOUR = 3.6;
    static constexpr double NOT_SET_LOCATION_SERVICE = -1000.0;

    // The application bundle's short version and build number: "2.4.1(37)". Taken once (again
    // after a test reset).
    static std::string SDK_VERSION();
    static std::string versionText(const std::string& shortVersion, const std::string& build);
    // The collector and trip-status addresses on the configured back-end hosts.
    static const std::string& DEFAULT_COLLECTOR_URL();
    static const std::string& DEFAULT_TRIP_STATUS_URL();

    // The process's profile, made with the defaults on first use.
    static ConfigurationProfile& sharedInstance();

    ConfigurationProfile();

    std::optional<double> directionChange;
    std::optional<double> movementStopSpeed;
    std::optional<double> movementStartSpeed;
    std::optional<int64_t> acceleration;
    std::optional<int64_t> braking;
    std::optional<double> minimumAccuracy;
    std::optional<double> lowBatteryLevel;
    std::optional<double> okayBatteryLevel;
    std::optional<int64_t> heartbeat;
    std::optional<bool> anonymousDriving;
    std::optional<std::string> user_id;
    std::optional<std::string> collector;
    std::optional<double> autoStopDelay;
    std::optional<double> movementStart;
    std::optional<double> movementStop;
    std::optional<bool> metricSystem;
    std::optional<bool> useWifiOnly;
    std::optional<bool> autoStartEnabled;
    std::optional<bool> captureHighestSpeed;
    std::optional<bool> captureRawEvents;
    bool debugMode = false;
    std::optional<bool> tripStatusNotification;
    std::optional<std::string> tripStatusURL;
    std::optional<double> setRegionRadius;
    std::optional<double> setLastLatitude;
    std::optional<double> setLastLongitude;

    // An absent threshold counts as disabled.
    bool isAccelerationEnabled() const;
    bool isBrakingEnabled() const;
    // These four test the shared profile, whichever profile is asked.
    bool isMovementEnabled() const;
    bool isDirectionChangeEnabled() const;
    bool isHeartbeatEnabled() const;
    bool isAutoStopEnabled() const;

    // A value under 1000 is taken as seconds, anything else as milliseconds.
    void setMovementStart(double value);
    void setMovementStartSpeed(double value);
    void setMovementStop(double value);
    void setMovementStopSpeed(double value);
};

}  // namespace telemetry
