#pragma once
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/SystemLog.h"
#include "sim/LoopbackServer.h"
#include "telemetry/api/ComunicationService.h"
#include "telemetry/core/Intents.h"
#include "telemetry/core/LocationService.h"
#include "telemetry/tests/Gunzip.h"
#include "telemetry/tests/ServiceFixture.h"
#include "tools/extensions/Base64.h"
#include "tools/transmission/HttpClient.h"

namespace telemetry::testing {

// The service fixture with a user, a collector on 127.0.0.1, a full battery, the system log kept
// for reading, and every notification of a trip's life watched.
class TripFixture : public ServiceFixture {
protected:
    sim::LoopbackServer server;
    platform::SystemLog::Capture systemLog;

    TripFixture() {
        tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
        service.setup("U-1", server.url("/collector"));
        setBattery(0.9f);
        service.comunicationService->wifi_state = true;
        watch({ACTION_AUTO_START_DETECTED, ACTION_TRIP_START, ACTION_TRIP_STOP, ACTION_LOW_BATTERY,
               ACTION_AUTO_STOP_DETECTED, ACTION_MOVEMENT_START, ACTION_MOVEMENT_STOP, ACTION_POSITION_ACQUIRED,
               ACTION_POSITION_LOST, HEARTBEAT_IGNITION_ON, ACTION_DIRECTION_CHANGE, ACTION_ACCELERATION,
               ACTION_DECELERATION});
    }

    ~TripFixture() override { settleUploads(); }

    // Runs the main loop until the service's uploader has nothing queued or under way.
    bool settleUploads() {
        return loop.runUntil([&] { return service.comunicationService->TransmitIndex().empty(); },
                             std::chrono::seconds(90));
    }

    // How many system-log messages equal `text`.
    int logged(const std::string& text) const {
        int count = 0;
        for (const auto& message : systemLog.messages())
            if (message == text) ++count;
        return count;
    }

    // Upload requests that reached the collector, by their trip id.
    std::vector<std::string> uploadedTrips() const {
        std::vector<std::string> ids;
        for (const auto& request : server.requests())
            if (const auto* field = request.field("device_trip_id")) ids.push_back(field->content);
        return ids;
    }

    // The events of an upload request as the collector reads them.
    static nlohmann::json uploadedTrip(const sim::ReceivedRequest& request) {
        const auto* field = request.field("gz64events");
        if (!field) return nullptr;
        auto bytes = tools::Base64::decode(field->content);
        if (!bytes) return nullptr;
        return nlohmann::json::parse(gunzip(*bytes), nullptr, false);
    }

    // A fix as the standard location manager hands it on.
    static platform::Location fix(double latitude, double longitude, double speed, double accuracy = 5.0,
                                  double course = 90.0) {
        platform::Location location;
        location.coordinate = {latitude, longitude};
        location.speed = speed;
        location.course = course;
        location.horizontalAccuracy = accuracy;
        location.verticalAccuracy = accuracy;
        location.timestamp = platform::Date{platform::Clock::nowSeconds()};
        return location;
    }
};

}  // namespace telemetry::testing
