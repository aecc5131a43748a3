#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/location/CircularRegion.h"
#include "platform/location/Location.h"
#include "platform/location/LocationAuthorizationStatus.h"
#include "platform/location/Visit.h"

namespace platform {

class LocationManagerDelegate;

// A location manager: standard updates, significant-change and visit monitoring, circular
// regions and the process-wide authorisation. Several managers can live at once; each gets
// what its own settings ask for from the positions that LocationServices hands out. Reports
// reach the delegate on the main run loop, one at a time. Make, use and destroy a manager on
// the main thread; the delegate must outlive it (or be cleared first).
class LocationManager {
public:
    using AuthorizationStatus = LocationAuthorizationStatus;
    enum class ActivityType { other = 1, automotiveNavigation = 2, fitness = 3, otherNavigation = 4 };

    // Desired accuracies, metres; the two best ones are the phone's negative markers.
    static constexpr double accuracyBestForNavigation = -2.0;
    static constexpr double accuracyBest = -1.0;
    static constexpr double accuracyNearestTenMeters = 10.0;
    static constexpr double accuracyHundredMeters = 100.0;
    static constexpr double accuracyKilometer = 1000.0;
    static constexpr double accuracyThreeKilometers = 3000.0;
    // Every fix is delivered.
    static constexpr double distanceFilterNone = -1.0;

    LocationManager();
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    // As on the phone, a manager that is given a delegate reports the current authorisation
    // to it once, at the next turn of the main loop.
    void setDelegate(LocationManagerDelegate* delegate);
    LocationManagerDelegate* delegate() const { return delegate_; }

    double desiredAccuracy() const { return desiredAccuracy_; }
    void setDesiredAccuracy(double metres) { desiredAccuracy_ = metres; }
    // Smallest move in metres from the last fix delivered before the next one is; negative: none.
    double distanceFilter() const { return distanceFilter_; }
    void setDistanceFilter(double metres) { distanceFilter_ = metres; }
    ActivityType activityType() const { return activityType_; }
    void setActivityType(ActivityType type) { activityType_ = type; }
    // Kept as set; the stand-in never pauses updates on its own.
    bool pausesLocationUpdatesAutomatically() const { return pausesAutomatically_; }
    void setPausesLocationUpdatesAutomatically(bool pauses) { pausesAutomatically_ = pauses; }
    // Without it, standard updates are not delivered while the application is in the background.
    bool allowsBackgroundLocationUpdates() const { return allowsBackgroundLocationUpdates_; }
    void setAllowsBackgroundLocationUpdates(bool allows) { allowsBackgroundLocationUpdates_ = allows; }

    // Standard updates. Starting while denied reports the denied error instead.
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const { return updating_; }
    // Significant changes: a fix each time the phone has moved 500 m from the last one reported.
    void startMonitoringSignificantLocationChanges();
    void stopMonitoringSignificantLocationChanges();
    bool isMonitoringSignificantLocationChanges() const { return significant_; }
    // Visits: an arrival after 5 minutes within 100 m of one place, a departure when a fix leaves it.
    void startMonitoringVisits();
    void stopMonitoringVisits();
    bool isMonitoringVisits() const { return visits_; }
    // One region per identifier, process-wide: a later registration under the same identifier
    // (by any manager) replaces the earlier one, and its exits go to the manager that registered
    // it last. An exit is reported when a fix falls outside the circle after one inside it.
    void startMonitoring(const CircularRegion& region);
    void stopMonitoring(const CircularRegion& region);
    static std::vector<CircularRegion> monitoredRegions();

    // The last fix this manager delivered to its delegate.
    const std::optional<Location>& location() const { return location_; }

    static AuthorizationStatus authorizationStatus();
    static bool locationServicesEnabled();
    // Asks for permission to use the location at all times; a status still not determined
    // takes the answer set for tests (none: the prompt stays unanswered).
    void requestAlwaysAuthorization();

    // A change of the authorisation is reported to every manager with a delegate.
    static void setAuthorizationStatusForTests(AuthorizationStatus status);
    static void setLocationServicesEnabledForTests(bool enabled);
    static void setAlwaysRequestAnswerForTests(AuthorizationStatus answer);
    // How many always-requests were made since the last reset.
    static int alwaysAuthorizationRequests();
    static void resetForTests();

private:
    friend class LocationServices;

    uint64_t id_ = 0;
    LocationManagerDelegate* delegate_ = nullptr;
    double desiredAccuracy_ = accuracyBest;
    double distanceFilter_ = distanceFilterNone;
    ActivityType activityType_ = ActivityType::other;
    bool pausesAutomatically_ = true;
    bool allowsBackgroundLocationUpdates_ = false;
    bool updating_ = false;
    bool significant_ = false;
    bool visits_ = false;
    std::optional<Location> location_;
    // Main-thread bookkeeping of the delivery rules.
    std::optional<Location> lastFiltered_;
    std::optional<Coordinate> significantAnchor_;
    std::optional<Location> stayStart_;
    bool stayReported_ = false;
};

}  // namespace platform
