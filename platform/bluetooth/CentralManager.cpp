#include "platform/bluetooth/CentralManager.h"

#include <algorithm>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {

struct CentralManager::Link {
    // Held while the delegate runs, so a manager destroyed from another thread waits for it;
    // recursive, so the delegate may destroy its own manager.
    std::recursive_mutex mutex;
    CentralManager* manager = nullptr;
    CentralManagerDelegate* delegate = nullptr;
    ManagerState state = ManagerState::unknown;
};

namespace {
std::mutex radioMutex;
ManagerState radio = ManagerState::poweredOn;  // guarded by radioMutex
std::vector<CentralManager*> live;            // guarded by radioMutex
const bool resetRegistered = [] {
    SingletonResets::add("platform.CentralManager", [] { CentralManager::resetForTests(); });
    return true;
}();
}  // namespace

CentralManager::CentralManager(CentralManagerDelegate* delegate, DispatchQueue* queue, Options options)
    : link_(std::make_shared<Link>()), queue_(queue != nullptr ? queue : &DispatchQueue::main()), options_(options) {
    (void)resetRegistered;
    link_->manager = this;
    link_->delegate = delegate;
    std::lock_guard lock(radioMutex);
    live.push_back(this);
    report(radio);
}

CentralManager::~CentralManager() {
    {
        std::lock_guard lock(radioMutex);
        std::erase(live, this);
    }
    std::lock_guard lock(link_->mutex);
    link_->manager = nullptr;
    link_->delegate = nullptr;
}

ManagerState CentralManager::state() const {
    std::lock_guard lock(link_->mutex);
    return link_->state;
}

void CentralManager::report(ManagerState state) {
    queue_->async([link = link_, state] {
        std::lock_guard lock(link->mutex);
        if (link->manager == nullptr || link->delegate == nullptr) return;
        link->state = state;
        link->delegate->centralManagerDidUpdateState(*link->manager);
    });
}

void CentralManager::setRadioState(ManagerState state) {
    // Under the lock, so no manager goes away while its report is queued.
    std::lock_guard lock(radioMutex);
    if (radio == state) return;
    radio = state;
    for (auto* manager : live) manager->report(state);
}

ManagerState CentralManager::radioState() {
    std::lock_guard lock(radioMutex);
    return radio;
}

void CentralManager::resetForTests() {
    std::lock_guard lock(radioMutex);
    radio = ManagerState::poweredOn;
}

}  // namespace platform
