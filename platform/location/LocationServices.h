#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/CircularRegion.h"
#include "platform/location/Location.h"
#include "platform/location/LocationError.h"
#include "platform/location/Visit.h"

namespace platform {

class LocationManager;
class LocationManagerDelegate;

// The phone's location service: position sources (a scripted source, a trace replay) hand it
// fixes, and it turns each into the reports every live manager asks for. The rules it follows
// for the events the phone derives on its own are fixed so that runs repeat:
// - a significant change is the first fix 500 m or more from the last one reported to that
//   manager (the first fix after monitoring starts only sets the starting point);
// - a visit arrival is reported when fixes have stayed within 100 m of the first fix of a stay
//   for 5 minutes (by fix time); the departure when a later fix leaves that circle;
// - a region exit is reported when a fix lies outside a region whose last known state was inside.
// Nothing is delivered while the authorisation is denied or restricted or the services are off.
class LocationServices {
public:
    static constexpr double significantChangeDistance = 500.0;  // metres
    static constexpr double visitRadius = 100.0;                // metres
    static constexpr double visitDwellSeconds = 300.0;

    static LocationServices& shared();

    // A new position from a source. From any thread; processed on the main run loop.
    void deliverLocation(const Location& fix);
    // Events that tests inject directly, past the rules above.
    void deliverSignificantChange(const Location& fix);
    void deliverVisit(const Visit& visit);
    void deliverRegionExit(const std::string& identifier);
    // To every manager that updates or monitors significant changes.
    void deliverFailure(const LocationError& error);

    // The last position a source handed in.
    std::optional<Location> lastLocation() const;
    void resetForTests();

private:
    friend class LocationManager;
    using Report = std::function<void(LocationManager&, LocationManagerDelegate&)>;
    struct MonitoredRegion {
        CircularRegion region;
        uint64_t owner = 0;
        std::optional<bool> inside;
    };

    LocationServices() = default;
    uint64_t add(LocationManager* manager);
    void remove(uint64_t id);
    void addRegion(const CircularRegion& region, uint64_t owner);
    void removeRegion(const std::string& identifier);
    std::vector<CircularRegion> regions() const;
    void reportAuthorizationToAll();
    void reportAuthorization(uint64_t id);
    void reportFailure(uint64_t id, const LocationError& error);
    void deliverVisitTo(uint64_t id, const Visit& visit);

    void process(const Location& fix);
    void processFor(LocationManager& manager, const Location& fix);
    // Runs `report` on the main loop at its next turn, if the manager and its delegate still exist then.
    void post(uint64_t id, Report report);
    void postFix(uint64_t id, const Location& fix);
    LocationManager* find(uint64_t id) const;
    std::vector<uint64_t> ids() const;

    mutable std::mutex mutex_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, LocationManager*> managers_;
    std::map<std::string, MonitoredRegion> regions_;
    std::optional<Location> lastLocation_;
};

}  // namespace platform
