#pragma once
#include <memory>
#include <optional>
#include <string>

#include "telemetry/core/autostart/ActivityDetectionAgentDelegate.h"
#include "telemetry/core/autostart/MotionDetectorDelegate.h"

namespace platform {
class Timer;
}

namespace telemetry {

class MotionDetector;

// Decides when the phone has entered a vehicle. A wake-up (significant change, visit, region
// exit) starts its own speed classifier for a window guarded by a 300-second watchdog; an
// automotive report while the trip service is stopped tells the delegate. It also relays every
// fix its classifier sees to the trip service, the only road by which fixes reach recording.
// Main thread.
class ActivityDetectionAgent : public MotionDetectorDelegate, public std::enable_shared_from_this<ActivityDetectionAgent> {
public:
    enum class Mode { INACTIVE, MONITORING, INVEHICLE };
    static constexpr double watchdogInterval = 300.0;  // seconds

    ActivityDetectionAgent();
    ~ActivityDetectionAgent() override;
    ActivityDetectionAgent(const ActivityDetectionAgent&) = delete;
    ActivityDetectionAgent& operator=(const ActivityDetectionAgent&) = delete;

    // The agent's own classifier, whose delegate it is (named `detector`: the delegate operations
    // take the name motionDetector).
    std::shared_ptr<MotionDetector> detector;
    // Not owned: the auto-start service, which outlives the agent.
    ActivityDetectionAgentDelegate* delegate = nullptr;
    std::shared_ptr<platform::Timer> watchdogTimer;
    std::optional<Mode> state = Mode::INACTIVE;

    virtual void onSignificantLocationUpdate();
    virtual void onGeoFenceExit();
    virtual void onCLVisitTriggered();
    virtual void startDetection();
    virtual void stopDetection();
    virtual void onVehicleEnter();
    virtual void onVehicleExit();
    virtual void startWatchdog();
    virtual void onWatchdogWarning();

    void motionDetector(MotionDetector& detector, MotionType motionTypeChanged) override;
    void motionDetector(MotionDetector& detector, const platform::Location& locationChanged) override;
    void motionDetector(MotionDetector& detector, const platform::Acceleration& accelerationChanged) override;

    static std::string modeName(Mode mode);

private:
    // The delegate was told of a vehicle in this wake-up and no trip started: it is not asked
    // again before the next wake-up.
    bool startRefused_ = false;

    static void dayLog(const std::string& text);
    static bool tripServiceStopped();
};

}  // namespace telemetry
