/*
 * Stands in for the auto-start service in tests: each override appends its own name to one shared
 * list instead of monitoring anything, so a test can check both which calls were made and their
 * order across methods.
 */
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/core/autostart/AutoStartService.h"

namespace telemetry::testing {

// The auto-start monitoring as the trip service drives it: every call is kept, in order.
class FakeAutoStartService : public AutoStartService {
public:
    std::vector<std::string> calls;
    // Gets one latitude-longitude pair for each keepTheLastLocation entry in calls, in the same
    // order.
    std::vector<std::pair<double, double>> regions;

    FakeAutoStartService() : AutoStartService(Bare{}) {}

    static std::shared_ptr<FakeAutoStartService> installed() {
        auto fake = std::make_shared<FakeAutoStartService>();
        AutoStartService::install(fake);
        return fake;
    }

    void startMonitoringLocation() override { calls.push_back("startMonitoringLocation"); }
    void restartMonitoringLocation() override { calls.push_back("restartMonitoringLocation"); }
    void stopMonitoringLocation() override { calls.push_back("stopMonitoringLocation"); }
    void keepTheLastLocation(double latitude, double longitude) override {
        calls.push_back("keepTheLastLocation");
        regions.emplace_back(latitude, longitude);
    }
};

}  // namespace telemetry::testing
