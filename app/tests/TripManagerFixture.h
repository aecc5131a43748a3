#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/managers/SettingsManager.h"
#include "app/managers/TelemetryManager.h"
#include "app/tests/EventBridgeDouble.h"
#include "platform/application/UserNotificationCenter.h"
#include "platform/device/DeviceState.h"
#include "platform/foundation/Notification.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SystemLog.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "telemetry/api/ComunicationService.h"
#include "telemetry/core/Intents.h"
#include "telemetry/service/TripService.h"
#include "telemetry/tests/FakeAutoStartService.h"
#include "tools/transmission/HttpClient.h"

namespace app::testing {

// The real trip-recording manager over the real trip service, with a stored user whose collector
// is on 127.0.0.1, a full battery, auto-start monitoring replaced by a recorder, and a bridge that
// keeps the events.
class TripManagerFixture : public ::testing::Test {
protected:
    using Status = telemetry::TripService::ControllerStatus;

    TripManagerFixture() {
        tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
        settings.setUserId("U-7");
        settings.setCollectorURL(server.url("/collector"));
        setBattery(0.9f);
        manager.setBridge(bridge);
    }
    ~TripManagerFixture() override {
        loop.runUntil([&] { return service.comunicationService->TransmitIndex().empty(); }, std::chrono::seconds(60));
    }

    static void setBattery(float level) {
        auto& device = platform::DeviceState::shared();
        device.setBatteryMonitoringEnabled(true);
        device.setBatteryLevel(level);
    }
    static void post(const std::string& name, nlohmann::json userInfo = nullptr) {
        platform::NotificationCenter::defaultCenter().post(name, {}, std::move(userInfo));
    }
    // The service started as the coordinator starts it, then a manual trip opened.
    void openManualTrip() {
        manager.start();
        manager.startTrip();
        ASSERT_NE(service.trip_id(), "-1");
    }
    // A fix at a place, as the standard location manager hands it on.
    void fix(double latitude, double longitude, double speed = 10.0, double course = 90.0) {
        platform::Location location;
        location.coordinate = {latitude, longitude};
        location.horizontalAccuracy = 5.0;
        location.speed = speed;
        location.course = course;
        location.timestamp = platform::Date::now();
        service.locationUpdate(location);
    }
    // The localisation keys of the user notices added since the start.
    static std::vector<std::string> notices() {
        std::vector<std::string> bodies;
        for (const auto& request : platform::UserNotificationCenter::current().addedRequests()) bodies.push_back(request.content.body);
        return bodies;
    }

    platform::TestEnvironment env;
    std::shared_ptr<telemetry::testing::FakeAutoStartService> autoStart = telemetry::testing::FakeAutoStartService::installed();
    platform::SystemLog::Capture systemLog;
    sim::LoopbackServer server;
    platform::RunLoop& loop = platform::RunLoop::main();
    SettingsManager& settings = SettingsManager::sharedInstance();
    telemetry::TripService& service = telemetry::TripService::sharedInstance();
    TelemetryManager& manager = TelemetryManager::sharedInstance();
    std::shared_ptr<EventBridgeDouble> bridge = std::make_shared<EventBridgeDouble>();
};

}  // namespace app::testing
