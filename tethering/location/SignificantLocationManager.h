#pragma once
#include <memory>
#include <vector>

#include "platform/location/LocationManager.h"
#include "platform/location/LocationManagerDelegate.h"

namespace tethering {

// Keeps the application relaunched by location events while the user has a tag: significant-change
// monitoring and a 100-metre region around the last fix. Every location update moves the region,
// reloads the tag list into the facade and brings the Bluetooth side up again. Main thread only.
class SignificantLocationManager : public platform::LocationManagerDelegate {
public:
    static constexpr double regionRadius = 100.0;  // metres
    static constexpr const char* regionIdentifier = "monitorRegion";
    static constexpr const char* macListKey = "J6_MAC_LIST";

    static SignificantLocationManager& sharedInstance();
    static void resetForTests();
    ~SignificantLocationManager() override;
    SignificantLocationManager(const SignificantLocationManager&) = delete;
    SignificantLocationManager& operator=(const SignificantLocationManager&) = delete;

    // Takes the facade's accuracy and distance filter of this moment; later changes do not reach it.
    std::shared_ptr<platform::LocationManager> locationManager;

    // Stops, then starts significant-change monitoring (also when it was not running).
    virtual void restartMonitoringLocation();
    virtual void startMonitoringLocation();
    virtual void stopMonitoringLocation();
    void locationManagerDidUpdateLocations(platform::LocationManager& manager,
                                           const std::vector<platform::Location>& locations) override;
    void locationManagerDidChangeAuthorization(platform::LocationManager&,
                                               platform::LocationAuthorizationStatus) override {}
    // Registers the region around the given point; the texts show the facade's stored fix.
    virtual void keepTheLastLocation(double latitude, double longitude);

protected:
    SignificantLocationManager();
};

}  // namespace tethering
