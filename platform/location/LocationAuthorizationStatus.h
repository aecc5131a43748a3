#pragma once

namespace platform {

// The process's location authorisation, with the phone's raw values.
enum class LocationAuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorizedAlways = 3, authorizedWhenInUse = 4 };

}  // namespace platform
