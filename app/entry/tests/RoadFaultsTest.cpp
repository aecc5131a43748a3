// The whole road under faults: a back end that fails for a while, a process killed mid-trip, a
// tag that sends broken frames. Nothing stored is lost and nothing arrives twice.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/tests/RoadExpectations.h"
#include "app/entry/tests/RoadFixture.h"
#include "app/entry/tests/StoreReader.h"
#include "sim/tag/TagScriptReader.h"

namespace app::testing {
namespace {

class RoadFaults : public RoadFixture {
protected:
    static std::string tail(const std::string& text) { return text.substr(text.size() > 3000 ? text.size() - 3000 : 0); }

    // The records the application stored in this data directory were all sent, the back end took
    // `taken` of them, each once.
    void expectEveryStoredRecordTakenOnce(std::size_t taken) {
        const auto statuses = StoreReader(dataDirectory).recordStatuses();
        int64_t stored = 0;
        for (const auto& [status, count] : statuses) stored += count;
        EXPECT_EQ(statuses.count("sent") ? statuses.at("sent") : 0, stored) << "every stored record was sent";
        EXPECT_EQ(static_cast<int64_t>(taken), stored);
        EXPECT_EQ(backend.counts(sim::Endpoint::records).duplicates, 0);
    }
};

TEST_F(RoadFaults, ABackEndFailingForAWhileLosesNoTripAndNoRecordAndTakesNoneTwice) {
    // Fewer failures than the trip's attempts, and more records failing than a chunk has.
    auto failing = [](sim::Endpoint endpoint, int requests) {
        sim::Fault fault = sim::Fault::error(503);
        fault.endpoint = endpoint;
        fault.requests = requests;
        return fault;
    };
    backend.failWith(failing(sim::Endpoint::trips, 3));
    const Act drive = phoneUserDrives();
    ASSERT_EQ(drive.status, 0) << tail(drive.errors);
    ASSERT_EQ(backend.trips().size(), 1u);
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).faulted, 3);
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).duplicates, 0);
    expectTripFollowsTrace(backend.trips()[0], Trace::cityRide());
    EXPECT_EQ(drive.count("ACTION_TRIP_TRANSMITTED"), 1);
    EXPECT_TRUE(StoreReader(dataDirectory).trips().empty()) << "the trip is deleted once taken";

    backend.failWith(failing(sim::Endpoint::records, 6));
    const auto tagScript = source("sim/tags/j6-tag.json");
    const Act connect = tagUserConnects(tagScript);
    ASSERT_EQ(connect.status, 0) << tail(connect.errors);
    EXPECT_EQ(backend.counts(sim::Endpoint::records).faulted, 6);
    expectRecordsAreTheTagsLog(backend.records(), sim::TagScriptReader::readFile(tagScript), "54:4A:12:34:56:78", "tag-user-2");
    expectEveryStoredRecordTakenOnce(backend.records().size());
}

TEST_F(RoadFaults, ATripThatCouldNotBeSentAtAllIsSentOnceTheBackEndServesAgain) {
    backend.failWith(sim::Fault::refuse());
    const Act drive = phoneUserDrives();
    ASSERT_EQ(drive.status, 0) << tail(drive.errors);
    EXPECT_EQ(drive.count("ACTION_TRIP_STOP"), 1);
    EXPECT_EQ(drive.count("ACTION_TRIP_TRANSMITTED"), 0);
    const auto stored = StoreReader(dataDirectory).trips();
    ASSERT_EQ(stored.size(), 1u) << "the trip stays stored";
    EXPECT_TRUE(backend.trips().empty());

    backend.recover();
    const Act later = run({"--progress"}, "relaunch");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    const auto trips = backend.trips();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].deviceTripId, stored[0].id);
    EXPECT_EQ(eventCodeList(trips[0]), stored[0].eventCodes) << "every stored event, in order";
    EXPECT_EQ(trips[0].extraData.size(), static_cast<std::size_t>(stored[0].rawRows));
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).duplicates, 0);
    EXPECT_TRUE(StoreReader(dataDirectory).trips().empty());
}

TEST_F(RoadFaults, KilledMidTripAndStartedAgainItLosesNoStoredRowAndSendsTheTrip) {
    std::vector<StoreReader::StoredTrip> beforeKill;
    {
        // Standard error on a pipe of one page that stops being read once the trip is under way:
        // the process is then held up within a few fixes, long before the trip can end.
        CorvaneProcess process({withEnvironment(driveArguments()), {}, true, folder / "killed.out"});
        ASSERT_TRUE(process.started());
        bool underWay = false;
        while (auto line = process.errorLine()) {
            if (line->rfind("corvane: ", 0) == 0 && line->find("trips: 1 started, 0 stopped") != std::string::npos) {
                underWay = true;
                break;
            }
        }
        ASSERT_TRUE(underWay) << "no progress line showed the trip under way";
        // Read while it still runs: rows may be added until the pipe holds it up, never removed.
        beforeKill = StoreReader(dataDirectory).trips();
        process.kill(SIGKILL);
        EXPECT_EQ(process.waitForExit(), -1);
    }
    ASSERT_EQ(beforeKill.size(), 1u);
    ASSERT_FALSE(beforeKill[0].eventCodes.empty());
    ASSERT_GT(beforeKill[0].rawRows, 0);

    // What was committed is still there, the trip not ended.
    const auto afterKill = StoreReader(dataDirectory).trips();
    ASSERT_EQ(afterKill.size(), 1u);
    const auto& running = afterKill[0];
    EXPECT_EQ(running.id, beforeKill[0].id);
    EXPECT_EQ(running.endTime, 0) << "killed before the trip ended";
    ASSERT_GE(running.eventCodes.size(), beforeKill[0].eventCodes.size());
    EXPECT_TRUE(std::equal(beforeKill[0].eventCodes.begin(), beforeKill[0].eventCodes.end(), running.eventCodes.begin()))
        << "the events stored before the kill are still there, in order";
    EXPECT_GE(running.rawRows, beforeKill[0].rawRows);
    EXPECT_TRUE(backend.trips().empty());

    const Act restart = run({"--progress"}, "restart");
    ASSERT_EQ(restart.status, 0) << tail(restart.errors);
    const auto trips = backend.trips();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].deviceTripId, running.id);
    // Every stored event in order, then the stop event the upload adds to a trip cut short.
    auto expected = running.eventCodes;
    expected.push_back(9004);
    EXPECT_EQ(eventCodeList(trips[0]), expected);
    EXPECT_EQ(trips[0].trip.value("incomplete_trip", false), true);
    EXPECT_EQ(trips[0].extraData.size(), static_cast<std::size_t>(running.rawRows));
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).duplicates, 0);
    EXPECT_TRUE(StoreReader(dataDirectory).trips().empty());
}

// A tag session killed early while the debug-info endpoint answered 500 leaves records stored,
// some refused and waiting for their next attempt, most never tried. The next run sends them all
// and ends once they are gone instead of giving up on them.
TEST_F(RoadFaults, DebugInfoRecordsLeftByAnOutageAreSentByTheNextRun) {
    sim::Fault outage = sim::Fault::error(500);
    outage.endpoint = sim::Endpoint::debugInfo;
    backend.failWith(outage);
    const auto commands = fill("config/templates/tag-user.jsonl", "tag-user.jsonl");
    {
        // Standard error on a pipe of one page that stops being read once an upload was refused:
        // the process is then held up within a few lines and killed there.
        CorvaneProcess process({withEnvironment({"--commands", commands.string(), "--tag", source("sim/tags/j6-tag.json").string()}),
                                {},
                                true,
                                folder / "killed.out"});
        ASSERT_TRUE(process.started());
        bool refused = false;
        while (auto line = process.errorLine()) {
            if (line->find("statusCode 500") != std::string::npos) {
                refused = true;
                break;
            }
        }
        ASSERT_TRUE(refused) << "no debug-info upload was refused";
        process.kill(SIGKILL);
        EXPECT_EQ(process.waitForExit(), -1);
    }
    EXPECT_TRUE(backend.debugInfos().empty());
    EXPECT_GT(backend.counts(sim::Endpoint::debugInfo).faulted, 0);
    int64_t left = 0;
    for (const auto& [status, count] : StoreReader(dataDirectory).debugInfoStatuses()) left += count;
    ASSERT_GT(left, 0) << "the session made records";

    backend.recover();
    const Act later = run({"--progress"}, "relaunch");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    EXPECT_TRUE(StoreReader(dataDirectory).debugInfoStatuses().empty()) << "the backlog drained";
    EXPECT_EQ(static_cast<int64_t>(backend.debugInfos().size()), left) << "each record once";
}

// When the debug-info endpoint answers 500 for a whole tag session, its records end that run
// refused, their next attempts measured on that run's clock, which a later process does not share.
// The next run sends each once all the same and ends with none left.
TEST_F(RoadFaults, DebugInfoRecordsRefusedThroughAWholeRunAreSentByTheNextRun) {
    sim::Fault outage = sim::Fault::error(500);
    outage.endpoint = sim::Endpoint::debugInfo;
    backend.failWith(outage);
    const Act connect = tagUserConnects(source("sim/tags/j6-tag.json"));
    EXPECT_TRUE(backend.debugInfos().empty());
    EXPECT_GT(backend.counts(sim::Endpoint::debugInfo).faulted, 0);
    const auto left = StoreReader(dataDirectory).debugInfoStatuses();
    ASSERT_GT(left.count("failed") ? left.at("failed") : 0, 0) << tail(connect.errors);
    int64_t stored = 0;
    for (const auto& [status, count] : left) stored += count;

    backend.recover();
    const Act later = run({"--progress"}, "relaunch");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    EXPECT_TRUE(StoreReader(dataDirectory).debugInfoStatuses().empty()) << "the backlog drained";
    EXPECT_EQ(static_cast<int64_t>(backend.debugInfos().size()), stored) << "each record once";
}

TEST_F(RoadFaults, ATagSendingBrokenFramesChangesNothingStoredAndTheSessionGoesOn) {
    const auto cleanScript = source("sim/tags/j6-tag.json");
    dataDirectory = folder / "clean";
    const Act clean = tagUserConnects(cleanScript);
    ASSERT_EQ(clean.status, 0) << tail(clean.errors);
    const auto cleanRecords = backend.records();

    // The same tag, sending a broken copy before some of its frames: the version report, a
    // parameter acknowledgement, and two log chunks.
    auto script = nlohmann::json::parse(std::ifstream(cleanScript));
    script["frameFaults"] = nlohmann::json::array({{{"frame", 3}, {"kind", "corrupt"}},
                                                   {{"frame", 6}, {"kind", "truncate"}},
                                                   {{"frame", 15}, {"kind", "truncate"}},
                                                   {{"frame", 16}, {"kind", "corrupt"}}});
    const auto faultyScript = folder / "broken-frames-tag.json";
    std::ofstream(faultyScript) << script.dump(2);
    dataDirectory = folder / "faulty";
    const Act faulty = tagUserConnects(faultyScript);
    ASSERT_EQ(faulty.status, 0) << tail(faulty.errors);
    EXPECT_EQ(faulty.count("J6_END_CONFIGURATION"), 1);
    EXPECT_EQ(faulty.count("J6_LOG_DATA_COMPLETE"), 1);

    // The same records as from the tag that sent nothing broken; a frame dropped and asked for
    // again may change the order in which the acknowledgements came.
    const auto all = backend.records();
    ASSERT_EQ(all.size(), 2 * cleanRecords.size());
    std::multiset<std::string> expected;
    std::multiset<std::string> received;
    for (std::size_t i = 0; i < cleanRecords.size(); ++i) {
        expected.insert(cleanRecords[i].document.value("data_packet", nlohmann::json()).dump());
        received.insert(all[cleanRecords.size() + i].document.value("data_packet", nlohmann::json()).dump());
    }
    EXPECT_EQ(received, expected);
    std::vector<sim::Backend::ReceivedRecord> faultyRecords(all.begin() + static_cast<std::ptrdiff_t>(cleanRecords.size()), all.end());
    expectRecordsAreTheTagsLog(faultyRecords, sim::TagScriptReader::readFile(cleanScript), "54:4A:12:34:56:78", "tag-user-2");
    expectEveryStoredRecordTakenOnce(all.size() - cleanRecords.size());
}

}  // namespace
}  // namespace app::testing
