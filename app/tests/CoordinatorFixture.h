#pragma once
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/shell/SDKManager.h"
#include "app/tests/ManagerDoubles.h"
#include "app/tests/TripManagerFixture.h"
#include "platform/foundation/Console.h"
#include "platform/location/LocationManager.h"
#include "telemetry/tests/FakeAutoStartService.h"
#include "tethering/location/SignificantLocationManager.h"

namespace app::testing {

// The trip service's relaunch monitoring as the coordinator drives it, each call also written to
// the shared trace as "trip.<call>".
class TracingAutoStartService : public telemetry::testing::FakeAutoStartService {
public:
    explicit TracingAutoStartService(CallTrace trace) : trace_(std::move(trace)) {}
    void startMonitoringLocation() override { note("startMonitoringLocation"); }
    void restartMonitoringLocation() override { note("restartMonitoringLocation"); }
    void stopMonitoringLocation() override { note("stopMonitoringLocation"); }
    void keepTheLastLocation(double latitude, double longitude) override {
        FakeAutoStartService::keepTheLastLocation(latitude, longitude);
        trace_->push_back("trip.keepTheLastLocation");
    }

private:
    void note(const char* call) {
        calls.emplace_back(call);
        trace_->push_back(std::string("trip.") + call);
    }
    CallTrace trace_;
};

// The real coordinator over the real trip-recording manager and services, for a phone-only user
// (see TripManagerFixture) unless a test changes the profile. One trace holds, in order, the
// tag-link manager's calls ("tag."), the trip service's monitoring ("trip."), the tethering
// service's region re-arm ("tethering.regionFix"), the coordinator's day-log lines ("dayLog.")
// and the debug-info events ("debugInfo.").
class CoordinatorFixture : public TripManagerFixture {
protected:
    CoordinatorFixture() {
        telemetry::AutoStartService::install(autoStartTrace);
        tagLink->trace = trace;
        debugInfo->trace = trace;
        console.onLine([trace = trace](const std::string& line) {
            // The tethering service says so when it draws its region.
            if (line.rfind("Here is the telemetry radius", 0) == 0) trace->push_back("tethering.regionFix");
        });
        systemLog.onLine([trace = trace](const std::string& message) {
            static const std::set<std::string> coordinatorLines = {
                "App didBecomeActive", "App didEnterBackground", "App willTerminate", "app woke up through locationChange",
                "Telemetry services start on user info received"};
            if (coordinatorLines.count(message)) trace->push_back("dayLog." + message);
        });
        // A stop position of an earlier trip, so that a region can be drawn around it.
        service.storeLastLocationUpdateForNextTrip(48.8566, 2.3522);
    }

    void makeTagUser() { settings.setJ6ListMacAddress({"54:4A:00:00:00:01"}); }
    void makeNoUser() { settings.setUserId(std::nullopt); }
    // Whether the tethering service's relaunch monitoring runs.
    static bool tetheringMonitors() {
        return tethering::SignificantLocationManager::sharedInstance().locationManager->isMonitoringSignificantLocationChanges();
    }

    CallTrace trace = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<TracingAutoStartService> autoStartTrace = std::make_shared<TracingAutoStartService>(trace);
    std::shared_ptr<TetheringManagerDouble> tagLink = TetheringManagerDouble::installed();
    std::shared_ptr<DebugInfoManagerDouble> debugInfo = DebugInfoManagerDouble::installed();
    platform::Console::Capture console;
    SDKManager& sdk = SDKManager::sharedInstance();
};

}  // namespace app::testing
