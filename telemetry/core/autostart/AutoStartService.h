#pragma once
#include <memory>

namespace telemetry {

// Starts trips by itself from significant location changes, visits and the exit from the region
// around the last stop. The trip service drives it through these operations; until the
// monitoring is built the shared instance takes them and does nothing, and tests install their
// own to watch the calls.
class AutoStartService {
public:
    virtual ~AutoStartService() = default;

    // The process's instance, made on first use.
    static AutoStartService& sharedInstance();
    // Replaces the process's instance (tests); null goes back to a fresh default one.
    static void install(std::shared_ptr<AutoStartService> service);

    virtual void startMonitoringLocation() {}
    virtual void restartMonitoringLocation() {}
    virtual void stopMonitoringLocation() {}
    // Arms the region "monitorRegion" around this position (degrees).
    virtual void keepTheLastLocation(double latitude, double longitude) {
        (void)latitude;
        (void)longitude;
    }
};

}  // namespace telemetry
