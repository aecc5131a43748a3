#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "tools/debuginfo/DebugInfo.h"
#include "tools/extensions/NumberText.h"
#include "tools/realm/RealmDatabaseManager.h"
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

}  // namespace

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
    ASSERT_TRUE(loop.runUntil([&] { return console.contains("TransmitFailed transmission result 201"); }, 5s));

    env.clock().advance(60.0);
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 3; }, 5s));
    ASSERT_TRUE(loop.runUntil([&] { return !RealmDatabaseManager::getAllFailedTransmittedDebugInfos().has_value(); }, 5s));
    loop.advance(5.0);
    loop.advance(5.0);
    EXPECT_FALSE(resend.isTimerStarted()) << "every record was sent, so the loop ends";
}

TEST_F(TransmitFailedTest, WithoutSettingOrEndpointNothingIsSent) {
    auto& resend = TransmitFailed::sharedInstance();
    EXPECT_TRUE(console.contains("-----> Error Tools global ENVIRONMENT variable must be set."));
    EXPECT_TRUE(console.contains("-----> Tools ENVIRONMENT is nil."));
    EXPECT_TRUE(console.contains("Failed to initialize with error DebugInfoTransmitter(reason: \"url cannot be nil.\")."));
    EXPECT_FALSE(resend.hasDebugInfoController());

    resend.stop();  // before any start: only the flag
    EXPECT_FALSE(resend.isTimerStarted());
    resend.startForEncryptedEntity(std::string("https://collector.example/logs"), std::nullopt);
    EXPECT_TRUE(console.contains("appToken cannot be nil."));
    EXPECT_FALSE(resend.isTimerStarted());
    resend.startForEncryptedEntity(std::string("https://collector.example/logs"), std::string("token"));
    EXPECT_TRUE(console.contains("Failed to start re-transmiting failed transmissions with error "));
    EXPECT_FALSE(resend.isTimerStarted());

    storeFailed(0, "0");
    resend.start();
    loop.advance(5.0);
    EXPECT_TRUE(console.contains("------> DebugInfo 1 failed transmissions detected "));
    EXPECT_TRUE(console.contains("------> DebugInfo re-send attempt for id 0 attempt 0 and nextAttempt 0"));
    EXPECT_EQ(server.requestCount(), 0u) << "listed, never sent";
    EXPECT_TRUE(resend.isTimerStarted());
}

TEST_F(TransmitFailedTest, TheAnswerDecidesTheRowAndARecordInFlightIsNotSentTwice) {
    platform::UserDefaults::standard().setString("debugInfoUrl", server.url("/debug"));
    const int64_t id = storeFailed(1, "1699999999000.0");
    server.enqueue(sim::ScriptedResponse::with(500, "{}", 1000ms));

    auto& resend = TransmitFailed::sharedInstance();
    resend.start();
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }, 5s));
    loop.advance(5.0);  // the answer is still on its way
    EXPECT_TRUE(console.contains("is already being sent."));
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
