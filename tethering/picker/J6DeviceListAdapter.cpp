/*
 * Keeps the picker's table in a map sorted by its text key and posts the whole table after a
 * change, so a listener needs no earlier announcement to be up to date.
 */
#include "tethering/picker/J6DeviceListAdapter.h"

#include <nlohmann/json.hpp>

#include "platform/bluetooth/Peripheral.h"
#include "platform/foundation/NotificationCenter.h"

namespace tethering {

void J6DeviceListAdapter::addDevice(const Entry& device) {
    // A known text returns before the announcement, so repeated sightings of one device post
    // nothing.
    if (mLeDevices.count(device.second)) return;
    mLeDevices.emplace(device.second, device);
    announce();
}

std::shared_ptr<platform::Peripheral> J6DeviceListAdapter::getDevice(const std::string& mac) const {
    auto found = mLeDevices.find(mac);
    return found == mLeDevices.end() ? nullptr : found->second.first;
}

void J6DeviceListAdapter::clear() {
    mLeDevices.clear();
    announce();
}

int64_t J6DeviceListAdapter::getCount() const { return static_cast<int64_t>(mLeDevices.size()); }

std::string J6DeviceListAdapter::toJson() const {
    if (mLeDevices.empty()) return "";
    // The first entry is the one with the lowest key, not the one added first.
    return nlohmann::json::array({"name", mLeDevices.begin()->second.second}).dump();
}

void J6DeviceListAdapter::announce() const {
    auto list = nlohmann::json::array();
    // The key is the entry's own text, so both halves of a pair are equal.
    for (const auto& [key, entry] : mLeDevices) list.push_back(nlohmann::json::array({key, entry.second}));
    // The notification centre's object is the poster's identity only, so the list travels as the payload.
    platform::NotificationCenter::defaultCenter().post(UPDATE_PICKER_DEVICES, {}, std::move(list));
}

}  // namespace tethering
