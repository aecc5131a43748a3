#include "telemetry/core/autostart/AutoStartService.h"

#include <mutex>

#include "platform/testing/TestEnvironment.h"

namespace telemetry {

namespace {
std::mutex instanceMutex;
std::shared_ptr<AutoStartService> instance;  // guarded by instanceMutex
const bool resetRegistered = [] {
    platform::SingletonResets::add("telemetry.AutoStartService", [] { AutoStartService::install(nullptr); });
    return true;
}();
}  // namespace

AutoStartService& AutoStartService::sharedInstance() {
    (void)resetRegistered;
    std::lock_guard lock(instanceMutex);
    if (!instance) instance = std::make_shared<AutoStartService>();
    return *instance;
}

void AutoStartService::install(std::shared_ptr<AutoStartService> service) {
    std::lock_guard lock(instanceMutex);
    instance = std::move(service);
}

}  // namespace telemetry
