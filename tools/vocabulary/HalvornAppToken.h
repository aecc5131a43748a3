#pragma once
#include <string>

#include "tools/vocabulary/RawValue.h"

namespace tools {

// Application tokens per client and stage. The values are secrets held in the configuration's
// "appTokens" under the case name; never log them.
enum class HalvornAppToken {
    quillet,
    mirkaleProd,
    mirkaleInt,
    mirkaleBeta,
    corvaneProd,
    corvaneInt,
    corvaneBeta,
};

constexpr int caseCount(HalvornAppToken) { return 7; }
const char* caseName(HalvornAppToken value);
// Throws platform::ConfigurationError naming the key when the token setting is missing.
std::string rawValue(HalvornAppToken value);

}  // namespace tools
