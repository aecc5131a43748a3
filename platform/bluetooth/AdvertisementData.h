#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/BluetoothUUID.h"

namespace platform {

// What one advertisement of a peripheral carries.
struct AdvertisementData {
    std::optional<std::string> localName;
    std::vector<BluetoothUUID> serviceUUIDs;
    bool isConnectable = true;
};

}  // namespace platform
