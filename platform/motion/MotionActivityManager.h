#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/motion/MotionActivity.h"

namespace platform {

class DispatchQueue;

// Activity updates from the motion coprocessor (MotionSensors::deliverActivity), each handed to
// the handler on its queue. Stopping (also from inside the handler) drops updates still queued.
class MotionActivityManager {
public:
    using Handler = std::function<void(const MotionActivity&)>;

    static bool isActivityAvailable();

    MotionActivityManager() = default;
    ~MotionActivityManager();
    MotionActivityManager(const MotionActivityManager&) = delete;
    MotionActivityManager& operator=(const MotionActivityManager&) = delete;

    // `queue` null means the main queue. A second start replaces the handler.
    void startActivityUpdates(std::shared_ptr<DispatchQueue> queue, Handler handler);
    void stopActivityUpdates();
    bool isActive() const { return receiver_ != 0; }

private:
    uint64_t receiver_ = 0;
    std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace platform
