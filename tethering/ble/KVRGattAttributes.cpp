/*
 * Maps GATT UUID texts to display names through one fixed table, with a fallback chosen by the
 * caller. The UUID constants are separate from that table, so a UUID added to one does not appear
 * in the other.
 */
#include "tethering/ble/KVRGattAttributes.h"

#include <map>

namespace tethering {

// This UUID and the next have no entry in the table, so lookup answers them with defaultName;
// KVR_CHARACTERISTIC_CONFIG does have one.
const std::string KVRGattAttributes::HEART_RATE_MEASUREMENT = "00002a37-0000-1000-8000-00805f9b34fb";
const std::string KVRGattAttributes::CLIENT_CHARACTERISTIC_CONFIG = "00002902-0000-1000-8000-00805f9b34fb";
const std::string KVRGattAttributes::KVR_CHARACTERISTIC_CONFIG = "f000bb04-0451-4000-b000-000000000000";

std::string KVRGattAttributes::lookup(const std::string& uuid, const std::string& defaultName) {
    // Built on the first call and kept, which also makes lookup independent of the order in which
    // static objects are initialised. Keys are lower case, so an upper-case UUID falls through to
    // the default.
    static const std::map<std::string, std::string> attributes = {
        {"00001800-0000-1000-8000-00805f9b34fb", "KVR Attributes"},
        {"00001801-0000-1000-8000-00805f9b34fb", "KVR Properties"},
        {"f000bb00-0451-4000-b000-000000000000", "KVR Interfaces"},
        {"f000bb02-0451-4000-b000-000000000000", "Write Interface"},
        {"f000bb04-0451-4000-b000-000000000000", "Read/Notify Interface"},
        {"00002a00-0000-1000-8000-00805f9b34fb", "Device Name"},
        {"00002a01-0000-1000-8000-00805f9b34fb", "Appearance"},
        {"00002a02-0000-1000-8000-00805f9b34fb", "Privacy Flag"},
        {"00002a03-0000-1000-8000-00805f9b34fb", "Reconnection Address"},
        {"00002a04-0000-1000-8000-00805f9b34fb", "Preferred Connection Parameters"},
        {"00002a05-0000-1000-8000-00805f9b34fb", "Status Changed"},
        {"0000180d-0000-1000-8000-00805f9b34fb", "Heart Rate Service"},
        {"0000180a-0000-1000-8000-00805f9b34fb", "Device Information Service"},
    };
    auto it = attributes.find(uuid);
    return it == attributes.end() ? defaultName : it->second;
}

}  // namespace tethering
