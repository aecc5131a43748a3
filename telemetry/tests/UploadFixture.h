#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "sim/LoopbackServer.h"
#include "telemetry/api/ComunicationService.h"
#include "telemetry/core/ConfigurationProfile.h"
#include "telemetry/model/EventCode.h"
#include "telemetry/tests/Gunzip.h"
#include "telemetry/tests/StoreFixture.h"
#include "tools/extensions/Base64.h"
#include "tools/transmission/HttpClient.h"
#include "platform/foundation/Notification.h"

namespace telemetry::testing {

// The store fixture with a real collector on 127.0.0.1, the uploader that talks to it and every
// notification the uploader posts.
class UploadFixture : public StoreFixture {
protected:
    sim::LoopbackServer server;
    std::unique_ptr<ComunicationService> uploader = std::make_unique<ComunicationService>();
    platform::RunLoop& loop = platform::RunLoop::main();
    std::vector<platform::Notification> posted;

    UploadFixture() {
        tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
        ConfigurationProfile::sharedInstance().collector = server.url("/collector");
        uploader->wifi_state = true;
        for (const char* name : {RecordingService::ACTION_TRIP_TRANSMITTED, RecordingService::ACTION_TRIP_TRANSMISSION_FAILURE,
                                 RecordingService::GET_TRIP_STATUS_RECEIVED,
                                 RecordingService::ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED})
            platform::NotificationCenter::defaultCenter().addObserver(
                this, name, [this](const platform::Notification& note) { posted.push_back(note); });
    }

    ~UploadFixture() override {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        uploader.reset();
    }

    // Runs the main loop until no upload is queued or under way.
    bool settle() {
        return loop.runUntil([&] { return uploader->TransmitIndex().empty(); }, std::chrono::seconds(90));
    }

    bool upload(const std::string& tripId) {
        uploader->send(tripId);
        return settle();
    }

    // A started and stopped trip of "USER-7" with a movement start and, when asked, its stop event.
    std::string finishedTrip(bool withStopEvent) {
        service->userId = "USER-7";
        auto id = storedTrip();
        Trip::start(id);
        savedEvent(id, static_cast<int64_t>(EventCode::movement_START), 45.0703, 7.6869);
        if (withStopEvent) savedEvent(id, static_cast<int64_t>(EventCode::trip_STOPPED), 45.0711, 7.6872);
        Trip::stop(id);
        return id;
    }

    // What an earlier case of a table left behind: requests, notifications and service lines.
    void forgetEarlierCase() {
        server.clearRequests();
        posted.clear();
        service->clearLines();
    }

    std::vector<platform::Notification> postedNamed(const std::string& name) const {
        std::vector<platform::Notification> found;
        for (const auto& note : posted)
            if (note.name == name) found.push_back(note);
        return found;
    }

    // Base64, then gunzip, then JSON: what the collector reads out of a field.
    static nlohmann::json decodeField(const std::string& text) {
        auto bytes = tools::Base64::decode(text);
        EXPECT_TRUE(bytes.has_value()) << "the field is base64";
        if (!bytes) return nullptr;
        const std::string out = gunzip(*bytes);
        return nlohmann::json::parse(out, nullptr, false);
    }
};

}  // namespace telemetry::testing
