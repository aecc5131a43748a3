#pragma once
#include <memory>
#include <optional>

#include "platform/motion/AccelerometerData.h"
#include "platform/motion/Acceleration.h"

namespace platform {
class MotionManager;
}

namespace telemetry {

// Keeps, per axis, the highest acceleration the accelerometer reported since the last reset.
// Main thread: the samples of a started tracker are delivered on the main queue, so the maximum
// has one owner thread.
class AccelerometerService : public std::enable_shared_from_this<AccelerometerService> {
public:
    AccelerometerService() = default;
    virtual ~AccelerometerService();
    AccelerometerService(const AccelerometerService&) = delete;
    AccelerometerService& operator=(const AccelerometerService&) = delete;

    // The per-axis maximum, in g; absent until the first reset.
    std::optional<platform::Acceleration> mMaxAcceleration;
    std::shared_ptr<platform::MotionManager> mMotionManager;

    // The stored maximum; absent while none is stored.
    virtual std::optional<platform::Acceleration> getMaxAcceleration() const;
    // Resets the maximum to zero and starts the updates, each sample raising the maximum. A start
    // while started replaces the motion manager.
    virtual void start();
    // Stops the updates and drops the motion manager; the maximum is kept.
    virtual void stop();
    // Zero on every axis; makes the maximum when none is stored yet, so a started tracker tracks.
    virtual void resetAccelerationMaximum();
    // Raises each axis of a stored maximum to the sample's component when that is greater
    // (signed: a negative component never replaces 0.0).
    virtual void maximizeAcceleration(const platform::AccelerometerData& data);

    // Ordering over optional values: an absent value is below any present one.
    static bool less(const std::optional<double>& a, const std::optional<double>& b);
    static bool greater(const std::optional<double>& a, const std::optional<double>& b);
};

}  // namespace telemetry
