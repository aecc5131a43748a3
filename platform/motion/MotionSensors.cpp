/*
 * Holds one process-wide set of simulated motion hardware, which setters change and managers read.
 * The mutex guards the hardware values and the receivers, while the gyroscope's rate and failure
 * flag are also copied into atomics under a version counter, so that gyroReading can usually skip
 * the lock. Code that changes either of these two must call publishGyro before it releases the
 * mutex, or lock-free readers keep seeing the old state. Activities are pushed instead:
 * deliverActivity calls the receivers that managers have registered.
 */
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
    publishGyro();
}

// Under mutex_: the copy that gyroReading() reads without it. An odd version marks a write in
// progress; a reader that saw one, or saw the version change, reads again.
void MotionSensors::publishGyro() {
    // A relaxed load is enough because writers hold the mutex, so no other thread changes the
    // version meanwhile. Starting from 4, a write shows 5 while it runs and 6 when it is done.
    const uint32_t version = gyroVersion_.load(std::memory_order_relaxed);
    gyroVersion_.store(version + 1, std::memory_order_relaxed);
    // Keeps the odd version ahead of the values: a reader that picks up a new value and then
    // passes its acquire fence also sees that the version has moved.
    std::atomic_thread_fence(std::memory_order_release);
    gyroRate_[0].store(hardware_.rotationRate.x, std::memory_order_relaxed);
    gyroRate_[1].store(hardware_.rotationRate.y, std::memory_order_relaxed);
    gyroRate_[2].store(hardware_.rotationRate.z, std::memory_order_relaxed);
    gyroFails_.store(hardware_.gyroFailure.has_value(), std::memory_order_relaxed);
    // Release order, so a reader whose acquire load sees the new even version also sees the values
    // stored before it.
    gyroVersion_.store(version + 2, std::memory_order_release);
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
    publishGyro();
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
    // Sampled ten times a second while recording: a working gyroscope is read without the lock.
    for (;;) {
        const uint32_t before = gyroVersion_.load(std::memory_order_acquire);
        // Retries at once without sleeping, as a write is only a few stores long.
        if (before % 2 != 0) continue;
        const bool fails = gyroFails_.load(std::memory_order_relaxed);
        const RotationRate read{gyroRate_[0].load(std::memory_order_relaxed), gyroRate_[1].load(std::memory_order_relaxed),
                                gyroRate_[2].load(std::memory_order_relaxed)};
        // Keeps the value loads above from moving past the second version check. If the version
        // went from 4 to 6 in between, the three axes may come from different writes, so they are
        // thrown away.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (gyroVersion_.load(std::memory_order_relaxed) != before) continue;
        if (!fails) {
            rate = read;
            return std::nullopt;
        }
        break;
    }
    // The error holds a string, which does not fit in an atomic, so it is fetched under the lock.
    // If the failure was cleared since the flag was read, the result is simply no failure and the
    // current rate.
    std::lock_guard lock(mutex_);
    rate = hardware_.rotationRate;
    return hardware_.gyroFailure;
}

void MotionSensors::deliverActivity(const MotionActivity& activity) {
    std::vector<ActivityReceiver> receivers;
    {
        std::lock_guard lock(mutex_);
        // Without activity hardware the activity is dropped, even when receivers are registered.
        if (!hardware_.activity) return;
        // Copied because the mutex is not recursive: a receiver that added or removed one while it
        // was held would deadlock. A receiver removed after the copy can still get this activity.
        for (const auto& entry : receivers_) receivers.push_back(entry.second);
    }
    // Outside the lock: a receiver only queues the activity for its manager's queue.
    for (const auto& receiver : receivers) receiver(activity);
}

uint64_t MotionSensors::addReceiver(ActivityReceiver receiver) {
    std::lock_guard lock(mutex_);
    // Counts up from 1, which leaves 0 free as MotionActivityManager's mark for having no
    // receiver.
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
    publishGyro();
}

}  // namespace platform
