#pragma once
#include <string>

#include "tools/vocabulary/RawValue.h"

namespace tools {

// The location authorisation level as the diagnostics records report it.
// The case order is an interface: other deliverables hand over the case number.
enum class LocationServicesStatus {
    notDetermined,
    restricted,
    denied,
    authorizedAlways,
    authorizedWhenInUse,
    disabled,
};

constexpr int caseCount(LocationServicesStatus) { return 6; }
// The case's text; empty for a value outside the cases.
std::string rawValue(LocationServicesStatus value);

}  // namespace tools
