#pragma once
#include <string>

namespace tethering {

// Readable names of the GATT services and characteristics a tag link may meet.
class KVRGattAttributes {
public:
    static const std::string HEART_RATE_MEASUREMENT;
    static const std::string CLIENT_CHARACTERISTIC_CONFIG;
    // The tag's read/notify interface.
    static const std::string KVR_CHARACTERISTIC_CONFIG;

    // The name of the attribute with exactly this UUID text (no case folding), else `defaultName`.
    static std::string lookup(const std::string& uuid, const std::string& defaultName);
};

}  // namespace tethering
