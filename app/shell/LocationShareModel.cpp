/*
 * Begins background tasks on the shared manager, at most once a minute through startBgProcess. A
 * running 60-second timer is the lock: startBgProcess returns while it is set, and
 * restartLocationUpdates clears it when it fires. Nothing here starts the next round by itself; a
 * caller must.
 */
#include "app/shell/LocationShareModel.h"

#include <mutex>

#include "platform/testing/TestEnvironment.h"

namespace app {

namespace {
std::mutex locationShareModelMutex;
std::shared_ptr<LocationShareModel> locationShareModelInstance;
const bool locationShareModelResetRegistered = [] {
    platform::SingletonResets::add("app.LocationShareModel", [] { LocationShareModel::resetForTests(); });
    return true;
}();

// A timer's callback may outlive the model.
std::shared_ptr<LocationShareModel> modelOf(const std::weak_ptr<BackgroundTaskManager>& weak) {
    // The weak pointer has the base type because enable_shared_from_this is inherited. The
    // downcast holds as only this class's own pointers are passed in, and an expired one gives
    // null.
    return std::static_pointer_cast<LocationShareModel>(weak.lock());
}
}  // namespace

LocationShareModel::LocationShareModel() : bgTask(BackgroundTaskManager::sharedBackgroundTaskManager()) {
    bgTask->beginNewBackgroundTask();
}

std::shared_ptr<LocationShareModel> LocationShareModel::make() { return std::make_shared<LocationShareModel>(); }

std::shared_ptr<LocationShareModel> LocationShareModel::sharedModel() {
    (void)locationShareModelResetRegistered;
    // The model is constructed under this non-recursive lock, so its constructor must not call
    // sharedModel().
    std::lock_guard lock(locationShareModelMutex);
    if (!locationShareModelInstance) locationShareModelInstance = make();
    return locationShareModelInstance;
}

void LocationShareModel::resetForTests() {
    std::lock_guard lock(locationShareModelMutex);
    locationShareModelInstance.reset();
}

void LocationShareModel::startBgProcess() {
    if (timer) return;
    bgTask = BackgroundTaskManager::sharedBackgroundTaskManager();
    bgTask->beginNewBackgroundTask();
    // Needs a shared_ptr owner; otherwise the callback finds no model, the timer is never cleared
    // and later starts stay ignored.
    std::weak_ptr<BackgroundTaskManager> weak = weak_from_this();
    timer = platform::RunLoop::current().scheduleTimer(60.0, false, [weak](platform::Timer&) {
        if (auto self = modelOf(weak)) self->restartLocationUpdates();
    });
    // The 10-second timer does not clear this field on firing, so the previous round's timer is
    // still here.
    if (delay10Seconds) {
        delay10Seconds->invalidate();
        delay10Seconds.reset();
    }
    delay10Seconds = platform::RunLoop::current().scheduleTimer(10.0, false, [weak](platform::Timer&) {
        if (auto self = modelOf(weak)) self->stopLocationDelayBy10Seconds();
    });
}

void LocationShareModel::restartLocationUpdates() {
    if (timer) {
        timer->invalidate();
        timer.reset();
    }
}

void LocationShareModel::stopLocationDelayBy10Seconds() {}

void LocationShareModel::writeDataToFile(const std::string&) {}

}  // namespace app
