/*
 * Checks which combinations of trip id and controller status let a fix pass from locationUpdate to
 * the fix filter, judged by whether the stored trip gains a raw row. The service keeps the fix as
 * its last location in either case.
 */
#include <string>

#include <gtest/gtest.h>

#include "telemetry/tests/TripFixture.h"

namespace telemetry {
namespace {

using Status = RecordingService::ControllerStatus;

class FixIntake : public testing::TripFixture {
protected:
    // The fix filter's own rows, one per fix it takes.
    std::size_t rawRows(const std::string& tripId) const {
        std::size_t count = 0;
        // Compares only the start of the type, so "raw with inaccurate location" counts as well as
        // plain "raw".
        for (const auto& row : Trip::find(tripId)->rawLogs())
            if (row.type.rfind("raw", 0) == 0) ++count;
        return count;
    }
};

TEST_F(FixIntake, OnlyATripThatIsNotStoppedTakesTheFix) {
    struct Case {
        const char* what;
        Status status;
        bool tripId;
        bool reachesTheFilter;
    };
    const Case cases[] = {
        {"no trip id", Status::started, false, false},
        {"a trip id while stopped", Status::stopped, true, false},
        {"a starting trip", Status::starting, true, true},
        {"a started trip", Status::started, true, true},
    };
    const auto id = service.startTrip();
    ASSERT_FALSE(id.empty());
    double latitude = 45.0;
    for (const auto& c : cases) {
        service.setTrip_id(c.tripId ? id : "-1");
        service.setTrip_status(c.status);
        // The cases share one trip and its rows pile up, so each case is judged by the difference.
        const auto before = rawRows(id);
        // A new latitude for each case, so a location left from the case before cannot satisfy the
        // check.
        latitude += 0.001;
        service.locationUpdate(fix(latitude, 7.0, 10.0));
        ASSERT_TRUE(service.location()) << c.what;
        EXPECT_EQ(service.location()->latitude, latitude) << c.what << ": every fix is kept as the last one";
        EXPECT_EQ(rawRows(id) - before, c.reachesTheFilter ? 1u : 0u) << c.what;
    }
    service.setTrip_id(id);
}

}  // namespace
}  // namespace telemetry
