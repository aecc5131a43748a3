/*
 * Keeps one process-wide authorisation status in an atomic, so reads and the test setter need no
 * lock.
 */
#include "platform/motion/SensorRecorder.h"

#include <atomic>

#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
std::atomic<SensorRecorder::AuthorizationStatus> status{SensorRecorder::AuthorizationStatus::notDetermined};
// The initialiser is there for its side effect of registering the reset; the value itself carries
// no information.
const bool sensorRecorderResetRegistered = [] {
    SingletonResets::add("platform.SensorRecorder", [] { SensorRecorder::resetForTests(); });
    return true;
}();
}  // namespace

SensorRecorder::AuthorizationStatus SensorRecorder::authorizationStatus() {
    (void)sensorRecorderResetRegistered;
    return status.load();
}

// Only authorized counts: notDetermined, restricted and denied all give false.
bool SensorRecorder::isAuthorizedForRecording() { return status.load() == AuthorizationStatus::authorized; }

void SensorRecorder::setAuthorizationStatusForTests(AuthorizationStatus value) { status.store(value); }

void SensorRecorder::resetForTests() { status.store(AuthorizationStatus::notDetermined); }

}  // namespace platform
