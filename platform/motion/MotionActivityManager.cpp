/*
 * Registers a receiver with MotionSensors and passes each activity to the handler through a
 * dispatch queue, with a fresh shared flag per start that stopping clears.
 */
#include "platform/motion/MotionActivityManager.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/motion/MotionSensors.h"

namespace platform {

bool MotionActivityManager::isActivityAvailable() { return MotionSensors::shared().activityAvailable(); }

MotionActivityManager::~MotionActivityManager() { stopActivityUpdates(); }

void MotionActivityManager::startActivityUpdates(std::shared_ptr<DispatchQueue> queue, Handler handler) {
    stopActivityUpdates();
    alive_ = std::make_shared<std::atomic<bool>>(true);
    receiver_ = MotionSensors::shared().addReceiver([queue, handler, alive = alive_](const MotionActivity& activity) {
        auto deliver = [handler, alive, activity] {
            if (alive->load()) handler(activity);
        };
        if (queue)
            queue->async(deliver);
        else
            DispatchQueue::main().async(deliver);
    });
}

void MotionActivityManager::stopActivityUpdates() {
    // Cleared first, because a delivery that has already copied the receiver list can still call
    // this receiver after its removal.
    if (alive_) alive_->store(false);
    alive_.reset();
    // Ids start at 1, so 0 means none and a repeated stop removes nothing.
    if (receiver_ != 0) MotionSensors::shared().removeReceiver(receiver_);
    receiver_ = 0;
}

}  // namespace platform
