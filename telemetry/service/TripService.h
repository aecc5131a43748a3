#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/DateFormatter.h"
#include "platform/location/Coordinate.h"
#include "platform/foundation/NotificationCenter.h"
#include "telemetry/core/ConfigurationProfile.h"
#include "telemetry/model/Event.h"
#include "telemetry/model/Trip.h"
#include "telemetry/service/CardinalHeading.h"
#include "telemetry/service/Location.h"
#include "telemetry/service/RecordingService.h"
#include "telemetry/service/TelemetryFileLogger.h"
#include "telemetry/service/TripSummary.h"

namespace platform {
class Timer;
}

namespace telemetry {

class ComunicationService;
class LocationService;
class MotionDetector;

// The Telemetry library's one entry for the application, and the hub through which its own
// classes reach the running trip: service and trip life cycle, the recording settings, device
// checks, the battery watch, the debug and day-log sinks, and the last position. One process-wide
// instance; every operation runs on the main thread unless it says otherwise.
class TripService : public RecordingService, public std::enable_shared_from_this<TripService> {
public:
    // The platform's "nearest ten metres" accuracy, in metres.
    static constexpr double kCLLocationAccuracyNearestTenMeters = 10.0;
    using CardinalHeading = telemetry::CardinalHeading;

    // Thrown by start(): the service cannot run without a user id and a collector address.
    class InitialisationError : public std::runtime_error {
    public:
        enum class Code { missing_USER_ID, missing_COLLECTOR_URL };
        static constexpr Code missing_USER_ID = Code::missing_USER_ID;
        static constexpr Code missing_COLLECTOR_URL = Code::missing_COLLECTOR_URL;

        explicit InitialisationError(Code code);
        Code code() const { return code_; }
        friend bool operator==(const InitialisationError& error, Code code) { return error.code_ == code; }

    private:
        Code code_;
    };

    // The process's instance; the first call builds it (once, also under a race) and installs it
    // as the store's recording service.
    static TripService& sharedInstance();
    // Drops the instance (tests).
    static void resetForTests();

    // Runs the schema step, then builds the logger.
    TripService();
    TripService(const std::string& userId, const std::string& collectorUrl, std::shared_ptr<TelemetryFileLogger> logger);
    ~TripService() override;
    TripService(const TripService&) = delete;
    TripService& operator=(const TripService&) = delete;

    // ---- Stored fields -------------------------------------------------------------------------
    std::shared_ptr<TelemetryFileLogger> logger;
    std::optional<Location> location() const override;
    void setLocation(std::optional<Location> value);
    ControllerStatus trip_status() const override;
    void setTrip_status(ControllerStatus value);
    bool isBatteryOkay = true;
    bool isManualTrip = false;
    // Day-log-file writing; read from any thread that writes to the day log.
    std::atomic<bool> fileLogger{false};
    platform::DateFormatter date_formatter{"yyyy-MM-dd HH:mm:ss"};
    std::shared_ptr<LocationService> locationService;
    ConfigurationProfile* configurationProfile;
    std::unique_ptr<ComunicationService> comunicationService;
    std::shared_ptr<MotionDetector> motionDetector;
    std::string trip_id() const override;
    void setTrip_id(const std::string& value);
    std::shared_ptr<const std::string> currentTripId() const override;
    std::shared_ptr<platform::Timer> timer;
    std::shared_ptr<platform::Timer> delayLocationUpdateTimer;

    // ---- Life cycle ------------------------------------------------------------------------------
    void setup(const std::string& userId, const std::string& collectorUrl);
    // The schema step runs at construction; nothing left to do.
    void runDatabaseMigrations();
    // Zips the day log folder and uploads it for diagnostics; does not wait.
    void sendDatabaseFile();
    std::optional<Trip> getCurrentTrip() const { return currentTrip(); }
    // Every stored trip; empty when the store cannot be read.
    std::vector<Trip> trips() const;

    // Starts the service with this auto-start setting. Throws InitialisationError without a user
    // id or a collector address; a low battery is no error (isBatteryOkay turns false).
    virtual void start(bool autoStart);
    virtual void startSignificantLocation();
    virtual void restartSignificantLocation();
    virtual void startLocationManager(bool pausesAutomatically);
    // The entry of every fix (relayed by the detection agent): kept as the last position, then,
    // while a trip runs, filtered into the engine and followed by the heartbeat and auto-stop checks.
    virtual void locationUpdate(const platform::Location& locationChanged);
    // Posts `name` with the event's position and dynamics under "event".
    virtual void broadcastEvent(const std::string& name, const Event& event);
    virtual void stopLocationManager();
    // Closes a running trip, stops the speed classifier and drops the location service.
    virtual void stop();
    virtual void stopDetection();
    // Opens a trip (manual when isManualTrip is set, else automatic: starting until the movement
    // starts); the new trip id, or an empty text when refused (a trip runs, no user id or the
    // user "-1", low battery).
    virtual std::string startTrip();
    // A starting trip becomes started.
    virtual void onMovementStart();
    // Closes the running trip and hands it to the uploader; the flag changes nothing.
    virtual void stopTrip(bool autoStart);
    // Target of the re-arm timer of stopTrip().
    virtual void afterdelayTimerStartDetection();
    virtual void onUserLogout();

    // ---- Recording settings: each forwards to the shared profile unless said otherwise -----------
    std::optional<std::string> collectorURL() const;
    void setCollectorURL(const std::optional<std::string>& value);
    std::optional<std::string> tripStatusURL() const;
    void setTripStatusURL(const std::optional<std::string>& value);
    std::optional<std::string> user_id() const override;
    void setUser_id(const std::optional<std::string>& value);
    // Kept here, read once when the auto-start monitoring is built (metres).
    double significant_desiredAccuracy = kCLLocationAccuracyNearestTenMeters;
    double significant_distanceFilter = 1.0;
    double minimumAccuracy() const;
    void setMinimumAccuracy(double value);
    double lowBatteryLevel() const;
    void setLowBatteryLevel(double value);
    double okayBatteryLevel() const;
    void setOkayBatteryLevel(double value);
    double setRegionRadius() const;
    void setSetRegionRadius(double value);
    int64_t acceleration() const;
    void setAcceleration(int64_t value);
    int64_t braking() const;
    void setBraking(int64_t value);
    int64_t heartbeat() const;
    void setHeartbeat(int64_t value);
    double directionChange() const;
    void setDirectionChange(double value);
    // False while the profile holds no value.
    bool metricSystem() const;
    void setMetricSystem(bool value);
    double movementStart() const;
    void setMovementStart(double value);
    double movementStartSpeed() const;
    void setMovementStartSpeed(double value);
    double movementStop() const;
    void setMovementStop(double value);
    double movementStopSpeed() const;
    void setMovementStopSpeed(double value);
    bool captureHighestSpeed() const;
    void setCaptureHighestSpeed(bool value);
    bool captureRawEvents() const;
    void setCaptureRawEvents(bool value);
    // False while the profile holds no value.
    bool anonymousDriving() const;
    void setAnonymousDriving(bool value);
    bool tripStatusNotification() const;
    void setTripStatusNotification(bool value);
    // The getter is autoStopDelay() below (milliseconds).
    void setAutoStopDelay(double value);
    bool autoStartEnabled() const;
    void setAutoStartEnabled(bool value);
    bool useOnlyWifi() const;
    void setUseOnlyWifi(bool value);
    bool isDebugMode() const;
    void setIsDebugMode(bool value);
    // The automotive threshold (m/s) of this service's own speed classifier.
    double minimumSpeed() const;
    void setMinimumSpeed(double value);
    // The day-log-file switch (fileLogger).
    bool isLogger() const;
    void setIsLogger(bool value);

    // ---- Device checks ---------------------------------------------------------------------------
    bool isGPSEnabled() const;
    bool isWifiEnabled() const;
    bool isAirplaneModeEnabled() const;
    bool isBluetoothModeEnabled() const;
    bool isCellularDataEnabled() const;
    bool isBackgroungRefreshSettingNotFound() const;

    // ---- Trip summary: gathered and delivered on the main loop ----------------------------------------
    virtual void getTripSummary(std::function<void(const TripSummary&)> completion);
    // Whole seconds since the current trip started; 0 without one.
    int64_t getDuration() const;
    int64_t getDuration(const std::optional<Trip>& trip) const;
    // The engine's odometer (km); 0 while no trip is open.
    double getDistance() const;
    // Straight-line km from the trip's first located event to the last position; 0 without a trip.
    double getDistance(const std::optional<Trip>& trip) const;
    double getSpeed() const;    // km/h; 0 while no trip is open
    double getHeading() const;  // degrees; 0 while no trip is open
    CardinalHeading getCardinalHeading() const;

    // ---- Debug sinks: both act only in debug mode --------------------------------------------------
    // A local notification with `text`, one second from now.
    void postUINotification(const std::string& text) override;
    // A console line and a line in the day's "_TelemetryPOs.txt"; the other arguments are not used.
    void print(const std::string& text, const std::string& functionName, const std::string& fileName = "",
               int lineNumber = 0) override;

    // Queues every stored trip not yet sent.
    void fecthingFailedTrips();

    // ---- Battery watch -----------------------------------------------------------------------------
    void setUpBatteryMonitoring();
    // Observer of the battery level: flips isBatteryOkay with a hysteresis between the low and the
    // okay level and announces each flip.
    void isLowBatteryLevel(const platform::Notification& notification);
    // True when the battery allows a trip to start.
    bool checkBatteryLevelBeforeStartingTelemetry();

    // ---- Day log -----------------------------------------------------------------------------------
    // Always to the system log; to today's file in "Logs" while isLogger is on. Any thread.
    void writeInFile(const std::string& text) override;
    std::filesystem::path getLoggerPath() const;
    std::string getPresentTime() const;
    // Removes the "Logs" folder with everything in it.
    bool deleteLogs();

    // ---- Last position, region, trip type ------------------------------------------------------------
    double setLastLatitude() const;
    void setSetLastLatitude(double value);
    double setLastLongitude() const;
    void setSetLastLongitude(double value);
    // Re-arms the auto-start region around lastKnownPosition(); arms nothing without one.
    void keepMonitoringRegionFix();
    // The last position of this process, else the stop position an earlier one stored; none
    // when neither exists, so no region is drawn around the 0,0 placeholder.
    std::optional<platform::Coordinate> lastKnownPosition() const;
    void storeLastLocationUpdateForNextTrip(double latitude, double longitude);
    // Stores the double in the standard user defaults, flushed at once.
    void setValue(const std::string& key, double input);
    void setTripTypeParameter(const std::string& type);

    // ---- What the store asks of the recording service -------------------------------------------------
    // The auto-stop delay setting, milliseconds.
    std::optional<double> autoStopDelay() const override;
    std::string sdkVersion() const override;

private:
    void construct();
    // The battery level as both battery operations read it: an unavailable level (-1) counts as full.
    static double batteryLevel();

    mutable std::mutex mutex_;
    std::optional<Location> location_;
    ControllerStatus tripStatus_ = ControllerStatus::stopped;
    std::shared_ptr<const std::string> tripId_ = std::make_shared<const std::string>("-1");  // "-1": no trip runs
    std::optional<platform::NotificationCenter::Registration> batteryObservation_;
    // Bumped by stop(): a re-arm of detection still pending from before is void.
    std::atomic<uint64_t> rearmGeneration_{0};
    // Set once a last position was given in this process.
    std::atomic<bool> lastPositionKnown_{false};
};

}  // namespace telemetry
