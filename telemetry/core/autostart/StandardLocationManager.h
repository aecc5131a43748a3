#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/service/Location.h"

namespace telemetry {

inline constexpr const char* LOCATION_DID_FAILED_NOTIFICATION = "LOCATION_DID_FAILED_NOTIFICATION";
inline constexpr const char* LOCATION_AUTHORIZATION_STATUS_CHANGED_NOTIFICATION =
    "LOCATION_AUTHORIZATION_STATUS_CHANGED_NOTIFICATION";
inline constexpr const char* LOCATION_DID_CHANGED_NOTIFICATION = "LOCATION_DID_CHANGED_NOTIFICATION";

// Kinds of location updates a manager delivers: one bit for standard updates, one for significant changes.
enum class StandardLocationManagerType : int64_t {
    locationManagerTypeNone = 0,
    locationManagerTypeStandart = 16,
    locationManagerTypeSignificant = 1,
    locationManagetTypeStandartAndSignificant = 17,
};
std::optional<StandardLocationManagerType> makeStandardLocationManagerType(int64_t rawValue);

// A coordinate in degrees.
struct Coordinate {
    double latitude = 0.0;
    double longitude = 0.0;
};

// The trip recorder's one source of standard fixes. Posts the last fix of each delivery as
// "ACTION_LOCATION_UPDATE" (which feeds both detection and recording) and keeps it as the trip
// service's last position; reports location errors and authorisation changes. Main thread.
class StandardLocationManager {
public:
    static StandardLocationManager& sharedInstance();
    static void resetForTests();

    StandardLocationManager();
    virtual ~StandardLocationManager();
    StandardLocationManager(const StandardLocationManager&) = delete;
    StandardLocationManager& operator=(const StandardLocationManager&) = delete;

    std::optional<Location> lastLocation;
    std::optional<Coordinate> lastCoordinate;
    std::optional<StandardLocationManagerType> locationType;

    // (Re)starts the updates; `pausesAutomatically` lets the platform pause them.
    virtual void start(bool pausesAutomatically);
    virtual void stop();
};

}  // namespace telemetry
