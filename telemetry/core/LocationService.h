#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/location/Location.h"
#include "platform/motion/MotionManager.h"
#include "telemetry/core/ConfigurationProfile.h"
#include "telemetry/core/LocationEngine.h"
#include "telemetry/core/LocationEventDelegate.h"

namespace platform {
class Timer;
}

namespace telemetry {

class AccelerometerService;

// The trip recorder's working object between the trip service and the trip engine: filters each
// fix of a running trip by its accuracy and feeds the engine, receives the engine's events, and
// watches the gyroscope for distraction. It owns the engine and the profile the engine and the
// filter read (the defaults, not the shared profile). Main thread only.
class LocationService : public LocationEventDelegate, public std::enable_shared_from_this<LocationService> {
public:
    static inline int64_t UPDATE_INTERVAL_IN_MILLISECONDS = 0;
    static inline int64_t FASTEST_INTERVAL_IN_MILLISECONDS = 0;

    // A ready service: fields set, engine and profile built, gyroscope and both timers running.
    static std::shared_ptr<LocationService> make();

    LocationService();
    ~LocationService() override;
    LocationService(const LocationService&) = delete;
    LocationService& operator=(const LocationService&) = delete;

    // Set-up after construction (make() calls it): engine, API, then the fix state.
    void init();

    std::shared_ptr<ConfigurationProfile> mProfile;
    std::shared_ptr<LocationEngine> mEngine;
    std::optional<platform::Location> currentLocation;
    std::optional<std::string> mDevice;
    std::optional<bool> isCallEvent;
    // Processing time (ms) of the first fix of the current run of inaccurate fixes; 0.0 without a run.
    std::optional<double> discardTimestamp;
    std::optional<bool> lostFix;
    std::optional<int64_t> duration;
    std::optional<std::string> cardinalHeading;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> time;
    std::optional<double> speed;
    std::optional<double> distance;
    std::optional<double> timediff;
    std::optional<double> lastHeartbeatTriggerTime;
    std::optional<double> autoStopTimeStamp;
    std::optional<std::string> autoStartValue;
    std::optional<bool> isAutoStopEnable;
    std::optional<bool> isDebugModeEnable;
    std::optional<bool> isHighDataRateModeEnable;
    bool movementStopDetected = false;
    const std::unique_ptr<platform::MotionManager> motionManager;
    std::shared_ptr<platform::Timer> timer_gyro;
    std::shared_ptr<platform::Timer> timer_counterforkick;
    int64_t kick = 5000;   // ms of calm that close a distraction episode
    int64_t timer = 0;     // ms left in the current episode
    int64_t DISTRACTED_STATUS = 0;
    int64_t counter = 0;
    double gyro_threshold = 3.5;  // rad/s
    double gyro_prev = 0.0;
    std::shared_ptr<AccelerometerService> mAccelerometerService;
    std::shared_ptr<platform::Timer> movementStopTimer;
    double movementStopTimerDelay = 15.0;

    virtual void initApi();
    virtual void initEngine();
    // Every second: counts an open distraction episode down.
    virtual void checkForDistractedEndEvent();
    // The per-fix step of a running trip.
    virtual void updateLocation(const platform::Location& location);
    virtual void startUpdates();
    // Every 0.1 s: samples the gyroscope.
    virtual void timerAction();
    // The engine's finished events.
    void onLocationEvent(LocationEngine& engine, const std::string& trip_id, Event& event) override;
    // Trip hooks of the trip service: engine reset, trip started and stopped events, first
    // heartbeat time and the auto stop armed for the new trip.
    virtual void onStartTrip();
    virtual void onStopTrip();

    // Auto stop and heartbeat, checked at each fix of a running trip (no timers): an armed auto
    // stop stops the trip once 180000 ms have passed since it was armed; a heartbeat event comes
    // at the first fix 60000 ms or more after the last one.
    virtual bool isAutoStopRunning();
    virtual void setAutoStopTimer(const std::string& trip_id, bool movementStop);
    virtual void resetAutoStopTimer(const std::string& trip_id, const std::string& reason);
    virtual void onAutoStopTimerProcess();
    virtual void onHeartbeatTimerProcess();

    // Stops the gyroscope and both timers: a service the trip service drops or replaces must not
    // go on sampling or feed a later trip.
    void stopUpdates();

    // Ordering over optional values: an absent value is below any present one, and two absent
    // values are not ordered.
    template <class T>
    static bool less(const std::optional<T>& a, const std::optional<T>& b) {
        if (a && b) return *a < *b;
        return !a && b;
    }
    template <class T>
    static bool greater(const std::optional<T>& a, const std::optional<T>& b) {
        if (a && b) return *a > *b;
        return less(b, a);
    }

private:
    // The same moments on the forward-only clock (ms): the intervals are measured on these, so a
    // wall clock set back neither delays nor repeats them; the fields above keep the wall-clock dates.
    std::optional<double> autoStopArmedAt_;
    std::optional<double> lastHeartbeatAt_;
    double discardRunStartedAt_ = 0.0;
    // The last fix handed to the engine, for the speed of a fix that reports none.
    std::optional<platform::Location> previousAccepted_;

    // Metres per second from the previous accepted fix to this one (their own times); none when
    // there is no previous fix or no time between them.
    std::optional<double> derivedSpeed(const platform::Location& location) const;

    // Sum of the absolute rotation rates of the latest gyroscope sample (rad/s), none without one.
    std::optional<double> gyroSum() const;
    // `text` makes the line; it is called only in debug mode.
    template <typename Text>
    void debug(Text&& text, const char* functionName) const;
    void invalidateMovementStopTimer();
};

}  // namespace telemetry
