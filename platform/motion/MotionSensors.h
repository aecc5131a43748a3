#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/motion/Acceleration.h"
#include "platform/motion/MotionActivity.h"
#include "platform/motion/MotionError.h"
#include "platform/motion/RotationRate.h"

namespace platform {

// The phone's motion hardware as tests and replays drive it: what the accelerometer and
// gyroscope read right now (every started manager samples it at its own interval), failures
// they report, the activities the coprocessor announces and which hardware exists. The
// accelerometer and gyroscope exist by default; activity data and step counting do not, as on
// a machine without a motion coprocessor.
class MotionSensors {
public:
    static MotionSensors& shared();

    void setAcceleration(const Acceleration& value);
    void setRotationRate(const RotationRate& value);
    Acceleration acceleration() const;
    RotationRate rotationRate() const;
    // While set, every sample a started manager takes is this error instead.
    void setAccelerometerFailure(std::optional<MotionError> error);
    void setGyroFailure(std::optional<MotionError> error);
    std::optional<MotionError> accelerometerFailure() const;
    std::optional<MotionError> gyroFailure() const;
    // One gyroscope sample: the failure, or none with the rotation rate in `rate`.
    std::optional<MotionError> gyroReading(RotationRate& rate) const;

    // To every manager whose activity updates run.
    void deliverActivity(const MotionActivity& activity);

    bool accelerometerAvailable() const;
    bool gyroAvailable() const;
    bool activityAvailable() const;
    bool stepCountingAvailable() const;
    void setAccelerometerAvailable(bool available);
    void setGyroAvailable(bool available);
    void setActivityAvailable(bool available);
    void setStepCountingAvailable(bool available);

    void resetForTests();

private:
    friend class MotionActivityManager;
    using ActivityReceiver = std::function<void(const MotionActivity&)>;
    MotionSensors() = default;
    uint64_t addReceiver(ActivityReceiver receiver);
    void removeReceiver(uint64_t id);

    struct Hardware {
        Acceleration acceleration;
        RotationRate rotationRate;
        std::optional<MotionError> accelerometerFailure;
        std::optional<MotionError> gyroFailure;
        bool accelerometer = true;
        bool gyro = true;
        bool activity = false;
        bool stepCounting = false;
    };
    void publishGyro();

    mutable std::mutex mutex_;
    Hardware hardware_;
    // The gyroscope's rate and whether it fails, for reads without the lock.
    std::atomic<uint32_t> gyroVersion_{0};
    std::atomic<double> gyroRate_[3] = {0.0, 0.0, 0.0};
    std::atomic<bool> gyroFails_{false};
    uint64_t nextId_ = 1;
    std::map<uint64_t, ActivityReceiver> receivers_;
};

}  // namespace platform
