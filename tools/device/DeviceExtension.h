#pragma once
#include <string>

#include "platform/device/DeviceState.h"

namespace tools {

// The phone's marketing model name, a system-version test and the battery helpers, over the
// platform's device state. The Battey spelling is the name callers use.
class DeviceExtension {
public:
    // The model table's name for the hardware identifier, or the identifier itself.
    static std::string modelName(const platform::DeviceState& device = platform::DeviceState::shared());
    static std::string modelName(const std::string& machineIdentifier);
    // The system version is not lower than 9.0.0 (runs of digits compare by value).
    static bool isiOS9();
    static void monitoringEnable();
    static void monitoringDisable();
    // Turns monitoring on; 0.0 to 1.0, or -1.0 when undetermined.
    static double currentBatteyLevel();
    // "plug_" while charging or full, else "unplug_", then the level in per cent, no decimals.
    static std::string currentBatteyLevelPercentage();
};

}  // namespace tools
