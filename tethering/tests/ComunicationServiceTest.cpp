// The collector uploader of stored tag log rows, against a real HTTP server on loopback.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/Reachability.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "tethering/api/ComunicationService.h"
#include "tethering/api/Intents.h"
#include "tethering/detection/MonitoredDevice.h"
#include "tethering/model/DeviceDetectionData.h"
#include "tethering/model/J6Data.h"
#include "tethering/model/SendStatus.h"
#include "tethering/service/TetheringService.h"
#include "tethering/tests/NotificationRecorder.h"
#include "platform/foundation/UserDefaults.h"
#include "tools/database/Database.h"
#include "tools/defaults/AcceptedMarks.h"
#include "tools/transmission/HttpClient.h"

namespace tethering {
namespace {

using sim::ScriptedResponse;
using testing::NotificationRecorder;
using namespace std::chrono_literals;

// Runs the uploader on a main loop whose time the tests move by hand, while the requests go over
// real HTTP to a loopback server. The usual course is to store a row, queue it, advance five
// seconds so that the flush timer fires, and then wait for the expected numbers of requests and
// posts.
class Uploader : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
    sim::LoopbackServer server;
    platform::RunLoop& loop = platform::RunLoop::main();
    NotificationRecorder recorder{{Intents::ACTION_DEVICE_DATA_TX, Intents::ACTION_DEVICE_DATA_TX_FAILED}};

    // The collector must be set before the uploader's first use, because starting it goes through
    // the stored rows and checks the collector URL.
    void SetUp() override {
        tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
        TetheringService::sharedInstance().collector = server.url("/collector");
    }
    // Work left on the global queue must end before the server and the recorder, which are members
    // of the fixture, are destroyed.
    void TearDown() override { platform::DispatchQueue::global().drain(); }

    // Only stores the row, flagged LOCAL. A row stored before the uploader starts is queued by
    // that start; one stored later must be handed over with sendJ6.
    static std::string storeRow(const std::string& raw, const std::string& uid = "54:4A:12:34:56:78") {
        J6Data row;
        row.initialisation("user-1", uid, 1700000000123.0, "47", raw, static_cast<int64_t>(SendStatus::LOCAL),
                           1700000001123.0, std::string("10 55 01 "));
        EXPECT_TRUE(row.saveInDatabase());
        return row.id();
    }
    // Reads the row afresh from the store, so an empty result means that it was deleted.
    static std::optional<J6Data> stored(const std::string& id) { return J6Data::find<J6Data>(id); }

    // Waits for the batch's requests and the posts they cause, bounded in real time.
    void waitFor(std::size_t requests, std::size_t posts) {
        // The counts are lower bounds: surplus requests pass here, so a test that forbids them
        // compares the exact number afterwards.
        ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() >= requests && recorder.posts.size() >= posts; }, 10s))
            << server.requestCount() << " requests, " << recorder.posts.size() << " posts";
        // The counts can be reached while the worker is still finishing its batch. Draining lets
        // it end, and the loop then runs what it handed to the main thread.
        platform::DispatchQueue::global().drain();
        loop.runPending();
    }
};

TEST_F(Uploader, NothingStoredArmsNoTimerAndSendsNothing) {
    auto uploader = ComunicationService::sharedInstance();
    uploader->deviceNetworkMonitoring();
    loop.runPending();
    EXPECT_TRUE(console.contains("Reachability change"));
    // Twice the flush delay, so a timer armed without need would have fired.
    loop.advance(10.0);
    EXPECT_FALSE(uploader->timer());
    EXPECT_EQ(server.requestCount(), 0u);
}

// Rows are queued at 0, 2 and 4 seconds and the loop then stands at 6. Advancing 2.9 reaches 8.9,
// still short of the flush at 9.0. A delay counted from the first row would have flushed at 5.0,
// and one timer per row would have made three batches.
TEST_F(Uploader, RowsQueuedWithinFiveSecondsLeaveAsOneBatchFiveSecondsAfterTheLast) {
    auto uploader = ComunicationService::sharedInstance();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(storeRow(R"({"dataPacket":"Ping","id":36,"n":)" + std::to_string(i) + "}"));
        uploader->sendJ6(ids.back());
        loop.advance(2.0);
    }
    loop.advance(2.9);  // 4.9 s after the third
    EXPECT_EQ(uploader->serverData().size(), 3u);
    // A batch sent too early would be running on the global queue; draining it first makes the
    // zero count mean something.
    platform::DispatchQueue::global().drain();
    EXPECT_EQ(server.requestCount(), 0u);
    loop.advance(0.1);
    waitFor(3, 3);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& r = requests[i];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/collector");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("Accept"), "application/json");
        const auto body = nlohmann::json::parse(r.body);
        EXPECT_EQ(body["metadata"]["seq"], ids[i]) << "queue order";
        EXPECT_EQ(body["metadata"]["UID"], "54:4A:12:34:56:78");
        EXPECT_EQ(body["metadata"]["fetch_user_id"], "user-1");
        EXPECT_EQ(body["metadata"]["version"], "47");
        // The time is stored as a double and sent as text, decimal part included.
        EXPECT_EQ(body["metadata"]["fetch_timestamp"], "1700000000123.0");
        EXPECT_EQ(body["data_packet"]["n"], static_cast<int>(i));
        EXPECT_EQ(body["raw_frame"], "10 55 01 ");
    }
    for (const auto& id : ids) EXPECT_FALSE(stored(id)) << "delivered rows are deleted";
    ASSERT_EQ(recorder.names(), std::vector<std::string>(3, Intents::ACTION_DEVICE_DATA_TX));
    EXPECT_EQ(recorder.posts[0].userInfo, (nlohmann::json{{"uuid", "54:4A:12:34:56:78"}, {"id", ids[0]}}));
    EXPECT_TRUE(uploader->J6_TransmitIndex().empty());
}

// The uploader's first use queues every stored row; the row handed over by that same call must
// not be queued a second time.
TEST_F(Uploader, ARowHandedOverAsTheUploaderStartsIsSentOnce) {
    const auto id = storeRow(R"({"dataPacket":"Ping","id":36})");
    TetheringService::sharedInstance().sendLogData(id);
    auto uploader = ComunicationService::sharedInstance();
    EXPECT_EQ(uploader->serverData().size(), 1u);
    uploader->sendJ6(id);
    EXPECT_EQ(uploader->serverData().size(), 1u) << "a queued row is not queued again";
    loop.advance(5.0);
    waitFor(1, 1);
    // The wait would also accept two requests, so the exact count is what shows a second copy.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(stored(id));
}

// A delivered row whose removal the store refused was queued again by the next row's success, one
// batch every five seconds without end once two rows were stored.
TEST_F(Uploader, RowsDeliveredOnAStoreThatCannotRemoveThemAreSentOnceAndRemovedByALaterProcess) {
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(storeRow(R"({"n":)" + std::to_string(i) + "}"));
    // The trigger aborts deletes on the row table while inserts and updates still work, so a row
    // can be delivered but not removed.
    auto refuseDeletes = [](bool refuse) {
        tools::Database::current().execute(refuse ? "CREATE TRIGGER refuse_delete BEFORE DELETE ON tethering_j6_data "
                                                    "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"
                                                  : "DROP TRIGGER refuse_delete");
    };
    refuseDeletes(true);
    auto uploader = ComunicationService::sharedInstance();
    loop.advance(5.0);
    // The delivery is posted for each of the three rows although none of them could be removed.
    waitFor(3, 3);
    // Four more flush periods give a row that was wrongly queued again the time to reach the
    // server.
    for (int flush = 0; flush < 4; ++flush) {
        loop.advance(5.0);
        platform::DispatchQueue::global().drain();
        loop.runPending();
    }
    EXPECT_EQ(server.requestCount(), 3u) << "each delivered row once";
    for (const auto& id : ids) EXPECT_TRUE(stored(id)) << "the store kept the row";
    // The accepted marks are what remembers the delivery while the rows are still in the store.
    EXPECT_EQ(ComunicationService::acceptedJ6Data().all().size(), 3u);
    EXPECT_TRUE(console.contains("J6 Data " + ids[0] + " was accepted by the collector but could not be removed from the store"));

    // A later process, on a store that removes again: the rows go, none is sent again.
    refuseDeletes(false);
    // Both the uploader and the defaults are dropped, so that the new uploader can know of the
    // delivery only through marks that reached the defaults file.
    ComunicationService::resetForTests();
    platform::UserDefaults::resetStandardForTests();  // read back from its file
    uploader = ComunicationService::sharedInstance();
    loop.advance(5.0);
    platform::DispatchQueue::global().drain();
    loop.runPending();
    // The server's count was not cleared, so three still means the first three requests: the
    // restarted uploader removed the marked rows instead of sending them.
    EXPECT_EQ(server.requestCount(), 3u);
    for (const auto& id : ids) EXPECT_FALSE(stored(id));
    EXPECT_TRUE(ComunicationService::acceptedJ6Data().all().empty());
}

// A final answer below 200 is not something a server sends; the range ends are tested above it.
TEST_F(Uploader, OnlyTwoHundredToTwoNinetyNineIsDelivered) {
    struct Case {
        int status;
        bool delivered;
    };
    const Case cases[] = {{200, true}, {204, true}, {299, true}, {300, false}, {404, false}, {500, false}};
    auto uploader = ComunicationService::sharedInstance();
    // Without retries a failing status gives exactly one request and one post, the same numbers as
    // a delivered one, so one wait serves both kinds of case.
    uploader->retryCountIfFailed = 0;
    for (const auto& c : cases) {
        // waitFor compares totals, so the posts and requests of the case before would satisfy it
        // at once.
        recorder.posts.clear();
        server.clearRequests();
        server.setDefault(ScriptedResponse::with(c.status, std::string("why ") + std::to_string(c.status)));
        const auto id = storeRow(R"({"a":1})");
        uploader->sendJ6(id);
        loop.advance(5.0);
        waitFor(1, 1);
        ASSERT_EQ(recorder.posts.size(), 1u) << c.status;
        if (c.delivered) {
            EXPECT_EQ(recorder.posts[0].name, Intents::ACTION_DEVICE_DATA_TX) << c.status;
            EXPECT_FALSE(stored(id)) << c.status;
        } else {
            EXPECT_EQ(recorder.posts[0].name, Intents::ACTION_DEVICE_DATA_TX_FAILED) << c.status;
            // The reason passed on is the body of the server's answer.
            EXPECT_EQ(recorder.posts[0].userInfo["reason"], "why " + std::to_string(c.status));
            ASSERT_TRUE(stored(id)) << c.status;
            EXPECT_EQ(stored(id)->flag, static_cast<int64_t>(SendStatus::FAILED)) << c.status;
            DeviceRecord::remove(id, J6Data::recordClass());  // out of the next case's way
        }
    }
}

TEST_F(Uploader, AFailingAnswerIsTriedElevenTimesThenTheRowWaitsForTheNetwork) {
    server.setDefault(ScriptedResponse::with(500, std::string("busy")));
    auto uploader = ComunicationService::sharedInstance();
    const auto id = storeRow(R"({"a":1})");
    uploader->sendJ6(id);
    loop.advance(5.0);
    // One first attempt and ten retries, each with its own failure post. The retries are numbered
    // from 0, so the last one logs 9.
    waitFor(11, 11);
    EXPECT_EQ(server.requestCount(), 11u);
    EXPECT_EQ(recorder.names(), std::vector<std::string>(11, Intents::ACTION_DEVICE_DATA_TX_FAILED));
    for (const auto& post : recorder.posts) EXPECT_EQ(post.userInfo["reason"], "busy");
    EXPECT_EQ(stored(id)->flag, static_cast<int64_t>(SendStatus::FAILED));
    EXPECT_TRUE(console.contains("Trying to send if failed to server:9"));

    // The network coming back offers the failed row again.
    server.setDefault(ScriptedResponse::with(200));
    server.clearRequests();
    recorder.posts.clear();
    // Monitoring starts only after the server has been set to answer 200; the row offered again
    // would otherwise run through its failures once more.
    uploader->deviceNetworkMonitoring();
    // The loss of the network is a change too and reaches the uploader like the return, but only
    // the return may queue the failed row.
    platform::Reachability::setConnection(platform::Reachability::Connection::none);
    loop.runPending();
    EXPECT_TRUE(uploader->serverData().empty()) << "an unreachable route queues nothing";
    platform::Reachability::setConnection(platform::Reachability::Connection::wifi);
    loop.runPending();
    EXPECT_EQ(uploader->serverData().size(), 1u);
    loop.advance(5.0);
    waitFor(1, 1);
    EXPECT_FALSE(stored(id));
}

TEST_F(Uploader, ARowStaysInFlightUntilItsLastAttemptHasEnded) {
    // The first attempt is refused; the server holds its answer to the retry until the test has
    // brought the network back, so the change always falls inside the retry.
    tools::HttpClient::setDefaultTimeouts(10.0, 60.0);
    // Shared by the server's handler and the test, hence the mutex. The handler keeps its own
    // shared_ptr because the server, a fixture member, outlives the test body.
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int calls = 0;
        int accepted = 0;
        void release() {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
    };
    auto held = std::make_shared<Held>();
    // A failed ASSERT returns from the test early; this still frees the held handler, which would
    // otherwise wait out its 60 seconds.
    struct ReleaseOnExit {
        std::shared_ptr<Held> held;
        ~ReleaseOnExit() { held->release(); }
    } releaseOnExit{held};
    server.on("/collector", [held](const sim::ReceivedRequest&) {
        std::unique_lock lock(held->mutex);
        const int call = ++held->calls;
        if (call == 1) return ScriptedResponse::with(500, std::string("busy"));
        if (call == 2) held->changed.wait_for(lock, 60s, [&] { return held->released; });
        // Counts only the attempts answered with 200, so a second copy of the row would bring it
        // to 2.
        ++held->accepted;
        return ScriptedResponse::with(200);
    });
    const auto calls = [held] {
        std::lock_guard lock(held->mutex);
        return held->calls;
    };

    const auto id = storeRow(R"({"a":1})");
    auto uploader = ComunicationService::sharedInstance();  // queues the row
    uploader->deviceNetworkMonitoring();
    loop.runPending();
    loop.advance(5.0);
    // Two calls and one post mean that the first attempt has failed and been reported while the
    // retry is still waiting for its answer.
    ASSERT_TRUE(loop.runUntil([&] { return calls() == 2 && recorder.posts.size() == 1; }, 10s)) << "the retry is held";
    // The store already says FAILED during the retry, the flag of a row that a returning network
    // offers again. Only the index of rows in flight keeps it from being queued twice.
    EXPECT_EQ(stored(id)->flag, static_cast<int64_t>(SendStatus::FAILED));

    platform::Reachability::setConnection(platform::Reachability::Connection::none);
    loop.runPending();
    platform::Reachability::setConnection(platform::Reachability::Connection::wifi);
    loop.runPending();
    EXPECT_TRUE(console.contains(id + " is already in queue."));
    // The timer for this batch has already fired, so an entry here could only be a new copy.
    EXPECT_TRUE(uploader->serverData().empty()) << "the row in flight is not queued again";

    held->release();
    // The second post comes from the retry, once its answer is let go.
    ASSERT_TRUE(loop.runUntil([&] { return recorder.posts.size() == 2; }, 10s));
    platform::DispatchQueue::global().drain();
    loop.runPending();
    loop.advance(5.0);  // a second copy, had one been queued, would leave now
    platform::DispatchQueue::global().drain();
    loop.runPending();
    EXPECT_EQ(calls(), 2);
    EXPECT_EQ(held->accepted, 1) << "the collector took the row once";
    EXPECT_FALSE(stored(id));
    EXPECT_TRUE(uploader->J6_TransmitIndex().empty()) << "out of flight after its last attempt";
}

TEST_F(Uploader, A503CountsTwiceAndARetryThatSucceedsEndsTheRetries) {
    server.enqueue(ScriptedResponse::with(503, std::string("down")));
    for (int i = 0; i < 3; ++i) server.enqueue(ScriptedResponse::with(500, std::string("err")));
    server.setDefault(ScriptedResponse::with(200));
    auto uploader = ComunicationService::sharedInstance();
    const auto id = storeRow(R"({"a":1})");
    uploader->sendJ6(id);
    loop.advance(5.0);
    // Five requests are answered 503, 500, 500, 500 and 200. The 503 posts twice, first with the
    // status before the body and then with the body alone, so there are 2 + 3 + 1 = 6 posts.
    waitFor(5, 6);

    EXPECT_EQ(server.requestCount(), 5u) << "first attempt and four retries";
    ASSERT_EQ(recorder.posts.size(), 6u);
    EXPECT_EQ(recorder.posts[0].userInfo["reason"], "503_down");
    EXPECT_EQ(recorder.posts[1].userInfo["reason"], "down");
    EXPECT_EQ(recorder.posts[2].userInfo["reason"], "err");
    EXPECT_EQ(recorder.posts[5].name, Intents::ACTION_DEVICE_DATA_TX);
    // The fourth retry is the one that succeeds, and counted from 0 it is number 3.
    EXPECT_TRUE(console.contains("Sent to server on after :3 times"));
    EXPECT_FALSE(stored(id));
}

TEST_F(Uploader, NoAnswerAtAllMarksTheRowFailedWithoutANotification) {
    // Nothing listens on this port, so the connection fails and there is no status or body to
    // report.
    TetheringService::sharedInstance().collector = "http://127.0.0.1:" + std::to_string(sim::LoopbackServer::closedPort()) + "/c";
    auto uploader = ComunicationService::sharedInstance();
    const auto id = storeRow(R"({"a":1})");
    uploader->sendJ6(id);
    loop.advance(5.0);
    // Neither the server nor the recorder sees these attempts, so the line of the last retry is
    // the only sign that they are over.
    ASSERT_TRUE(loop.runUntil([&] { return console.contains("Trying to send if failed to server:9"); }, 20s));
    platform::DispatchQueue::global().drain();
    loop.runPending();
    EXPECT_TRUE(recorder.posts.empty());
    EXPECT_TRUE(console.contains("error on operation"));
    EXPECT_EQ(stored(id)->flag, static_cast<int64_t>(SendStatus::FAILED));
    EXPECT_TRUE(uploader->J6_TransmitIndex().empty());
}

// From a stop on no row is sent: the batch's rows stay stored as they were, for a later run.
TEST_F(Uploader, FromAStopOnNoRowIsSentAndEachStaysAsItWas) {
    auto uploader = ComunicationService::sharedInstance();
    const auto id = storeRow(R"({"a":1})");
    uploader->sendJ6(id);
    // The stop falls between queueing and flushing: the row is already in the batch when the timer
    // fires.
    tools::HttpClient::stopStartingTransfers();
    loop.advance(5.0);
    platform::DispatchQueue::global().drain();
    loop.runPending();
    EXPECT_EQ(server.requestCount(), 0u);
    ASSERT_TRUE(stored(id));
    // Still LOCAL, not FAILED: a stop does not count as a failed attempt.
    EXPECT_EQ(stored(id)->flag, static_cast<int64_t>(SendStatus::LOCAL));
}

// A send the stop came just before, between the batch's look at the gate and the transfer: it
// answers "not started", and the row stays as it was, with no failure and no retry.
TEST_F(Uploader, ARowWhoseSendAStopKeptFromBeginningStaysAsItWas) {
    auto uploader = ComunicationService::sharedInstance();
    const auto id = storeRow(R"({"a":1})");
    uploader->sendJ6(id);
    const auto queued = uploader->serverData();
    ASSERT_EQ(queued.size(), 1u);
    tools::HttpClient::stopStartingTransfers();
    // Calls the send directly with the queued entry, past the batch's own look at the gate, so
    // that the transfer itself has to refuse.
    EXPECT_FALSE(uploader->callServerWithSync(queued[0]));
    platform::DispatchQueue::global().drain();
    loop.runPending();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(recorder.posts.empty());
    // This line is what an attempt without an answer logs, so its absence shows that the refused
    // start was not handled as a network error.
    EXPECT_FALSE(console.contains("error on operation"));
    ASSERT_TRUE(stored(id));
    EXPECT_EQ(stored(id)->flag, static_cast<int64_t>(SendStatus::LOCAL));
}

// Unusable packet text keeps its row in the transmit index, so later triggers pass over it as
// already queued. A refused collector says nothing about the row, which therefore stays out of the
// index.
TEST_F(Uploader, RowsThatCannotBeSentAreHeldBack) {
    struct Case {
        const char* what;
        std::string collector;
        std::string raw;
        bool keptInIndex;
        const char* line;
    };
    const Case cases[] = {
        {"packet text that is not JSON", "", "not json", true, "About to return"},
        {"packet text that is JSON but no object", "", "[1,2]", true, "About to return"},
        {"a collector that is not https", "http://collector.example.com/j6", R"({"a":1})", false,
         "J6 collector URL refused: "},
    };
    for (const auto& c : cases) {
        // A fresh uploader goes through the stored rows again and starts without the index entries
        // of the case before. The collector has to be replaced ahead of that start.
        ComunicationService::resetForTests();
        if (!c.collector.empty()) TetheringService::sharedInstance().collector = c.collector;
        const auto id = storeRow(c.raw);
        auto uploader = ComunicationService::sharedInstance();  // queues what waits
        EXPECT_TRUE(console.contains(c.line)) << c.what;
        EXPECT_EQ(uploader->J6_TransmitIndex().count(id), c.keptInIndex ? 1u : 0u) << c.what;
        EXPECT_TRUE(uploader->serverData().empty()) << c.what;
        if (c.keptInIndex) {
            uploader->queueUnsentJ6Data();
            EXPECT_TRUE(console.contains(id + " is already in queue.")) << c.what;
        }
        loop.advance(5.0);
        EXPECT_EQ(server.requestCount(), 0u) << c.what;
        DeviceRecord::remove(id, J6Data::recordClass());
        // Put back for the next case, which sets a collector only when it names one.
        TetheringService::sharedInstance().collector = server.url("/collector");
    }
}

TEST_F(Uploader, TheFlushTimerIsArmedOnTheMainLoopWhenAWorkerQueues) {
    auto uploader = ComunicationService::sharedInstance();
    const auto id = storeRow(R"({"a":1})");
    platform::DispatchQueue worker("test.worker");
    worker.async([uploader, id] { uploader->sendJ6(id); });
    // After the drain sendJ6 has returned on the worker, but the timer is armed by work it passed
    // to the main loop, which runs only with runPending. Without that step there would be no timer
    // to look at.
    worker.drain();
    loop.runPending();
    ASSERT_TRUE(uploader->timer());
    EXPECT_TRUE(uploader->timer()->isValid());
    loop.advance(5.0);
    waitFor(1, 1);
    EXPECT_FALSE(stored(id));
}

// A stored sighting is logged when the uploader starts and again at each later trigger, but it is
// neither sent nor removed: its record is still found and the server sees no request.
TEST_F(Uploader, StoredSightingsAreOnlyListed) {
    DeviceDetectionData sighting;
    ASSERT_TRUE(sighting.saveInDatabase());
    auto uploader = ComunicationService::sharedInstance();
    EXPECT_TRUE(console.contains("DEVICE DATA ID " + sighting.id()));
    EXPECT_TRUE(console.contains("[COM] Device Data " + sighting.id() + " queued for delivery..."));
    console.clear();
    uploader->queueUnsentDeviceData();
    EXPECT_TRUE(console.contains("DEVICE DATA ID " + sighting.id())) << "listed again at every trigger";
    EXPECT_TRUE(DeviceRecord::find<DeviceDetectionData>(sighting.id()));
    loop.advance(10.0);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Uploader, ATagThatGoesAwayHasItsSightingListed) {
    MonitoredDevice device("54:4A:12:34:56:78");
    device.onDiscovered(std::string("user-1"), nullptr);
    // The disappearance alone must cause the listing; this test never calls the uploader itself.
    device.onDisappeared();
    ASSERT_TRUE(device.deviceDetectionData);
    EXPECT_TRUE(console.contains("DEVICE DATA ID " + device.deviceDetectionData->id()));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Uploader, TheFacadeForwardsMonitoringAndSingleRows) {
    auto& facade = TetheringService::sharedInstance();
    facade.deviceNetworkMonitoring();
    // The uploader exists from here on, so the row stored next misses its start and can only be
    // queued by sendLogData.
    EXPECT_TRUE(ComunicationService::sharedInstance()->reachability);
    const auto id = storeRow(R"({"a":1})");
    facade.sendLogData(id);
    EXPECT_EQ(ComunicationService::sharedInstance()->serverData().size(), 1u);
}

}  // namespace
}  // namespace tethering
