#pragma once
#include <string>

#include "tools/vocabulary/RawValue.h"

namespace tools {

// Base address (scheme and host) of each stage's API host, from the configuration's "hosts".
enum class HalvornEnvironmentUrls {
    PROD,
    BETA,
    INT,
};

constexpr int caseCount(HalvornEnvironmentUrls) { return 3; }
// Throws platform::ConfigurationError naming the key when the host setting is missing.
std::string rawValue(HalvornEnvironmentUrls value);

}  // namespace tools
