/*
 * Turns the web UI's JSON into a UserInformation in one pass: first the texts at the top level,
 * then the device list, where each accepted element becomes a Device and a tag also feeds the MAC
 * list and the tag key. Badly shaped input leaves fields absent or adds a note.
 */
#include "app/managers/UserInformation.h"

#include <nlohmann/json.hpp>

namespace app {

namespace {

// A value of another type, such as 12 or null, counts as missing; an empty text is still a value.
std::optional<std::string> textAt(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The result points into the caller's JSON and is valid only while that lives unchanged.
const nlohmann::json* objectAt(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_object()) return nullptr;
    return &*found;
}

}  // namespace

std::optional<UserInformation> UserInformation::read(const nlohmann::json& data) {
    if (!data.is_object()) return std::nullopt;
    UserInformation info;
    info.user = textAt(data, "user");
    info.userToken = textAt(data, "userToken");
    info.mode = textAt(data, "mode");
    info.publicKey = textAt(data, "publicKey");
    info.email = textAt(data, "email");

    auto list = data.find("devices");
    if (list == data.end() || !list->is_array()) {
        info.notes.push_back("The user information holds no device list: no device read");
        return info;
    }
    // Set for an empty list too, which lets a reader tell "no devices" from "no list".
    info.deviceListGiven = true;
    size_t position = 0;
    for (const auto& element : *list) {
        // Counts from 1 and includes skipped elements: for a phone, a malformed entry and a tag
        // without uid, the notes name Device 2 and Tag 3.
        ++position;
        const nlohmann::json* fields = element.is_object() ? objectAt(element, "Device") : nullptr;
        const nlohmann::json* modelFields = fields ? objectAt(*fields, "DeviceModel") : nullptr;
        if (!modelFields) {
            info.notes.push_back("Device " + std::to_string(position) +
                                 " of the user information is not a Device with a DeviceModel: skipped");
            continue;
        }
        auto device = std::make_shared<Device>();
        device->uid = textAt(*fields, "uid");
        device->aeskey = textAt(*fields, "aesKey");
        device->serial = textAt(*fields, "serial");
        device->external_vehicle_id = textAt(*fields, "external_vehicle_id");
        device->device_model_id = textAt(*fields, "device_model_id");
        device->firmware = textAt(*fields, "firmware");
        device->carrier = textAt(*fields, "carrier");
        device->sim = textAt(*fields, "sim");
        device->sim_status = textAt(*fields, "sim_status");
        device->status = textAt(*fields, "status");
        device->crm_status = textAt(*fields, "crm_status");
        // These writes rely on a new Device already owning its model, and they come before isTag()
        // is asked.
        device->model->app_config = textAt(*modelFields, "app_config");
        device->model->make = textAt(*modelFields, "make");
        device->model->model = textAt(*modelFields, "model");
        device->model->type = textAt(*modelFields, "type");
        if (device->model->isTag()) {
            // Only a tag's key answers the tag's access challenge: a phone listed after the tag
            // must not replace it.
            info.tagListed = true;
            // Assigned even when absent: a tag with a key followed by a tag without one ends with
            // no key.
            info.lastTagKey = device->aeskey;
            if (device->uid) info.macAddresses.push_back(*device->uid);
            else info.notes.push_back("Tag " + std::to_string(position) + " of the user information has no uid: not in the MAC list");
        }
        info.devices.push_back(std::move(device));
    }
    return info;
}

}  // namespace app
