/*
 * Keeps the largest reading seen on each accelerometer axis since the last start(). Starting
 * zeroes the maximum and subscribes to updates; each delivered sample then raises the axes it
 * exceeds, independently, so the result may combine values from different samples. stop() ends the
 * updates but leaves the maximum readable.
 */
#include "telemetry/core/AccelerometerService.h"

#include "platform/motion/MotionManager.h"

namespace telemetry {

AccelerometerService::~AccelerometerService() { stop(); }

// An empty value orders below any number, and two empty values are not less than each other.
bool AccelerometerService::less(const std::optional<double>& a, const std::optional<double>& b) {
    if (a && b) return *a < *b;
    return !a && b;
}

bool AccelerometerService::greater(const std::optional<double>& a, const std::optional<double>& b) {
    if (a && b) return *a > *b;
    return less(b, a);
}

std::optional<platform::Acceleration> AccelerometerService::getMaxAcceleration() const { return mMaxAcceleration; }

void AccelerometerService::start() {
    resetAccelerationMaximum();
    mMotionManager = std::make_shared<platform::MotionManager>();
    if (!mMotionManager) return;
    // The weak reference keeps the handler from prolonging the service's life. It is empty unless
    // a shared_ptr owns the service, and samples are then dropped.
    std::weak_ptr<AccelerometerService> weak = weak_from_this();
    // Null queue: the main queue, the maximum's one owner thread.
    mMotionManager->startAccelerometerUpdates(
        nullptr, [weak](const std::optional<platform::AccelerometerData>& data, const std::optional<platform::MotionError>&) {
            if (!data) return;  // a failed sample carries nothing to compare
            if (auto self = weak.lock()) self->maximizeAcceleration(*data);
        });
}

void AccelerometerService::stop() {
    if (!mMotionManager) return;
    mMotionManager->stopAccelerometerUpdates();
    mMotionManager.reset();
}

void AccelerometerService::resetAccelerationMaximum() { mMaxAcceleration = platform::Acceleration{0.0, 0.0, 0.0}; }

void AccelerometerService::maximizeAcceleration(const platform::AccelerometerData& data) {
    const auto& sample = data.acceleration;
    const auto axis = [this](double platform::Acceleration::*component, double value) {
        const std::optional<double> stored =
            mMaxAcceleration ? std::optional<double>((*mMaxAcceleration).*component) : std::nullopt;
        // With no maximum stored the comparison holds, but there is nothing to raise.
        if (greater(value, stored) && mMaxAcceleration) (*mMaxAcceleration).*component = value;
    };
    // The comparison is signed and starts from zero: x readings of 0.3, -0.9 and 0.5 leave 0.5.
    axis(&platform::Acceleration::x, sample.x);
    axis(&platform::Acceleration::y, sample.y);
    axis(&platform::Acceleration::z, sample.z);
}

}  // namespace telemetry
