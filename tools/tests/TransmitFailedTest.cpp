#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "tools/database/Database.h"
#include "tools/debuginfo/AcceptedDebugInfos.h"
#include "tools/debuginfo/DebugInfo.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/extensions/NumberText.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/tests/BusyTransfers.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/TransmitFailed.h"
#include "tools/transmission/Transmittable.h"
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using tools::RealmDatabaseManager;
using tools::RealmDebugInfo;
using tools::TransmitFailed;

namespace {

class TransmitFailedTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    sim::LoopbackServer server;
    platform::RunLoop& loop = platform::RunLoop::main();
    platform::Console::Capture console;

    void TearDown() override {
        TransmitFailed::resetForTests();
        TransmitFailed::setDebugInfoQueueMaker(nullptr);
        TransmitFailed::setEncryptedEntityQueueMaker(nullptr);
    }
    // A real record, stored as failed with this bookkeeping; answers its id.
    static int64_t storeFailed(int64_t attempts, const std::string& nextAttempt) {
        tools::DebugInfo record(std::string("user"), std::string("UID"), int64_t{1}, std::string("name"), std::string("e"),
                                tools::DebugInfo::Content{});
        record.write();
        RealmDatabaseManager store;
        auto row = *store.getDebugInfo(record.thisId());
        row.status = "failed";
        row.attempts = attempts;
        row.nextAttempt = nextAttempt;
        store.update(&row);
        return row.id;
    }
    static std::optional<RealmDebugInfo> row(int64_t id) {
        RealmDatabaseManager store;
        return store.getDebugInfo(std::optional<int64_t>(id));
    }
};

TEST_F(TransmitFailedTest, StopsItselfAfterPassesThatFindNothing) {
    platform::UserDefaults::standard().setString("debugInfoUrl", server.url("/debug"));
    auto& loop5 = TransmitFailed::sharedInstance();
    ASSERT_TRUE(loop5.hasDebugInfoController());
    loop5.start();
    loop.advance(5.0);
    EXPECT_FALSE(loop5.isExistFailedDebugInfos());
    EXPECT_FALSE(loop5.isExistFailedEncryptedEntities()) << "no encrypted endpoint";
    EXPECT_TRUE(loop5.isTimerStarted()) << "the stop check of pass 1 ran before the encrypted flag dropped";
    loop.advance(5.0);
    EXPECT_FALSE(loop5.isTimerStarted());
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(TransmitFailedTest, ResendsDueRecordsAndWaitsForTheOthers) {
    platform::UserDefaults::standard().setString("debugInfoUrl", server.url("/debug"));
    const double now = 1700000000000.0;
    storeFailed(1, tools::NumberText::format(now - 1000));
    storeFailed(2, tools::NumberText::format(now + 60000));  // due in a minute
    storeFailed(3, tools::NumberText::format(now - 1000));
    server.setDefault(sim::ScriptedResponse::with(201, "{}"));

    auto& resend = TransmitFailed::sharedInstance();
    resend.startForDebugInfo();
    resend.startForDebugInfo();
    EXPECT_EQ(loop.timerCount(), 1u) << "a running loop is not started twice";
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 2; }, 5s));
    EXPECT_TRUE(console.contains("------> DebugInfo 3 failed transmissions detected "));
    EXPECT_TRUE(console.contains("TransmitFailed transmission result 0 with message DebugInfo id 1 is not ready"));
    // The round ends with its last answer: a tick before it would find the round still under way.
    ASSERT_TRUE(loop.runUntil([&] { return console.contains("TransmitFailed transmission result 201 with message 2sent"); }, 5s));

    env.clock().advance(60.0);
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 3; }, 5s));
    ASSERT_TRUE(loop.runUntil([&] { return !RealmDatabaseManager::getAllFailedTransmittedDebugInfos().has_value(); }, 5s));
    loop.advance(5.0);
    loop.advance(5.0);
    EXPECT_FALSE(resend.isTimerStarted()) << "every record was sent, so the loop ends";
}

// Another program held the store when the loop was made: its debug-info queue is made again at
// the next round instead of being left out for the rest of the run. A missing address is not
// tried again (below).
TEST_F(TransmitFailedTest, AQueueWhoseStoreWasHeldIsMadeAgainAtTheNextRound) {
    platform::UserDefaults::standard().setString("debugInfoUrl", server.url("/debug"));
    tools::Database::setBusyTimeoutForTests(20);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(tools::Database::defaultPath().c_str(), &holder), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closed(holder, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto& resend = TransmitFailed::sharedInstance();
    EXPECT_FALSE(resend.hasDebugInfoController()) << "the store could not be reached";
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    closed.reset();

    storeFailed(1, "0");
    server.setDefault(sim::ScriptedResponse::with(201, "{}"));
    resend.startForDebugInfo();
    loop.advance(5.0);
    EXPECT_TRUE(resend.hasDebugInfoController());
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }, 5s)) << "the failed record is sent";
}

TEST_F(TransmitFailedTest, WithoutSettingNoDebugInfoIsSentAndAnAbsentEndpointStartsNothing) {
    auto& resend = TransmitFailed::sharedInstance();
    EXPECT_TRUE(console.contains("-----> Error Tools global ENVIRONMENT variable must be set."));
    EXPECT_TRUE(console.contains("-----> Tools ENVIRONMENT is nil."));
    EXPECT_TRUE(console.contains("Failed to initialize with error DebugInfoTransmitter(reason: \"url cannot be nil.\")."));
    EXPECT_FALSE(resend.hasDebugInfoController());

    resend.stop();  // before any start: only the flag
    EXPECT_FALSE(resend.isTimerStarted());
    resend.startForEncryptedEntity(server.url("/devicelog"), std::nullopt);
    EXPECT_TRUE(console.contains("appToken cannot be nil."));
    resend.startForEncryptedEntity(std::nullopt, std::string("token"));
    EXPECT_TRUE(console.contains("url cannot be nil."));
    EXPECT_FALSE(resend.isTimerStarted());

    // A valid endpoint starts the loop with the queue Tools brings along.
    storeFailed(0, "0");
    resend.startForEncryptedEntity(server.url("/devicelog"), std::string("token"));
    EXPECT_TRUE(console.contains("------> Calling start timer...."));
    EXPECT_FALSE(console.contains("Failed to start re-transmiting failed transmissions"));
    ASSERT_TRUE(resend.isTimerStarted());
    loop.advance(5.0);
    EXPECT_TRUE(console.contains("------> DebugInfo 1 failed transmissions detected "));
    EXPECT_TRUE(console.contains("------> DebugInfo re-send attempt for id 0 attempt 0 and nextAttempt 0"));
    EXPECT_EQ(server.requestCount(), 0u) << "listed, never sent: no debug-info endpoint, no failed encrypted record";
    EXPECT_TRUE(resend.isTimerStarted());
    // Without an address the queue is not made again at each round.
    std::size_t refusals = 0;
    for (const auto& line : console.lines())
        refusals += line.find("Failed to initialize with error DebugInfoTransmitter") != std::string::npos;
    EXPECT_EQ(refusals, 1u);
}

// The encrypted half of the loop used to exist only where a test installed it.
TEST_F(TransmitFailedTest, ResendsFailedRecordsOfBothKindsWhenStartedAsTheApplicationStartsIt) {
    platform::UserDefaults::standard().setString("debugInfoUrl", server.url("/debug"));
    const int64_t debugInfo = storeFailed(1, "1699999999000.0");
    auto entity = std::make_shared<tools::EncryptedEntity>(0, 0, std::string("user-1"), std::string("1700000000.0"),
                                                           std::string("failed"), std::string("ZW5jcnlwdGVk"),
                                                           std::string("d3JhcHBlZA=="));
    entity->setThisAttempts(1);
    entity->setThisNextAttempt("1699999999000.0");
    entity->update();
    server.setDefault(sim::ScriptedResponse::with(201, "{}"));

    TransmitFailed::sharedInstance().startForEncryptedEntity(server.url("/devicelog"), std::string("token-1"));
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 2; }, 5s));
    std::set<std::string> paths;
    for (const auto& request : server.requests()) paths.insert(request.path);
    EXPECT_EQ(paths, (std::set<std::string>{"/debug", "/devicelog"}));
    RealmDatabaseManager store;
    ASSERT_TRUE(loop.runUntil([&] { return store.getEncryptedEntity(0)->status == "sent"; }, 5s));
    ASSERT_TRUE(loop.runUntil([&] { return !row(debugInfo).has_value(); }, 5s));
}

// start() used to schedule a timer of its own at every call, and the loop's owner left its timer
// behind when it went: the next firing called into a freed object.
TEST_F(TransmitFailedTest, OneTimerAtMostAndNoneLeftWhenTheLoopGoes) {
    auto& resend = TransmitFailed::sharedInstance();
    resend.start();
    resend.start();
    EXPECT_EQ(loop.timerCount(), 1u);
    resend.stop();
    EXPECT_EQ(loop.timerCount(), 0u) << "stop stops whatever start made";
    EXPECT_FALSE(resend.isTimerStarted());

    resend.startForDebugInfo();
    EXPECT_EQ(loop.timerCount(), 1u);
    TransmitFailed::resetForTests();
    EXPECT_EQ(loop.timerCount(), 0u);
    loop.advance(10.0);  // nothing left to fire into
    EXPECT_FALSE(console.contains("------> TransmitFailed loop run at"));
}

// A loop started from a worker thread ran on that thread's own loop, away from the main loop
// where the answers (and the records in flight) are handled.
TEST_F(TransmitFailedTest, StartedFromAnotherThreadTheLoopRunsOnTheMainLoop) {
    std::thread pass([] { TransmitFailed::sharedInstance().attemptToSendFailedTransmissions(); });
    pass.join();
    EXPECT_FALSE(console.contains("------> TransmitFailed loop run at")) << "a pass never runs on the worker";
    loop.runPending();
    EXPECT_TRUE(console.contains("------> TransmitFailed loop run at"));
    console.clear();

    std::thread worker([] { TransmitFailed::sharedInstance().startForDebugInfo(); });
    worker.join();
    loop.runPending();
    EXPECT_EQ(loop.timerCount(), 1u);
    EXPECT_TRUE(TransmitFailed::sharedInstance().isTimerStarted());
    loop.advance(5.0);
    EXPECT_TRUE(console.contains("------> TransmitFailed loop run at"));
}

// A start asked for on another thread reached the main loop after a later stop and ran anyway.
TEST_F(TransmitFailedTest, AStopAfterAStartFromAnotherThreadStopsIt) {
    auto& resend = TransmitFailed::sharedInstance();
    std::thread worker([&] { resend.start(); });
    worker.join();
    resend.stop();
    loop.runPending();
    EXPECT_EQ(loop.timerCount(), 0u);
    EXPECT_FALSE(resend.isTimerStarted());
    resend.startForDebugInfo();
    EXPECT_EQ(loop.timerCount(), 1u) << "a start after the stop goes ahead";
}

// A record whose send threw ended the pass, so every record behind it waited for good.
TEST_F(TransmitFailedTest, ARecordThatCannotBeSentDoesNotHoldBackTheOthers) {
    for (int32_t id : {0, 1}) {
        auto entity = std::make_shared<tools::EncryptedEntity>(id, 0, std::string("user-1"),
                                                               std::string(id == 0 ? "not a time" : "1700000000.0"),
                                                               std::string("failed"), std::string("ZW5jcnlwdGVk"),
                                                               std::string("d3JhcHBlZA=="));
        entity->update();
    }
    server.setDefault(sim::ScriptedResponse::with(201, "{}"));
    TransmitFailed::sharedInstance().startForEncryptedEntity(server.url("/devicelog"), std::string("token-1"));
    loop.advance(5.0);
    EXPECT_TRUE(console.contains("Failed to re-transmit a failed transmission  with error "));
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }, 5s));
    RealmDatabaseManager store;
    ASSERT_TRUE(loop.runUntil([&] { return store.getEncryptedEntity(1)->status == "sent"; }, 5s));
}

TEST_F(TransmitFailedTest, TheAnswerDecidesTheRowAndARecordInFlightIsNotSentTwice) {
    platform::UserDefaults::standard().setString("debugInfoUrl", server.url("/debug"));
    const int64_t id = storeFailed(1, "1699999999000.0");
    server.enqueue(sim::ScriptedResponse::with(500, "{}", 1000ms));

    auto& resend = TransmitFailed::sharedInstance();
    resend.start();
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }, 5s));
    loop.advance(5.0);  // the answer is still on its way: its round goes on, no other starts
    ASSERT_TRUE(loop.runUntil([&] { return console.contains("TransmitFailed transmission result 500"); }, 5s));
    platform::DispatchQueue::global().drain();
    EXPECT_EQ(server.requestCount(), 1u) << "sent once while in flight";
    EXPECT_EQ(row(id)->status, "failed");
    EXPECT_EQ(row(id)->attempts, 2) << "the failure went through the retry policy";
    EXPECT_EQ(row(id)->nextAttempt, "1700000130000.0");

    loop.advance(5.0);
    loop.advance(5.0);
    EXPECT_EQ(server.requestCount(), 1u) << "not due again for two minutes";

    env.clock().advance(120.0);
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return console.contains("TransmitFailed transmission result 200"); }, 5s));
    platform::DispatchQueue::global().drain();
    EXPECT_FALSE(row(id)) << "a sent record is removed, so it is never sent again";
    loop.advance(5.0);
    loop.advance(5.0);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_FALSE(resend.isTimerStarted());
}

// A stop while a round waits for an answer: that answer is applied, and nothing more is sent. The
// records behind it keep their bookkeeping, for a later run.
TEST_F(TransmitFailedTest, FromAStopOnARoundSendsNothingMoreAndTheAnswerInFlightIsApplied) {
    platform::UserDefaults::standard().setString("debugInfoUrl", server.url("/debug"));
    for (int i = 0; i < 3; ++i) storeFailed(1, "1699999999000.0");
    server.setDefault(sim::ScriptedResponse::with(201, "{}", 60s));  // held until released

    TransmitFailed::sharedInstance().start();
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }, 5s));
    tools::HttpClient::stopStartingTransfers();
    server.releaseHeld();
    ASSERT_TRUE(loop.runUntil([&] { return console.contains("TransmitFailed transmission result 201"); }, 5s));
    // A send started by the answer would be under way from the moment it was asked for. The
    // answered one's worker counts it until just after it handed the answer over.
    EXPECT_TRUE(loop.runUntil([] { return tools::HttpClient::transfersUnderWay() == 0; }, 5s));
    loop.advance(5.0);
    loop.advance(5.0);
    EXPECT_EQ(tools::HttpClient::transfersUnderWay(), 0u) << "nor a later round";
    EXPECT_EQ(server.requestCount(), 1u);
    const auto failed = RealmDatabaseManager::getAllFailedTransmittedDebugInfos();
    ASSERT_TRUE(failed.has_value());
    ASSERT_EQ(failed->size(), 2u) << "the answered one went";
    for (const auto& record : *failed) EXPECT_EQ(record.attempts, 1) << "left as it was";
}

// A stop while a diagnostics record's resend waits in the client's queue: it does not begin, and
// the record keeps its bookkeeping, on its last attempt too (else given up, never sent).
TEST_F(TransmitFailedTest, AResendAStopKeptFromBeginningLeavesItsRecordAsItWas) {
    platform::UserDefaults::standard().setString("debugInfoUrl", server.url("/debug"));
    const int64_t id = storeFailed(11, "1699999999000.0");
    const auto before = row(id);
    ASSERT_TRUE(before.has_value());
    tools::testing::BusyTransfers busy(server);
    TransmitFailed::sharedInstance().start();
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return tools::HttpClient::transfersUnderWay() == busy.workers + 1; }, 5s))
        << "the resend waits behind the busy workers";
    tools::HttpClient::stopStartingTransfers();
    busy.release();
    ASSERT_TRUE(loop.runUntil([&] { return console.contains("TransmitFailed transmission result -1"); }, 5s));
    EXPECT_EQ(server.requestCount(), busy.workers) << "the resend never reached the server";
    EXPECT_FALSE(console.contains("---->ERROR")) << "no failure logged";
    const auto after = row(id);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->status, before->status);
    EXPECT_EQ(after->attempts, before->attempts);
    EXPECT_EQ(after->nextAttempt, before->nextAttempt);
}

// A host that takes a request and never answers costs a round one time-out: the records behind
// the unanswered one wait, as the retry rule has a record wait, instead of each waiting out a
// time-out of its own.
TEST_F(TransmitFailedTest, ARoundEndsAtASendThatMeetsNoAnswer) {
    platform::UserDefaults::standard().setString("debugInfoUrl", server.url("/debug"));
    tools::HttpClient::setDefaultTimeouts(1.0, 1.0);
    for (int i = 0; i < 3; ++i) storeFailed(1, "1699999999000.0");
    server.setDefault(sim::ScriptedResponse::with(201, "{}", 30s));  // held past the time-out

    auto& resend = TransmitFailed::sharedInstance();
    resend.start();
    loop.advance(5.0);
    // A tick while the round waits for its answer: the round goes on by itself, none starts beside it.
    loop.advance(5.0);
    // Every transfer started has ended, a wrongly started round's too: what they sent has arrived.
    ASSERT_TRUE(loop.runUntil([&] { return tools::HttpClient::transfersUnderWay() == 0; }, 10s));
    loop.runPending();
    EXPECT_TRUE(console.contains("TransmitFailed transmission result 0 with message The server's response"));
    EXPECT_EQ(server.requestCount(), 1u) << "the round ended at the unanswered send, and no round began beside it";
    // Its second failure: the next attempt two minutes after the tick the answer was met at.
    const auto failed = RealmDatabaseManager::getAllFailedTransmittedDebugInfos();
    ASSERT_TRUE(failed.has_value());
    std::optional<RealmDebugInfo> unanswered;
    for (const auto& record : *failed)
        if (record.attempts == 2) unanswered = record;
    ASSERT_TRUE(unanswered.has_value());
    const auto due = tools::NumberText::parse(unanswered->nextAttempt);
    ASSERT_TRUE(due.has_value()) << unanswered->nextAttempt;
    EXPECT_GE(*due, platform::Clock::nowMillis() + 115000.0);
    while (platform::Clock::nowMillis() + 5000.0 < *due) loop.advance(5.0);
    loop.runPending();
    EXPECT_EQ(server.requestCount(), 1u) << "no round before the unanswered record's next attempt";
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 2; }, 5s)) << "then a round";
    ASSERT_TRUE(loop.runUntil([&] { return console.contains("attempt 2 and nextAttempt " + unanswered->nextAttempt); }, 5s))
        << "begun with that record";
}

// A record the endpoint accepted whose row the store refused to remove stayed "failed" and due,
// and went again at every turn of the loop.
TEST_F(TransmitFailedTest, AnAcceptedRecordWhoseRowCannotBeRemovedIsNotSentAgain) {
    platform::UserDefaults::standard().setString("debugInfoUrl", server.url("/debug"));
    storeFailed(1, "1699999999000.0");
    storeFailed(1, "1699999999000.0");
    auto refuseDeletes = [](bool refuse) {
        tools::Database::current().execute(refuse ? "CREATE TRIGGER refuse_delete BEFORE DELETE ON RealmDebugInfo "
                                                    "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"
                                                  : "DROP TRIGGER refuse_delete");
    };
    refuseDeletes(true);
    server.setDefault(sim::ScriptedResponse::with(201, "{}"));
    const auto marks = [] { return tools::AcceptedDebugInfos::marks().all().size(); };

    auto& resend = TransmitFailed::sharedInstance();
    resend.start();
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return marks() == 2; }, 5s));
    for (int turn = 0; turn < 3; ++turn) {
        loop.advance(5.0);
        platform::DispatchQueue::global().drain();
        loop.runPending();
    }
    EXPECT_EQ(server.requestCount(), 2u) << "each accepted record once";
    EXPECT_EQ(tools::AcceptedDebugInfos::unremoved().marked, 2u);
    EXPECT_EQ(RealmDatabaseManager::getAllFailedTransmittedDebugInfos()->size(), 2u) << "the rows stayed";
    // The next launch's pass, the store still refusing: each row its marks stand for is told again.
    tools::AcceptedDebugInfos::resetForTests();
    EXPECT_EQ(tools::AcceptedDebugInfos::retryRemovals().left, 2u);
    EXPECT_EQ(tools::AcceptedDebugInfos::unremoved().marked, 2u) << "never sent again, and told so";

    // A new file starts its ids at 0 again: a record that only shares an id with a mark is sent.
    refuseDeletes(false);
    tools::Database::current().execute("DELETE FROM RealmDebugInfo");
    env.clock().advance(1.0);
    const int64_t fresh = storeFailed(1, "1699999999000.0");
    ASSERT_EQ(fresh, 0);
    resend.start();
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 3; }, 5s));
    ASSERT_TRUE(loop.runUntil([&] { return !row(fresh).has_value(); }, 5s));

    const auto pass = tools::AcceptedDebugInfos::retryRemovals();
    EXPECT_EQ(pass.removed, 2u) << "the rows the marks name are gone";
    EXPECT_EQ(marks(), 0u);
    EXPECT_EQ(tools::AcceptedDebugInfos::unremoved().marked, 0u);
    EXPECT_EQ(tools::AcceptedDebugInfos::unremoved().unmarked, 0u) << "removed now: none is told as not removed";
}

TEST_F(TransmitFailedTest, AnUnreadableRowDoesNotHoldBackTheOthers) {
    platform::UserDefaults::standard().setString("debugInfoUrl", server.url("/debug"));
    const int64_t broken = storeFailed(1, "1699999999000.0");
    const int64_t good = storeFailed(1, "1699999999000.0");
    {
        RealmDatabaseManager store;
        auto row = *store.getDebugInfo(std::optional<int64_t>(broken));
        row.jsonData = "{not json";
        store.update(&row);
    }
    server.setDefault(sim::ScriptedResponse::with(201, "{}"));

    auto& resend = TransmitFailed::sharedInstance();
    resend.start();
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }, 5s));
    ASSERT_TRUE(loop.runUntil([&] { return !row(good).has_value(); }, 5s)) << "the readable record was sent and removed";
    EXPECT_TRUE(console.contains("Skipping stored DebugInfo id " + std::to_string(broken)));
    EXPECT_TRUE(row(broken).has_value()) << "the unreadable row is kept as it is";
}

}  // namespace
