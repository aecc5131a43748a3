#pragma once
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/TestEnvironment.h"
#include "telemetry/model/Event.h"
#include "telemetry/model/Trip.h"
#include "telemetry/tests/FakeRecordingService.h"

namespace telemetry::testing {

// A fresh data directory (so a fresh database file), the manual clock and a fake recording service.
class StoreFixture : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    std::shared_ptr<FakeRecordingService> service = FakeRecordingService::installed();

    // A new trip, stored.
    std::string storedTrip() {
        Trip trip;
        trip.saveInDatabase();
        return trip.id();
    }

    // An event filled for `tripId` at this position and saved into the trip.
    Event savedEvent(const std::string& tripId, int64_t code, double latitude, double longitude) {
        Event event;
        event.initialisation(tripId, code, "UID", platform::Date::now(), latitude, longitude, 12.0, 50.0, 90.0,
                             7, 1.5, 0.8, "0", 3.25, 1, "GT", 0.0, 0.0, "0", "0", "in", "out");
        event.saveEventToDatabase(tripId);
        return event;
    }
};

}  // namespace telemetry::testing
