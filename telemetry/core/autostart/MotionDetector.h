#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/location/Location.h"
#include "platform/motion/Acceleration.h"
#include "platform/motion/MotionActivity.h"
#include "platform/motion/MotionActivityManager.h"
#include "platform/motion/MotionManager.h"
#include "telemetry/core/autostart/MotionDetectorDelegate.h"
#include "telemetry/core/autostart/MotionType.h"

namespace platform {
class Timer;
}

namespace telemetry {

// Classifies the phone's motion from the speed of the latest standard fix (automotive at or above
// kMinimumAutomotiveSpeed) and from the platform's activity updates and accelerometer samples.
// Every detector observes the standard fixes from its creation to its end; only a detector with a
// delegate passes fixes and classifications on. Lives on the main thread: accelerometer samples
// arrive on a queue of their own and are handed to the main loop before they are classified, so
// no trip is started or stopped from a sensor queue.
class MotionDetector : public std::enable_shared_from_this<MotionDetector> {
public:
    // A new detector observing the fix and location-failure notifications.
    static std::shared_ptr<MotionDetector> make();
    // Made on first use; nothing in the system uses it.
    static MotionDetector& sharedInstance();
    static void resetForTests();

    MotionDetector();
    virtual ~MotionDetector();
    MotionDetector(const MotionDetector&) = delete;
    MotionDetector& operator=(const MotionDetector&) = delete;

    const double K_MINIMUM_RUNNING_ACCELERATION = 3.5;
    double kMinimumSpeed = 0.3;            // m/s
    double kMaximumWalkingSpeed = 1.9;     // m/s
    double kMaximumRunningSpeed = 7.5;     // m/s
    double kMinimumAutomotiveSpeed = 3.0;  // m/s
    double kMinimumRunningAcceleration = 3.5;
    std::unique_ptr<platform::MotionManager> motionManager;
    std::optional<platform::Acceleration> acceleration;
    std::optional<platform::Location> currentLocation;
    std::optional<MotionType> motionType;
    std::optional<MotionType> previousMotionType;
    double currentSpeed = 0.0;  // m/s, never negative after a fix
    double movementTypeTimeStamp;  // ms since 1970 of the last automotive classification
    bool isShaking = false;
    std::unique_ptr<platform::MotionActivityManager> motionActivityManager;
    // Not owned: the agent that owns the detector.
    MotionDetectorDelegate* delegate = nullptr;
    std::function<void(const platform::Acceleration&)> accelerationChangedBlock = [](const platform::Acceleration&) {};
    std::function<void(const platform::Location&)> locationChangedBlock = [](const platform::Location&) {};
    std::function<void(MotionType)> motionTypeChangedBlock = [](MotionType) {};
    std::shared_ptr<platform::Timer> timer;

    // Step counting and motion-activity data are both available (asked at each read).
    bool useM7IfAvailable() const;

    virtual void startDetection();
    virtual void stopDetection();
    virtual void handleLocationChangedNotification(const platform::Notification& notification);
    virtual void onLocationFailedNotification(const platform::Notification& notification);
    // Classifies from currentSpeed; every automotive result is reported.
    virtual void calculateMotionType();
    // Whether motion-activity data is available; asked once per process.
    static bool motionHardwareAvailable();

    void setMinimumSpeed(double speed);
    void setMaximumWalkingSpeed(double speed);
    void setMaximumRunningSpeed(double speed);
    void setMinimumRunningAcceleration(double acceleration);
    void setMinimumAutomotiveSpeed(double speed);

    // Runs `block` the first time `token` is seen in the process, under one process-wide lock.
    static void once(const std::string& token, const std::function<void()>& block);

private:
    void observe();
    // On the main loop: the sensor queues hand their work here.
    void handleAcceleration(const platform::Acceleration& sample);
    void handleActivity(const platform::MotionActivity& activity);
    void debug(const std::string& text, const std::string& functionName) const;
};

}  // namespace telemetry
