#include "telemetry/core/autostart/StandardLocationManager.h"

#include <mutex>

#include "platform/testing/TestEnvironment.h"
#include "telemetry/service/TripService.h"

namespace telemetry {

namespace {
std::mutex instanceMutex;
std::unique_ptr<StandardLocationManager> instance;  // guarded by instanceMutex
const bool resetRegistered = [] {
    platform::SingletonResets::add("telemetry.StandardLocationManager", [] { StandardLocationManager::resetForTests(); });
    return true;
}();
}  // namespace

std::optional<StandardLocationManagerType> makeStandardLocationManagerType(int64_t rawValue) {
    switch (rawValue) {
        case 0: return StandardLocationManagerType::locationManagerTypeNone;
        case 16: return StandardLocationManagerType::locationManagerTypeStandart;
        case 1: return StandardLocationManagerType::locationManagerTypeSignificant;
        case 17: return StandardLocationManagerType::locationManagetTypeStandartAndSignificant;
        default: return std::nullopt;
    }
}

StandardLocationManager& StandardLocationManager::sharedInstance() {
    (void)resetRegistered;
    std::lock_guard lock(instanceMutex);
    if (!instance) instance = std::make_unique<StandardLocationManager>();
    return *instance;
}

void StandardLocationManager::resetForTests() {
    std::lock_guard lock(instanceMutex);
    instance.reset();
}

StandardLocationManager::StandardLocationManager() = default;
StandardLocationManager::~StandardLocationManager() = default;

void StandardLocationManager::start(bool) { TripService::sharedInstance().writeInFile("start called in StandardLocationManager"); }

void StandardLocationManager::stop() {
    auto& service = TripService::sharedInstance();
    service.print("LocationDebugging - Telemetry.StandardLocationManager - stop", "stop()");
    service.postUINotification("Telemetry.StandardLocationManager - stop");
    service.writeInFile("stop called in StandardLocationManager");
}

}  // namespace telemetry
