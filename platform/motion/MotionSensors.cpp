#include "platform/motion/MotionSensors.h"

#include <vector>

#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
const bool motionSensorsResetRegistered = [] {
    SingletonResets::add("platform.MotionSensors", [] { MotionSensors::shared().resetForTests(); });
    return true;
}();
}  // namespace

MotionSensors& MotionSensors::shared() {
    (void)motionSensorsResetRegistered;
    static MotionSensors* sensors = new MotionSensors();  // process lifetime: worker queues may still read it
    return *sensors;
}

void MotionSensors::setAcceleration(const Acceleration& value) {
    std::lock_guard lock(mutex_);
    hardware_.acceleration = value;
}

void MotionSensors::setRotationRate(const RotationRate& value) {
    std::lock_guard lock(mutex_);
    hardware_.rotationRate = value;
}

Acceleration MotionSensors::acceleration() const {
    std::lock_guard lock(mutex_);
    return hardware_.acceleration;
}

RotationRate MotionSensors::rotationRate() const {
    std::lock_guard lock(mutex_);
    return hardware_.rotationRate;
}

void MotionSensors::setAccelerometerFailure(std::optional<MotionError> error) {
    std::lock_guard lock(mutex_);
    hardware_.accelerometerFailure = std::move(error);
}

void MotionSensors::setGyroFailure(std::optional<MotionError> error) {
    std::lock_guard lock(mutex_);
    hardware_.gyroFailure = std::move(error);
}

std::optional<MotionError> MotionSensors::accelerometerFailure() const {
    std::lock_guard lock(mutex_);
    return hardware_.accelerometerFailure;
}

std::optional<MotionError> MotionSensors::gyroFailure() const {
    std::lock_guard lock(mutex_);
    return hardware_.gyroFailure;
}

std::optional<MotionError> MotionSensors::gyroReading(RotationRate& rate) const {
    std::lock_guard lock(mutex_);
    rate = hardware_.rotationRate;
    return hardware_.gyroFailure;
}

void MotionSensors::deliverActivity(const MotionActivity& activity) {
    std::vector<ActivityReceiver> receivers;
    {
        std::lock_guard lock(mutex_);
        if (!hardware_.activity) return;
        for (const auto& entry : receivers_) receivers.push_back(entry.second);
    }
    // Outside the lock: a receiver only queues the activity for its manager's queue.
    for (const auto& receiver : receivers) receiver(activity);
}

uint64_t MotionSensors::addReceiver(ActivityReceiver receiver) {
    std::lock_guard lock(mutex_);
    uint64_t id = nextId_++;
    receivers_[id] = std::move(receiver);
    return id;
}

void MotionSensors::removeReceiver(uint64_t id) {
    std::lock_guard lock(mutex_);
    receivers_.erase(id);
}

bool MotionSensors::accelerometerAvailable() const {
    std::lock_guard lock(mutex_);
    return hardware_.accelerometer;
}

bool MotionSensors::gyroAvailable() const {
    std::lock_guard lock(mutex_);
    return hardware_.gyro;
}

bool MotionSensors::activityAvailable() const {
    std::lock_guard lock(mutex_);
    return hardware_.activity;
}

bool MotionSensors::stepCountingAvailable() const {
    std::lock_guard lock(mutex_);
    return hardware_.stepCounting;
}

void MotionSensors::setAccelerometerAvailable(bool available) {
    std::lock_guard lock(mutex_);
    hardware_.accelerometer = available;
}

void MotionSensors::setGyroAvailable(bool available) {
    std::lock_guard lock(mutex_);
    hardware_.gyro = available;
}

void MotionSensors::setActivityAvailable(bool available) {
    std::lock_guard lock(mutex_);
    hardware_.activity = available;
}

void MotionSensors::setStepCountingAvailable(bool available) {
    std::lock_guard lock(mutex_);
    hardware_.stepCounting = available;
}

void MotionSensors::resetForTests() {
    std::lock_guard lock(mutex_);
    hardware_ = Hardware{};  // live managers keep their receivers
}

}  // namespace platform
