#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/motion/AccelerometerData.h"
#include "platform/motion/GyroData.h"
#include "platform/motion/MotionError.h"

namespace platform {

class DispatchQueue;
class Timer;

// Accelerometer and gyroscope updates. A started sensor is sampled from MotionSensors every
// update interval on the main run loop's clock; the latest sample can be read at any time, and
// a handler, when given, gets each sample on its queue. Stopping (also from inside a handler)
// drops samples still queued. Make, use and destroy a manager on the main thread.
class MotionManager {
public:
    using AccelerometerHandler = std::function<void(const std::optional<AccelerometerData>&, const std::optional<MotionError>&)>;
    using GyroHandler = std::function<void(const std::optional<GyroData>&, const std::optional<MotionError>&)>;
    static constexpr double defaultUpdateInterval = 0.1;  // seconds
    // Shorter intervals are raised to this one, so a zero interval cannot spin the loop.
    static constexpr double minimumUpdateInterval = 0.01;
    // What a handler is given: every sample (with or without a failure), or only the failures,
    // for a handler that reads its samples from the latest reading: then a working sensor posts
    // nothing to the handler's queue.
    enum class Delivery { everySample, failuresOnly };

    MotionManager();
    ~MotionManager();
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;

    bool isAccelerometerAvailable() const;
    bool isGyroAvailable() const;
    bool showsDeviceMovementDisplay() const { return showsDeviceMovementDisplay_; }
    void setShowsDeviceMovementDisplay(bool shows) { showsDeviceMovementDisplay_ = shows; }

    double accelerometerUpdateInterval() const { return accelerometer_.interval; }
    // Takes effect at once on running updates.
    void setAccelerometerUpdateInterval(double seconds);
    // Without a handler: only the latest sample is kept. A second start replaces the first.
    void startAccelerometerUpdates();
    // `queue` null means the main queue.
    void startAccelerometerUpdates(std::shared_ptr<DispatchQueue> queue, AccelerometerHandler handler);
    void stopAccelerometerUpdates();
    bool isAccelerometerActive() const { return accelerometer_.timer != nullptr; }
    const std::optional<AccelerometerData>& accelerometerData() const { return accelerometer_.latest; }

    double gyroUpdateInterval() const { return gyro_.interval; }
    void setGyroUpdateInterval(double seconds);
    void startGyroUpdates();
    void startGyroUpdates(std::shared_ptr<DispatchQueue> queue, GyroHandler handler,
                          Delivery delivery = Delivery::everySample);
    void stopGyroUpdates();
    bool isGyroActive() const { return gyro_.timer != nullptr; }
    const std::optional<GyroData>& gyroData() const { return gyro_.latest; }

private:
    template <class Data>
    struct Stream {
        using Handler = std::function<void(const std::optional<Data>&, const std::optional<MotionError>&)>;
        double interval = defaultUpdateInterval;
        std::shared_ptr<Timer> timer;
        Handler handler;
        Delivery delivery = Delivery::everySample;
        std::shared_ptr<DispatchQueue> queue;
        // Cleared on stop: samples already queued for the handler are then dropped.
        std::shared_ptr<std::atomic<bool>> alive;
        std::optional<Data> latest;
    };
    // Reads one sample of the sensor, or its failure.
    template <class Data>
    using Reader = std::optional<Data> (*)(std::optional<MotionError>& failure);
    template <class Data>
    static void start(Stream<Data>& stream, bool available, std::shared_ptr<DispatchQueue> queue,
                      typename Stream<Data>::Handler handler, Delivery delivery, Reader<Data> read);
    template <class Data>
    static void stop(Stream<Data>& stream);
    template <class Data>
    static void schedule(Stream<Data>& stream, Reader<Data> read);

    bool showsDeviceMovementDisplay_ = false;
    Stream<AccelerometerData> accelerometer_;
    Stream<GyroData> gyro_;
};

}  // namespace platform
