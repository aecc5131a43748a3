/*
 * Samples the accelerometer and the gyroscope on repeating main-loop timers, with one Stream per
 * sensor holding its settings, timer and latest sample. The public calls pick a stream and a
 * reader function and pass them to the shared start, schedule and stop templates. Each tick reads
 * the sensor, stores a good sample and, if a handler wants the result, queues a call with a copy
 * of it.
 */
#include "platform/motion/MotionManager.h"

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/motion/MotionSensors.h"

namespace platform {

namespace {
// Sets either the failure or the returned sample, never both; the tick tells them apart by the
// failure alone.
std::optional<AccelerometerData> accelerometerReading(std::optional<MotionError>& failure) {
    auto& sensors = MotionSensors::shared();
    failure = sensors.accelerometerFailure();
    if (failure) return std::nullopt;
    return AccelerometerData{sensors.acceleration(), Clock::nowSeconds()};
}
// Gets failure and rate from one call, so both belong to the same moment; the accelerometer needs
// two separate reads.
std::optional<GyroData> gyroReading(std::optional<MotionError>& failure) {
    RotationRate rate;
    failure = MotionSensors::shared().gyroReading(rate);
    if (failure) return std::nullopt;
    return GyroData{rate, Clock::nowSeconds()};
}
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
                          typename Stream<Data>::Handler handler, Delivery delivery, Reader<Data> read) {
    // Comes before the availability check, so a start on a missing sensor still ends the earlier
    // updates.
    stop(stream);
    if (!available) return;  // as on a phone without the sensor: nothing ever arrives
    stream.handler = std::move(handler);
    stream.delivery = delivery;
    stream.queue = std::move(queue);
    // Each start needs a new flag: setting the old one again would revive samples that stop had
    // just cancelled.
    stream.alive = std::make_shared<std::atomic<bool>>(true);
    schedule(stream, read);
}

template <class Data>
void MotionManager::schedule(Stream<Data>& stream, Reader<Data> read) {
    // The interval setters come here while updates run; without this the old timer would go on
    // sampling beside the new one.
    if (stream.timer) stream.timer->invalidate();
    // The timer is invalidated before the stream goes away (stop, destructor), so it may refer to it.
    stream.timer = RunLoop::main().scheduleTimer(
        std::max(stream.interval, minimumUpdateInterval), true, [&stream, read](Timer&) {
            std::optional<MotionError> error;
            std::optional<Data> data = read(error);
            // A failed read leaves the last good sample in place.
            if (!error) stream.latest = data;
            if (!stream.handler || (!error && stream.delivery == Delivery::failuresOnly)) return;
            // Holds its own copy of the handler, so a stop from inside the handler, which clears
            // stream.handler, does not destroy the function being run.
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
    // The interval and the latest sample stay, so the last reading can still be read after a stop.
    stream.handler = nullptr;
    stream.queue.reset();
}

void MotionManager::setAccelerometerUpdateInterval(double seconds) {
    // Stored as given, even below the minimum: 0.0 reads back as 0.0, while schedule uses max(0.0,
    // 0.01) = 0.01 seconds. With no timer running, the value waits for the next start.
    accelerometer_.interval = seconds;
    if (accelerometer_.timer) schedule(accelerometer_, &accelerometerReading);
}

void MotionManager::startAccelerometerUpdates() { startAccelerometerUpdates(nullptr, nullptr); }

void MotionManager::startAccelerometerUpdates(std::shared_ptr<DispatchQueue> queue, AccelerometerHandler handler) {
    start(accelerometer_, isAccelerometerAvailable(), std::move(queue), std::move(handler), Delivery::everySample,
          &accelerometerReading);
}

void MotionManager::stopAccelerometerUpdates() { stop(accelerometer_); }

void MotionManager::setGyroUpdateInterval(double seconds) {
    gyro_.interval = seconds;
    if (gyro_.timer) schedule(gyro_, &gyroReading);
}

void MotionManager::startGyroUpdates() { startGyroUpdates(nullptr, nullptr, Delivery::everySample); }

void MotionManager::startGyroUpdates(std::shared_ptr<DispatchQueue> queue, GyroHandler handler, Delivery delivery) {
    start(gyro_, isGyroAvailable(), std::move(queue), std::move(handler), delivery, &gyroReading);
}

void MotionManager::stopGyroUpdates() { stop(gyro_); }

}  // namespace platform
