/*
 * Keeps one tag's presence and the sighting that goes with it. The start step makes a fresh
 * sighting and keeps the peripheral; the end step releases the peripheral, then stores, closes and
 * sends that sighting, or does nothing more when there is none.
 */
#include "tethering/detection/MonitoredDevice.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "tethering/api/ComunicationService.h"

namespace tethering {

MonitoredDevice::MonitoredDevice(const std::string& UID) : UID(UID) {}

void MonitoredDevice::onDiscovered(const std::optional<std::string>& user_id,
                                   std::shared_ptr<platform::Peripheral> device) {
    visible = true;
    deviceDetectionData.emplace();
    bleDevice = std::move(device);
    // Without a user id the sighting keeps the field's default.
    deviceDetectionData->initialisation(user_id.value_or(deviceDetectionData->user_id), UID.value_or(""),
                                        platform::Clock::nowSeconds());
}

void MonitoredDevice::onDisappeared() {
    visible = false;
    bleDevice.reset();
    if (!deviceDetectionData) return;
    platform::Console::logger("Tethering")->info("{}", "devicedetectiondata id " + deviceDetectionData->id());
    // The end time and the sending both hang on this result: when it is false, neither happens.
    if (deviceDetectionData->saveInDatabase()) {
        deviceDetectionData->setEndTime(platform::Clock::nowSeconds());
        ComunicationService::sharedInstance()->sendDeviceDetectionData(deviceDetectionData->id());
    }
}

}  // namespace tethering
