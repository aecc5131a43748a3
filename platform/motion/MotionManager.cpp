#include "platform/motion/MotionManager.h"

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/motion/MotionSensors.h"

namespace platform {

namespace {
std::optional<AccelerometerData> accelerometerSample() {
    return AccelerometerData{MotionSensors::shared().acceleration(), Clock::nowSeconds()};
}
std::optional<GyroData> gyroSample() { return GyroData{MotionSensors::shared().rotationRate(), Clock::nowSeconds()}; }
std::optional<MotionError> accelerometerFailure() { return MotionSensors::shared().accelerometerFailure(); }
std::optional<MotionError> gyroFailure() { return MotionSensors::shared().gyroFailure(); }
}  // namespace

MotionManager::MotionManager() = default;

MotionManager::~MotionManager() {
    stop(accelerometer_);
    stop(gyro_);
}

bool MotionManager::isAccelerometerAvailable() const { return MotionSensors::shared().accelerometerAvailable(); }
bool MotionManager::isGyroAvailable() const { return MotionSensors::shared().gyroAvailable(); }

template <class Data>
void MotionManager::start(Stream<Data>& stream, bool available, std::shared_ptr<DispatchQueue> queue,
                          typename Stream<Data>::Handler handler, std::function<std::optional<Data>()> sample,
                          std::function<std::optional<MotionError>()> failure) {
    stop(stream);
    if (!available) return;  // as on a phone without the sensor: nothing ever arrives
    stream.handler = std::move(handler);
    stream.queue = std::move(queue);
    stream.alive = std::make_shared<std::atomic<bool>>(true);
    schedule(stream, std::move(sample), std::move(failure));
}

template <class Data>
void MotionManager::schedule(Stream<Data>& stream, std::function<std::optional<Data>()> sample,
                             std::function<std::optional<MotionError>()> failure) {
    if (stream.timer) stream.timer->invalidate();
    // The timer is invalidated before the stream goes away (stop, destructor), so it may refer to it.
    stream.timer = RunLoop::main().scheduleTimer(
        std::max(stream.interval, minimumUpdateInterval), true, [&stream, sample, failure](Timer&) {
            std::optional<Data> data;
            auto error = failure();
            if (!error) {
                data = sample();
                stream.latest = data;
            }
            if (!stream.handler) return;
            auto deliver = [handler = stream.handler, alive = stream.alive, data, error] {
                if (alive->load()) handler(data, error);
            };
            if (stream.queue)
                stream.queue->async(deliver);
            else
                DispatchQueue::main().async(deliver);
        });
}

template <class Data>
void MotionManager::stop(Stream<Data>& stream) {
    if (stream.timer) stream.timer->invalidate();
    stream.timer.reset();
    if (stream.alive) stream.alive->store(false);
    stream.alive.reset();
    stream.handler = nullptr;
    stream.queue.reset();
}

void MotionManager::setAccelerometerUpdateInterval(double seconds) {
    accelerometer_.interval = seconds;
    if (accelerometer_.timer) schedule(accelerometer_, std::function(accelerometerSample), std::function(accelerometerFailure));
}

void MotionManager::startAccelerometerUpdates() { startAccelerometerUpdates(nullptr, nullptr); }

void MotionManager::startAccelerometerUpdates(std::shared_ptr<DispatchQueue> queue, AccelerometerHandler handler) {
    start(accelerometer_, isAccelerometerAvailable(), std::move(queue), std::move(handler), std::function(accelerometerSample),
          std::function(accelerometerFailure));
}

void MotionManager::stopAccelerometerUpdates() { stop(accelerometer_); }

void MotionManager::setGyroUpdateInterval(double seconds) {
    gyro_.interval = seconds;
    if (gyro_.timer) schedule(gyro_, std::function(gyroSample), std::function(gyroFailure));
}

void MotionManager::startGyroUpdates() { startGyroUpdates(nullptr, nullptr); }

void MotionManager::startGyroUpdates(std::shared_ptr<DispatchQueue> queue, GyroHandler handler) {
    start(gyro_, isGyroAvailable(), std::move(queue), std::move(handler), std::function(gyroSample), std::function(gyroFailure));
}

void MotionManager::stopGyroUpdates() { stop(gyro_); }

}  // namespace platform
