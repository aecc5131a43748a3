/*
 * Gives out the phone's identity, model name and battery level. The identifier sits in one
 * optional shared by the whole process and guarded by a mutex: imei() fills it when empty,
 * setImei() replaces it, and resetForTests() empties it, so the next imei() asks the platform
 * again.
 */
#include "telemetry/model/Device.h"

#include <mutex>
#include <optional>

#include "platform/device/DeviceState.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/model/Record.h"
#include "tools/device/DeviceExtension.h"

namespace telemetry {

namespace {

std::mutex imeiMutex;
std::optional<std::string>& kept() {
    static std::optional<std::string> value;
    return value;
}

// The variable exists for its initialiser, which registers the test reset during static
// initialisation.
const bool deviceResetRegistered = [] {
    platform::SingletonResets::add("telemetry.Device", [] { Device::resetForTests(); });
    return true;
}();

}  // namespace

std::string Device::imei() {
    // Held across check and fill, so two first callers cannot get different generated identifiers.
    std::lock_guard lock(imeiMutex);
    // Without the platform's identifier (it can be missing for a while) the process gets one of its own.
    if (!kept()) kept() = platform::DeviceState::shared().identifierForVendor().value_or(Record::newId());
    return *kept();
}

void Device::setImei(const std::string& value) {
    std::lock_guard lock(imeiMutex);
    kept() = value;
}

std::string Device::name() {
    return tools::DeviceExtension::modelName() + "_" + platform::DeviceState::shared().systemVersion();
}

double Device::batteryLevel() {
    return tools::DeviceExtension::currentBatteyLevel();
}

void Device::resetForTests() {
    std::lock_guard lock(imeiMutex);
    kept().reset();
}

}  // namespace telemetry
