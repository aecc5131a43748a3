// The whole road: what the back end received against what the trace and the tag script hold.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/tests/RoadFixture.h"
#include "app/entry/tests/RoadExpectations.h"
#include "sim/tag/TagScriptReader.h"

namespace app::testing {
namespace {

class TwoActs : public RoadFixture {};

TEST_F(TwoActs, ThePhoneUsersTripAndTheTagsLogReachTheBackEndAsRecorded) {
    const Act drive = phoneUserDrives();
    ASSERT_EQ(drive.status, 0) << drive.errors.substr(drive.errors.size() > 3000 ? drive.errors.size() - 3000 : 0);

    // The web UI heard of one trip, from its start to its upload, in that order.
    const auto names = drive.eventNames();
    EXPECT_EQ(drive.count("ACTION_TRIP_START"), 1);
    EXPECT_EQ(drive.count("ACTION_TRIP_STOP"), 1);
    EXPECT_EQ(drive.count("ACTION_TRIP_TRANSMITTED"), 1);
    EXPECT_LT(std::find(names.begin(), names.end(), "ACTION_TRIP_START"), std::find(names.begin(), names.end(), "ACTION_TRIP_STOP"));
    EXPECT_LT(std::find(names.begin(), names.end(), "ACTION_TRIP_STOP"),
              std::find(names.begin(), names.end(), "ACTION_TRIP_TRANSMITTED"));

    // The back end took that trip once, with its events in order, each where and when the trace was.
    const auto trips = backend.trips();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).duplicates, 0);
    const auto& trip = trips[0];
    EXPECT_EQ(trip.userId, "phone-user-1");
    const Trace trace = Trace::cityRide();
    expectTripFollowsTrace(trip, trace);
    // The accelerations and brakings the web UI heard of are those of the trip, in the same order.
    std::vector<std::string> heard;
    for (const auto& name : names)
        if (name == "ACCELERATION" || name == "DECCELERATION") heard.push_back(name);
    std::vector<std::string> uploaded;
    for (int64_t code : eventCodeList(trip))
        if (code == 6006 || code == 6007) uploaded.push_back(code == 6006 ? "ACCELERATION" : "DECCELERATION");
    EXPECT_FALSE(heard.empty());
    EXPECT_EQ(uploaded, heard);

    const auto tagScriptFile = source("sim/tags/j6-tag.json");
    const Act connect = tagUserConnects(tagScriptFile);
    ASSERT_EQ(connect.status, 0) << connect.errors.substr(connect.errors.size() > 3000 ? connect.errors.size() - 3000 : 0);
    for (const char* step : {"DEVICE_DISCOVERED", "DEVICE_CONNECTED", "J6_START_CONFIGURATION", "J6_END_CONFIGURATION",
                             "J6_LOG_DATA_AVAILABLE", "J6_LOG_DATA_COMPLETE"})
        EXPECT_EQ(connect.count(step), 1) << step;
    EXPECT_EQ(connect.count("ACTION_TRIP_START"), 0) << "a tag user's phone records no trip";

    // Every log chunk arrived once, decrypted to the records the tag sent.
    expectRecordsAreTheTagsLog(backend.records(), sim::TagScriptReader::readFile(tagScriptFile), "54:4A:12:34:56:78", "tag-user-2");
    EXPECT_EQ(backend.counts(sim::Endpoint::records).duplicates, 0);
    EXPECT_EQ(backend.trips().size(), 1u) << "no trip in the second act";
}

// The whole road on a person's own recording in place of the city ride: the trip the back end
// takes is that drive's.
TEST_F(TwoActs, TheWholeRoadOnAnotherTraceUploadsThatDrivesTrip) {
    const Trace trace = Trace::cityRideBackwards(folder / "back-home.gpx");
    const Act drive = run(driveArguments({}, folder / "back-home.gpx"), "own-trace");
    ASSERT_EQ(drive.status, 0) << drive.errors.substr(drive.errors.size() > 3000 ? drive.errors.size() - 3000 : 0);
    EXPECT_EQ(drive.errors.find("no user is logged in"), std::string::npos) << "the road logs its user in";
    EXPECT_EQ(drive.count("ACTION_TRIP_TRANSMITTED"), 1);
    const auto trips = backend.trips();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].userId, "phone-user-1");
    expectTripFollowsTrace(trips[0], trace);
}

}  // namespace
}  // namespace app::testing
