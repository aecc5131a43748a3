// The whole road under faults: a back end that fails for a while, a process killed mid-trip, a
// tag that sends broken frames. Nothing stored is lost and nothing arrives twice.
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/tests/RoadExpectations.h"
#include "app/entry/tests/RoadFixture.h"
#include "app/entry/tests/StoreReader.h"
#include "platform/testing/DeepJson.h"
#include "sim/tag/TagScriptReader.h"

namespace app::testing {
namespace {

class RoadFaults : public RoadFixture {
protected:
    // Every table of the application's store refuses to delete a row from now on, as a store on
    // a failing disk does.
    void refuseEveryDelete() {
        const auto file = dataDirectory / "Library" / "Application Support" / "default.sqlite";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> held(db, &sqlite3_close);
        std::vector<std::string> tables;
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        ASSERT_FALSE(tables.empty());
        for (const auto& table : tables) {
            const std::string sql = "CREATE TRIGGER \"refuse_delete_" + table + "\" BEFORE DELETE ON \"" + table +
                                    "\" BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        }
    }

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

TEST_F(RoadFaults, AStoreThatRefusesEveryDeleteSendsEachStoredTripOnceAndTheRunEnds) {
    // A trip left from a run whose collector was down, then a drive on a store that can no
    // longer delete: the old trip and the new one are both accepted and both stay stored.
    backend.failWith(sim::Fault::refuse());
    const Act first = phoneUserDrives();
    ASSERT_EQ(first.status, 0) << tail(first.errors);
    const auto left = StoreReader(dataDirectory).trips();
    ASSERT_EQ(left.size(), 1u);
    refuseEveryDelete();
    backend.recover();

    std::string errors;
    int status = -1;
    {
        CorvaneProcess process({withEnvironment(driveArguments()), {}, true, folder / "second.out"});
        ASSERT_TRUE(process.started());
        // Read as it comes: a run that sends the same trips again and again is stopped.
        while (auto line = process.errorLine()) {
            errors += *line + "\n";
            if (backend.counts(sim::Endpoint::trips).received > 6) {
                process.kill(SIGKILL);
                break;
            }
        }
        status = process.waitForExit();
    }
    EXPECT_EQ(status, 0) << tail(errors);
    const auto stored = StoreReader(dataDirectory).trips();
    ASSERT_EQ(stored.size(), 2u) << "the rows stay; nothing else was lost";
    std::vector<std::string> sent;
    for (const auto& trip : backend.trips()) sent.push_back(trip.deviceTripId);
    std::sort(sent.begin(), sent.end());
    std::vector<std::string> expected{stored[0].id, stored[1].id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected) << "each stored trip once";
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).received, 2);
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).duplicates, 0);
    for (const auto& trip : stored)
        EXPECT_NE(errors.find(trip.id + " was accepted by the collector but could not be removed"), std::string::npos)
            << "the failed removal is on standard error, with the trip's id";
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

// A web-UI line 150,000 levels deep whose closing brackets hide in texts: a count of the raw
// brackets never sees it deep, and taking its arguments in would run the stack out.
TEST_F(RoadFaults, AWebUILineNestedTooDeeplyIsRefusedAndTheRunGoesOn) {
    const auto commands = folder / "deep.jsonl";
    {
        std::ofstream out(commands, std::ios::binary | std::ios::trunc);
        out << R"({"callbackId": "d1", "service": "WebIntent", "action": "sendBroadcast", "arguments": [)"
            << platform::testing::deepJsonHidingBrackets(150000) << "]}\n";
        out << R"({"callbackId": "l1", "service": "WebIntent", "action": "onNewIntent", "arguments": []})" << "\n";
    }
    const Act act = run({"--commands", commands.string()}, "deep");
    EXPECT_EQ(act.status, 0) << tail(act.errors);
    std::size_t refusals = 0;
    for (std::size_t at = act.errors.find("Refused a web UI line"); at != std::string::npos;
         at = act.errors.find("Refused a web UI line", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1u) << tail(act.errors);
    EXPECT_NE(act.errors.find("Refused a web UI line: nested too deeply\n"), std::string::npos) << tail(act.errors);
    const bool listened = std::any_of(act.output.begin(), act.output.end(), [](const nlohmann::json& line) {
        return line.value("callbackId", "") == "l1";
    });
    EXPECT_TRUE(listened) << "the next command is answered";
}

}  // namespace
}  // namespace app::testing
