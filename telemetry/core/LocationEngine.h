#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "telemetry/core/AccelerationInfo.h"
#include "telemetry/core/ConfigurationProfile.h"
#include "telemetry/core/DelayedEvent.h"
#include "telemetry/core/LocationEventDelegate.h"
#include "telemetry/core/MovementStatus.h"
#include "telemetry/core/SpeedEvent.h"
#include "telemetry/core/SpeedHistory.h"
#include "telemetry/model/Event.h"
#include "telemetry/model/EventCode.h"

namespace telemetry {

// Turns the accepted position fixes of a recording into trip events: movement start and stop,
// acceleration, braking, heading change, with an odometer. Not thread-safe: the recording
// service calls it on the thread that delivers fixes. Time comes from the fixes and the
// platform clock, so a recorded trace replays the same way every time.
class LocationEngine {
public:
    static constexpr int64_t HEADING_HISTORY_SIZE = 4;
    static constexpr int64_t SPEED_HISTORY_SIZE = 10;
    static constexpr double NOT_SET = -1000.0;
    static constexpr int64_t MIN_ACCELERATION_FREQUENCY = 1700;  // ms
    static constexpr int64_t MAX_ACCELERATION_FREQUENCY = 2300;  // ms

    const int64_t MS_PER_MINUTE = 60000;
    const std::string RESERVED = "0";
    const int64_t NO_GPS_FIX = 0;
    const int64_t GPS_FIX_ACQUIRED = 1;

    LocationEngine();
    virtual ~LocationEngine() = default;

    std::shared_ptr<LocationEventDelegate> delegate;

    // The profile whose thresholds the engine reads; the shared one until the caller gives another.
    ConfigurationProfile& profile() const { return *profile_; }
    void setProfile(ConfigurationProfile& profile) { profile_ = &profile; }

    // Device identifier put into every event; a write stores only a different text.
    const std::string& uid() const { return _uid; }
    void setUid(const std::string& value);

    platform::Date utcDate;
    int64_t gpsFix = 0;
    std::string gt = "0";
    int64_t satellitesInView = 0;
    double hdop = 0.0;
    double latitude = NOT_SET;
    double longitude = NOT_SET;
    double lastKnownLat = NOT_SET;
    double lastKnownLon = NOT_SET;
    double altitude = 0.0;
    double speed = 0.0;
    double heading = 0.0;
    double acceleration = 0.0;
    double deceleration = 0.0;
    double odometer = 0.0;  // km
    std::string inIO;
    std::string outIO;
    double fixLostTStamp = 0.0;
    double utcDateTStamp = 0.0;
    double movementTStamp = 0.0;
    platform::Date tempCal;
    MovementStatus movementStatus = MovementStatus::STOPPED;
    std::optional<Event> movementEvent;
    SpeedEvent speedEvent;
    // Starts empty: a first heading has nothing to be compared with.
    std::array<double, HEADING_HISTORY_SIZE> headingHistory;
    // Index 0 is the newest sample; the objects stay for the engine's life.
    std::array<SpeedHistory, SPEED_HISTORY_SIZE> speedHistory;
    std::vector<DelayedEvent> eventsQueued;
    std::vector<DelayedEvent> eventsToBuffer;
    std::vector<Event> bufferedEvents;
    std::string action;
    double batteryLevel = 0.0;

    void setBatteryLevel(double level);
    // The recording service's calls are virtual so a test can watch them.
    virtual void gpsFixAcquired(int64_t satellitesInView1, double hdop);
    virtual void gpsFixLost();
    void satellitesInViewUpdated(int64_t satellitesInView1);
    virtual void hdopUpdated(double hdop);
    void clearHistory(bool clearSpeed, bool clearHeading);
    // A fix without usable speed or course: position only, both histories cleared.
    virtual void updatePosition(double timeStamp, platform::Date utcDate, double latitude, double longitude, double altitude);
    // The whole per-fix pipeline. `timeStamp` is the local time in ms at which the fix is handled.
    virtual void updatePosition(double timeStamp, platform::Date utcDate, double latitude, double longitude,
                                double altitude, double kmSpeed, double heading);
    // The pipeline for a fix that lacks a valid speed or course (absent, never a value that is not
    // a number). Each value affects only its own step: an absent speed counts as not moving for the
    // movement state and leaves the speed step out; an absent course leaves the heading step out.
    // The history of a step left out is cleared.
    virtual void updateIncompletePosition(double timeStamp, platform::Date utcDate, double latitude, double longitude,
                                          double altitude, std::optional<double> kmSpeed, std::optional<double> heading);
    void bufferEvent(EventCode code, platform::Date utcDate);
    void bufferEvent(EventCode code, std::shared_ptr<SpeedHistory> details);
    void fillBufferedEvents();
    void queueEvent(EventCode code, platform::Date utcDate);
    void queueEvent(EventCode code, std::shared_ptr<SpeedHistory> details);
    // True when the fix changed the movement state.
    bool updateMovementStatus(platform::Date utcDate, double kmSpeed);

    void updateSpeedStatus(platform::Date utcDate, double kmSpeed, bool movementStatusChanged, double latitude,
                           double longitude, double altitude, double heading);
    std::optional<AccelerationInfo> calculateAcceleration(double time, double kmSpeed);
    void triggerSpeedEvent();

    void updateHeadingStatus(platform::Date utcDate, double heading);
    void updatePositionAndOdometer(double latitude, double longitude);
    double getOdomoter();
    void resetOdomoter();
    void triggerQueuedEvents();
    // Raises an event at once, dated at the last fix carried forward by the time since it was handled.
    virtual void triggerEvent(EventCode code);
    void sendEvent(Event& event);
    void sendEvent(EventCode code, platform::Date utcDate);

private:
    // calculateAcceleration's result without the copy of the sample: the sample in the history.
    struct Window {
        double acceleration;
        const SpeedHistory* sample;
    };
    std::optional<Window> accelerationWindow(double time, double kmSpeed) const;
    bool debugging() const;
    template <typename Text>
    void debug(Text&& text, const char* function) const;
    void fileLine(const std::string& text) const;
    std::string currentTripId() const;
    bool hasCurrentTrip();
    Event eventFromState(int64_t code, platform::Date date, double lat, double lon, double alt, double kmSpeed,
                         double course) const;
    void takeMovementSnapshot(EventCode code, platform::Date date, double lat, double lon, double alt, double kmSpeed,
                              double course);

    void feed(double timeStamp, platform::Date utcDate, double latitude, double longitude, double altitude,
              std::optional<double> kmSpeed, std::optional<double> heading);

    ConfigurationProfile* profile_;
    std::string _uid = "000000000000000";
    // The trip id last confirmed to be stored, so the per-fix trip check reads the store only
    // when the recording service's trip changes.
    std::string knownTripId_;
};

}  // namespace telemetry
