#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/LocationManager.h"
#include "platform/location/LocationManagerDelegate.h"
#include "telemetry/core/autostart/ActivityDetectionAgentDelegate.h"

namespace telemetry {

class ActivityDetectionAgent;

// Starts trips by itself when the phone begins to move while no trip runs. Owns a location
// manager of its own for the low-power services (significant changes, visits, the region
// "monitorRegion" around the last stop); each of them only wakes the detection agent, whose
// verdict of a vehicle starts a trip through the trip service. Main thread.
class AutoStartService : public platform::LocationManagerDelegate, public ActivityDetectionAgentDelegate {
public:
    static constexpr const char* regionIdentifier = "monitorRegion";

    // The process's instance, made on first use.
    static AutoStartService& sharedInstance();
    // Replaces the process's instance (tests); null goes back to a fresh one made on next use.
    static void install(std::shared_ptr<AutoStartService> service);

    // Builds the location manager (with the trip service's significant-location accuracy and
    // distance filter as they stand now) and the detection agent; starts no monitoring.
    AutoStartService();
    ~AutoStartService() override;
    AutoStartService(const AutoStartService&) = delete;
    AutoStartService& operator=(const AutoStartService&) = delete;

    std::unique_ptr<platform::LocationManager> locationManager;
    std::shared_ptr<ActivityDetectionAgent> activityDetectionAgent;

    void locationManagerDidUpdateLocations(platform::LocationManager& manager,
                                           const std::vector<platform::Location>& locations) override;
    void locationManagerDidVisit(platform::LocationManager& manager, const platform::Visit& visit) override;
    void locationManagerDidExitRegion(platform::LocationManager& manager, const platform::CircularRegion& region) override;
    void onVehicleEnter() override;
    void onVehicleExit() override;
    virtual void restartMonitoringLocation();
    virtual void startMonitoringLocation();
    virtual void stopMonitoringLocation();
    // Starts the trip service with auto start on when it is stopped; an initialisation error is
    // only logged.
    virtual void initTripService();
    // Arms the region "monitorRegion" around this position (degrees), radius setRegionRadius.
    virtual void keepTheLastLocation(double latitude, double longitude);
    // Starts a trip when the trip service is stopped.
    virtual void launchTripService();
    void locationManagerDidFailWithError(platform::LocationManager& manager, const platform::LocationError& error) override;
    void locationManagerDidChangeAuthorization(platform::LocationManager& manager,
                                               platform::LocationAuthorizationStatus status) override;

protected:
    // For test doubles that take the trip service's calls: builds no manager and no agent.
    struct Bare {};
    explicit AutoStartService(Bare) {}

private:
    void dayLog(const std::string& text) const;
    void debug(const std::string& text, const std::string& functionName) const;
};

}  // namespace telemetry
