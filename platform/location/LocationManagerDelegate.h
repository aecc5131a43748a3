#pragma once
#include <vector>

#include "platform/location/CircularRegion.h"
#include "platform/location/Location.h"
#include "platform/location/LocationAuthorizationStatus.h"
#include "platform/location/LocationError.h"
#include "platform/location/Visit.h"

namespace platform {

class LocationManager;

// Receives a location manager's reports, on the main run loop, one at a time. Each report is
// optional: a delegate overrides what it handles.
class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    // Fixes, oldest first; never empty.
    virtual void locationManagerDidUpdateLocations(LocationManager&, const std::vector<Location>&) {}
    virtual void locationManagerDidFailWithError(LocationManager&, const LocationError&) {}
    virtual void locationManagerDidChangeAuthorization(LocationManager&, LocationAuthorizationStatus) {}
    virtual void locationManagerDidVisit(LocationManager&, const Visit&) {}
    virtual void locationManagerDidExitRegion(LocationManager&, const CircularRegion&) {}
};

}  // namespace platform
