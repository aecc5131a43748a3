#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/location/Coordinate.h"
#include "platform/location/Location.h"
#include "platform/location/LocationManager.h"
#include "platform/location/LocationManagerDelegate.h"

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

// The trip recorder's one source of standard fixes, at the best accuracy and without a distance
// filter. Posts the last fix of each delivery as "ACTION_LOCATION_UPDATE" (which feeds both
// detection and recording) and keeps its coordinate as the trip service's last position; reports
// location errors and authorisation changes. Main thread.
class StandardLocationManager : public platform::LocationManagerDelegate {
public:
    static StandardLocationManager& sharedInstance();
    static void resetForTests();

    StandardLocationManager();
    ~StandardLocationManager() override;
    StandardLocationManager(const StandardLocationManager&) = delete;
    StandardLocationManager& operator=(const StandardLocationManager&) = delete;

    std::unique_ptr<platform::LocationManager> locationManager;
    std::optional<platform::Location> lastLocation;
    std::optional<platform::Coordinate> lastCoordinate;
    std::optional<StandardLocationManagerType> locationType;

    // (Re)starts the updates; `pausesAutomatically` lets the platform pause them.
    virtual void start(bool pausesAutomatically);
    virtual void stop();
    void locationManagerDidUpdateLocations(platform::LocationManager& manager,
                                           const std::vector<platform::Location>& locations) override;
    void locationManagerDidFailWithError(platform::LocationManager& manager, const platform::LocationError& error) override;
    void locationManagerDidChangeAuthorization(platform::LocationManager& manager,
                                               platform::LocationAuthorizationStatus status) override;

    // The fix as it travels in the user information of "ACTION_LOCATION_UPDATE".
    static nlohmann::json fixInfo(const platform::Location& fix);
};

}  // namespace telemetry
