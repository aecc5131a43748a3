/*
 * Turns location fixes, activity updates and accelerometer samples into a motion type and reports
 * to a delegate and to callback blocks. A fix notification makes the detector read the latest fix
 * from StandardLocationManager, store its speed and classify from it. startDetection starts the
 * location updates and, where the hardware allows, both sensors, whose handlers post to the main
 * loop before they touch the detector. The paths share currentSpeed and motionType, so an activity
 * update is judged with the speed of the last fix. Notifications reach only detectors built
 * through make, because the constructor registers nothing.
 */
#include "telemetry/core/autostart/MotionDetector.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/motion/Pedometer.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/Intents.h"
#include "telemetry/core/autostart/StandardLocationManager.h"
#include "telemetry/model/States.h"
#include "telemetry/service/TripService.h"
#include "tools/extensions/NumberText.h"
#include "tools/permissions/Permissions.h"
#include "platform/foundation/Notification.h"

namespace telemetry {

namespace {

const std::string motionDetectorPrefix = "LocationDebugging - Telemetry.MotionDetector - ";

std::mutex onceMutex;
std::vector<std::string> usedTokens;  // guarded by onceMutex
bool hardwareAnswer = false;          // written once, under the guard of token "0"
std::mutex motionDetectorMutex;
std::shared_ptr<MotionDetector> motionDetectorInstance;  // guarded by motionDetectorMutex
// Runs while this file's globals are initialised, after the mutexes and the instance pointer
// above, which the reset needs.
const bool motionDetectorResetRegistered = [] {
    platform::SingletonResets::add("telemetry.MotionDetector", [] {
        MotionDetector::resetForTests();
        // Each test is a fresh process as far as the once-per-process answers go.
        std::lock_guard lock(onceMutex);
        // With the token gone, the next motionHardwareAvailable asks the platform again.
        usedTokens.clear();
        hardwareAnswer = false;
    });
    return true;
}();

}  // namespace

std::shared_ptr<MotionDetector> MotionDetector::make() {
    auto detector = std::make_shared<MotionDetector>();
    // Has to follow make_shared: weak_from_this gives an empty pointer until a shared_ptr owns the
    // object, so observing from the constructor would register handlers that do nothing.
    detector->observe();
    return detector;
}

MotionDetector& MotionDetector::sharedInstance() {
    (void)motionDetectorResetRegistered;
    std::lock_guard lock(motionDetectorMutex);
    if (!motionDetectorInstance) motionDetectorInstance = make();
    return *motionDetectorInstance;
}

void MotionDetector::resetForTests() {
    std::lock_guard lock(motionDetectorMutex);
    // If this was the last owner, the detector's destructor runs here with the lock held, so it
    // must not call sharedInstance.
    motionDetectorInstance.reset();
}

MotionDetector::MotionDetector()
    : motionManager(std::make_unique<platform::MotionManager>()), movementTypeTimeStamp(platform::Clock::nowMillis()) {}

MotionDetector::~MotionDetector() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (motionManager) motionManager->stopAccelerometerUpdates();
    // Null until startDetection has first taken its sensor branch.
    if (motionActivityManager) motionActivityManager->stopActivityUpdates();
}

void MotionDetector::observe() {
    // Weak, so the registrations do not keep the detector alive; a handler's lock holds it until
    // the call ends, even if a callback drops the last other owner.
    std::weak_ptr<MotionDetector> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Registered as ignoring the user information because the handler never reads its argument; a
    // handler that did would need a different registration.
    center.addObserver(
        this, ACTION_LOCATION_UPDATE,
        [weak](const platform::Notification& note) {
            if (auto self = weak.lock()) self->handleLocationChangedNotification(note);
        },
        {}, platform::NotificationCenter::UserInfoUse::ignores);
    center.addObserver(this, LOCATION_DID_FAILED_NOTIFICATION, [weak](const platform::Notification& note) {
        if (auto self = weak.lock()) self->onLocationFailedNotification(note);
    });
}

void MotionDetector::debug(const std::string& text, const std::string& functionName) const {
    TripService::sharedInstance().print(text, functionName, "MotionDetector.cpp", 0);
}

bool MotionDetector::useM7IfAvailable() const {
    return platform::Pedometer::isStepCountingAvailable() && platform::MotionActivityManager::isActivityAvailable();
}

bool MotionDetector::motionHardwareAvailable() {
    once("0", [] { hardwareAnswer = platform::MotionActivityManager::isActivityAvailable(); });
    // Taken only after once has released the same mutex; holding it around both steps would
    // deadlock.
    std::lock_guard lock(onceMutex);
    return hardwareAnswer;
}

// The lock stays held while the block runs, so a second thread with the same token waits until the
// first run is complete. The block must not call once or motionHardwareAvailable, since one thread
// cannot lock a std::mutex twice.
void MotionDetector::once(const std::string& token, const std::function<void()>& block) {
    std::lock_guard lock(onceMutex);
    if (std::find(usedTokens.begin(), usedTokens.end(), token) != usedTokens.end()) return;
    // Recorded before the block runs, so a block that throws still counts as run.
    usedTokens.push_back(token);
    block();
}

void MotionDetector::handleLocationChangedNotification(const platform::Notification&) {
    currentLocation = StandardLocationManager::sharedInstance().lastLocation;
    // Without a fix the previous speed and motion type stay in force and nothing is reported.
    if (!currentLocation) return;
    // A local copy keeps the reference given to the callbacks valid even if one of them changes
    // currentLocation.
    const platform::Location fix = *currentLocation;
    currentSpeed = fix.speed;
    // Logged before it is clamped: an invalid speed shows as negative. Built only in debug mode:
    // this runs at every fix.
    if (TripService::sharedInstance().isDebugMode())
        debug(motionDetectorPrefix + "handleLocationChangedNotification - CurrentSpeed " + tools::NumberText::format(currentSpeed * 3.6) +
                  " (KM/Hour)",
              "handleLocationChangedNotification(_:)");
    // A fix with speed -1 is logged as -3.6 km/h and classified as 0, while the callbacks below
    // still receive the fix with its -1.
    if (currentSpeed < 0) currentSpeed = 0;
    if (delegate) delegate->motionDetector(*this, fix);
    locationChangedBlock(fix);
    calculateMotionType();
}

void MotionDetector::calculateMotionType() {
    // The bound is inclusive: with the default threshold, 3.0 m/s (10.8 km/h) is automotive, while
    // 2.9 falls through to the stop-state test.
    if (currentSpeed >= kMinimumAutomotiveSpeed) {
        movementTypeTimeStamp = platform::Clock::nowMillis();
        motionType = MotionType::motionTypeAutomotive;
    } else if (States::isRealStopState() && States::count() > 0) {
        motionType = MotionType::motionTypeStationary;
    } else {
        motionType = MotionType::motionTypeNotMoving;
    }
    // Only automotive results are reported, each time, not only on a change.
    if (motionType != MotionType::motionTypeAutomotive) return;
    // Slower results leave this field alone. After fixes at 5 and then 1 m/s, motionType is not
    // moving (outside a stop state) but this still says automotive, so a following activity update
    // that yields not moving counts as a change and is reported.
    previousMotionType = motionType;
    if (delegate) delegate->motionDetector(*this, MotionType::motionTypeAutomotive);
    motionTypeChangedBlock(MotionType::motionTypeAutomotive);
}

void MotionDetector::startDetection() {
    auto& service = TripService::sharedInstance();
    service.writeInFile("startDetection-ActivityDetectionAgent");
    debug(motionDetectorPrefix + "startDetection", "startDetection()");
    // handleActivity never yields unknown, so its first result after a start differs from this and
    // is reported, unless a fix has already recorded the same type.
    previousMotionType = MotionType::motionTypeUnknown;
    StandardLocationManager::sharedInstance().start(false);
    if (useM7IfAvailable() && motionHardwareAvailable()) {
        std::weak_ptr<MotionDetector> weak = weak_from_this();
        if (motionManager) {
            auto queue = std::make_shared<platform::DispatchQueue>("MotionDetector.accelerometer");
            motionManager->startAccelerometerUpdates(
                queue, [weak](const std::optional<platform::AccelerometerData>& data, const std::optional<platform::MotionError>&) {
                    // A delivery without a sample carries nothing to classify.
                    if (!data) return;
                    const platform::Acceleration sample = data->acceleration;
                    // The strong reference is taken only on the main loop, so the accelerometer
                    // queue can never release the last owner and run the destructor there.
                    platform::RunLoop::main().post([weak, sample] {
                        if (auto self = weak.lock()) self->handleAcceleration(sample);
                    });
                });
        }
        // Kept by stopDetection, so a later start reuses the same manager.
        if (!motionActivityManager) motionActivityManager = std::make_unique<platform::MotionActivityManager>();
        motionActivityManager->startActivityUpdates(nullptr, [weak](const platform::MotionActivity& activity) {
            platform::RunLoop::main().post([weak, activity] {
                if (auto self = weak.lock()) self->handleActivity(activity);
            });
        });
        return;
    }
    // Without the sensors, classification goes on from location fixes alone, since those updates
    // were started above.
    if (!tools::Permissions::sharedInstance().isMotionAndFitnessEnabled())
        service.writeInFile("Motion detectin Hardware is not available");
}

void MotionDetector::stopDetection() {
    debug(motionDetectorPrefix + "stopDetection", "stopDetection()");
    TripService::sharedInstance().writeInFile("Motion detectin services stopped ");
    // This manager is shared, so fixes end for its other observers too.
    StandardLocationManager::sharedInstance().stop();
    if (motionManager) motionManager->stopAccelerometerUpdates();
    if (motionActivityManager) motionActivityManager->stopActivityUpdates();
}

void MotionDetector::handleAcceleration(const platform::Acceleration& sample) {
    acceleration = sample;
    // The sample itself plays no part in the classification, which uses the speed of the last fix.
    // At 5 m/s every sample therefore reports automotive again, before the sample is passed on.
    calculateMotionType();
    // The callbacks run by calculateMotionType can clear this public field, so it is tested again.
    if (!acceleration) return;
    if (delegate) delegate->motionDetector(*this, *acceleration);
    accelerationChangedBlock(*acceleration);
}

// An automotive activity at 1 m/s gives automotive although a fix at that speed would not; at 0
// m/s it is decided by the stop state instead. Unlike calculateMotionType, this reports any type,
// but only when it differs from the last one recorded.
void MotionDetector::handleActivity(const platform::MotionActivity& activity) {
    // Strictly above 0: the automotive threshold does not apply to the coprocessor's word.
    if (activity.automotive && currentSpeed > 0) {
        motionType = MotionType::motionTypeAutomotive;
        movementTypeTimeStamp = platform::Clock::nowMillis();
    } else if (States::isRealStopState() && States::count() > 0) {
        motionType = MotionType::motionTypeStationary;
        debug(motionDetectorPrefix + "motionType = Stationary FROM ASYNC", "startDetection()");
    } else {
        motionType = MotionType::motionTypeNotMoving;
        debug(motionDetectorPrefix + "motionType = NotMoving FROM ASYNC", "startDetection()");
    }
    if (motionType == previousMotionType) return;
    previousMotionType = motionType;
    if (delegate) delegate->motionDetector(*this, *motionType);
    motionTypeChangedBlock(*motionType);
}

// The error is not examined, so a network failure and a denied permission both lead to stopTrip.
void MotionDetector::onLocationFailedNotification(const platform::Notification&) {
    const std::string text = motionDetectorPrefix + "onLocationFailedNotification";
    auto& service = TripService::sharedInstance();
    debug(text, "onLocationFailedNotification(_:)");
    service.writeInFile(text);
    service.stopTrip(service.autoStartEnabled());
}

void MotionDetector::setMinimumSpeed(double speed) {
    debug(motionDetectorPrefix + "setMinimumSpeed", "setMinimumSpeed(_:)");
    kMinimumSpeed = speed;
}

void MotionDetector::setMaximumWalkingSpeed(double speed) {
    debug(motionDetectorPrefix + "setMaximumWalkingSpeed", "setMaximumWalkingSpeed(_:)");
    kMaximumWalkingSpeed = speed;
}

void MotionDetector::setMaximumRunningSpeed(double speed) {
    debug(motionDetectorPrefix + "setMaximumRunningSpeed", "setMaximumRunningSpeed(_:)");
    kMaximumRunningSpeed = speed;
}

void MotionDetector::setMinimumRunningAcceleration(double value) {
    debug(motionDetectorPrefix + "setMinimumRunningAcceleration", "setMinimumRunningAcceleration(_:)");
    kMinimumRunningAcceleration = value;
}

// Takes effect at the next fix or accelerometer sample. A value of 0 would make every one of them
// automotive, because a stored speed is never below 0.
void MotionDetector::setMinimumAutomotiveSpeed(double speed) {
    debug(motionDetectorPrefix + "setMinimumAutomotiveSpeed", "setMinimumAutomotiveSpeed(_:)");
    kMinimumAutomotiveSpeed = speed;
}

}  // namespace telemetry
