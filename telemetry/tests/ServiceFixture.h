#pragma once
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/DeviceState.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SystemLog.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/ConfigurationProfile.h"
#include "telemetry/model/Event.h"
#include "telemetry/model/Trip.h"
#include "telemetry/service/TripService.h"
#include "telemetry/tests/FakeAutoStartService.h"

namespace telemetry::testing {

// A fresh process state with the real trip service (installed as the store's recording service),
// the auto-start monitoring replaced by a recorder, and a log of the notifications named in `watched`.
class ServiceFixture : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    std::shared_ptr<FakeAutoStartService> autoStart = FakeAutoStartService::installed();
    TripService& service = TripService::sharedInstance();
    platform::RunLoop& loop = platform::RunLoop::main();
    std::vector<platform::Notification> posted;

    ServiceFixture() { platform::SystemLog::silence(true); }
    ~ServiceFixture() override { platform::NotificationCenter::defaultCenter().removeObserver(this); }

    void watch(const std::vector<std::string>& names) {
        for (const auto& name : names)
            platform::NotificationCenter::defaultCenter().addObserver(
                this, name, [this](const platform::Notification& note) { posted.push_back(note); });
    }
    std::vector<std::string> postedNames() const {
        std::vector<std::string> names;
        for (const auto& note : posted) names.push_back(note.name);
        return names;
    }

    static void setBattery(float level) {
        auto& device = platform::DeviceState::shared();
        device.setBatteryMonitoringEnabled(true);
        device.setBatteryLevel(level);
    }

    // A new trip, stored.
    static std::string storedTrip() {
        Trip trip;
        trip.saveInDatabase();
        return trip.id();
    }

    // An event filled for `tripId` at this position and saved into the trip.
    static Event savedEvent(const std::string& tripId, int64_t code, double latitude, double longitude) {
        Event event;
        event.initialisation(tripId, code, "UID", platform::Date::now(), latitude, longitude, 12.0, 50.0, 90.0, 7, 1.5,
                             0.8, "0", 3.25, 1, "GT", 0.0, 0.0, "0", "0", "in", "out");
        event.saveEventToDatabase(tripId);
        return event;
    }

    // A stored trip made the running one.
    std::string runningTrip() {
        Trip trip;
        trip.saveInDatabase();
        service.setTrip_id(trip.id());
        service.setTrip_status(RecordingService::ControllerStatus::started);
        return trip.id();
    }
};

}  // namespace telemetry::testing
