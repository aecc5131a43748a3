/*
 * Runs the detection window that lies between a wake-up and the start of a trip. The wake-up
 * handlers all lead to startDetection, which arms the watchdog and starts the classifier; the
 * classifier answers through the motionDetector overloads. An automotive report goes on to the
 * delegate, and the trip status read afterwards decides whether the window stays open. The state,
 * the refusal flag and the watchdog together keep a window from being opened twice during a trip
 * or asked about again after a refusal.
 */
#include "telemetry/core/autostart/ActivityDetectionAgent.h"

#include "platform/foundation/RunLoop.h"
#include "telemetry/core/autostart/MotionDetector.h"
#include "telemetry/service/TripService.h"

namespace telemetry {

namespace {

std::string statusName(RecordingService::ControllerStatus status) {
    switch (status) {
        case RecordingService::ControllerStatus::stopped: return "stopped";
        case RecordingService::ControllerStatus::starting: return "starting";
        case RecordingService::ControllerStatus::started: return "started";
        case RecordingService::ControllerStatus::paused: return "paused";
    }
    // Reached only by a value outside the four cases.
    return "stopped";
}

}  // namespace

ActivityDetectionAgent::ActivityDetectionAgent() : detector(MotionDetector::make()) {
    detector->delegate = this;
}

ActivityDetectionAgent::~ActivityDetectionAgent() {
    if (watchdogTimer) watchdogTimer->invalidate();
    // The classifier may outlive the agent in someone else's hands: it must not call back here.
    if (detector && detector->delegate == this) detector->delegate = nullptr;
}

std::string ActivityDetectionAgent::modeName(Mode mode) {
    switch (mode) {
        case Mode::INACTIVE: return "INACTIVE";
        case Mode::MONITORING: return "MONITORING";
        case Mode::INVEHICLE: return "INVEHICLE";
    }
    return "INACTIVE";
}

void ActivityDetectionAgent::dayLog(const std::string& text) { TripService::sharedInstance().writeInFile(text); }

bool ActivityDetectionAgent::tripServiceStopped() {
    return TripService::sharedInstance().trip_status() == RecordingService::ControllerStatus::stopped;
}

void ActivityDetectionAgent::onSignificantLocationUpdate() {
    dayLog("onSignificantLocationUpdate");
    startDetection();
}

void ActivityDetectionAgent::onGeoFenceExit() {
    dayLog("onGeoFenceExit");
    startDetection();
}

void ActivityDetectionAgent::onCLVisitTriggered() {
    dayLog("onCLVisitTriggered");
    startDetection();
}

void ActivityDetectionAgent::startDetection() {
    const auto status = TripService::sharedInstance().trip_status();
    dayLog("StartDetection 1 " + statusName(status));
    // While no trip runs every wake-up opens a fresh window.
    if (status == RecordingService::ControllerStatus::stopped) state = Mode::INACTIVE;
    if (state == Mode::INACTIVE) {
        dayLog("Inactive state so starting the MotionDetector");
        // A new wake-up lifts an earlier refusal, so the delegate may be asked once more.
        startRefused_ = false;
        // Replaces a timer still running from an earlier window, so the new window gets its full
        // 300 seconds.
        startWatchdog();
        detector->startDetection();
        state = Mode::MONITORING;
        return;
    }
    dayLog("Not Starting detection because current state is - " + (state ? modeName(*state) : std::string("nil")));
}

// Leaves the watchdog running: its later ticks find the state INACTIVE and return.
void ActivityDetectionAgent::stopDetection() {
    detector->stopDetection();
    state = Mode::INACTIVE;
}

void ActivityDetectionAgent::onVehicleEnter() {
    dayLog("onVehicleEnter in ADA");
    state = Mode::INVEHICLE;
    if (!delegate) return;
    delegate->onVehicleEnter();
    // The delegate returns nothing, so the trip status after the call is the only sign of whether
    // a trip started. The delegate must therefore start it before returning.
    if (!tripServiceStopped()) return;
    // Refused (a low battery): asked at every automotive fix it would refuse again and again, and
    // the best-accuracy updates would run on. The window ends as when no trip starts.
    startRefused_ = true;
    detector->stopDetection();
    state = Mode::INACTIVE;
    if (watchdogTimer) watchdogTimer->invalidate();
}

void ActivityDetectionAgent::onVehicleExit() {
    if (delegate) delegate->onVehicleExit();
}

void ActivityDetectionAgent::startWatchdog() {
    dayLog("startWatchdog");
    if (watchdogTimer) watchdogTimer->invalidate();
    // A strong capture would let the timer's callback keep the agent alive. The agent must be
    // owned by a shared_ptr, otherwise the weak pointer is empty and the ticks do nothing.
    std::weak_ptr<ActivityDetectionAgent> weak = weak_from_this();
    // Repeats because a tick during a trip is passed over. If monitoring goes on through a trip
    // from second 100 to 700, the ticks at 300 and 600 do nothing and the one at 900 closes the
    // window.
    watchdogTimer = platform::RunLoop::current().scheduleTimer(watchdogInterval, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->onWatchdogWarning();
    });
}

void ActivityDetectionAgent::onWatchdogWarning() {
    dayLog("onWatchdogWarning");
    if (state != Mode::MONITORING) return;
    // Stopping the classifier stops the standard updates, which a recording trip lives on: the
    // window ends at the first tick after the trip.
    if (!tripServiceStopped()) return;
    dayLog("state == Mode.MONITORING - Stopping the detection");
    detector->stopDetection();
    state = Mode::INACTIVE;
    if (watchdogTimer) watchdogTimer->invalidate();
}

void ActivityDetectionAgent::motionDetector(MotionDetector&, MotionType motionTypeChanged) {
    switch (motionTypeChanged) {
        case MotionType::motionTypeAutomotive:
            // Automotive reports are ignored during a trip and, after a refusal, until the next
            // wake-up.
            if (tripServiceStopped() && !startRefused_) onVehicleEnter();
            break;
        case MotionType::motionTypeCycling:
        case MotionType::motionTypeWalking:
        case MotionType::motionTypeRunning:
        case MotionType::motionTypeStationary:
            // Standing still counts as leaving the vehicle just as walking does; the state stays
            // as it is.
            onVehicleExit();
            break;
        case MotionType::motionTypeNotMoving:
        case MotionType::motionTypeUnknown:
            dayLog("Unknown Activity Detected.");
            break;
    }
}

// Fixes are passed on whatever the agent's state or the trip status, so a recording also gets them
// while the mode is INVEHICLE.
void ActivityDetectionAgent::motionDetector(MotionDetector&, const platform::Location& locationChanged) {
    TripService::sharedInstance().locationUpdate(locationChanged);
}

void ActivityDetectionAgent::motionDetector(MotionDetector&, const platform::Acceleration&) {}

}  // namespace telemetry
