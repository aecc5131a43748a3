#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "tools/extensions/NumberText.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/transmission/NetworkRequests.h"
#include "tools/transmission/TransmitFailed.h"
#include "tools/transmission/Transmittable.h"

using namespace std::chrono_literals;
using tools::RealmDatabaseManager;
using tools::RealmDebugInfo;
using tools::ResendQueue;
using tools::TransmitFailed;

namespace {

// Stands in for the debug-info controller until the diagnostics records land: the real store,
// the real retry policy and the real HTTP send to the loopback server.
class StoreBackedDebugInfoQueue : public ResendQueue {
public:
    explicit StoreBackedDebugInfoQueue(std::string url) : url_(std::move(url)) {}

    std::optional<std::vector<Entry>> failedEntries() override {
        return RealmDatabaseManager::getAllFailedTransmittedDebugInfos([this](const RealmDebugInfo& row) {
            return Entry{std::to_string(row.id), row.attempts, row.nextAttempt,
                         [this, row](Completion done) { transmit(row, std::move(done)); }};
        });
    }

private:
    void transmit(RealmDebugInfo row, Completion done) {
        if (!tools::Transmittable::sharedInstance().isTransmittable(row.status, row.attempts, row.nextAttempt)) {
            done(0, "DebugInfo id " + std::to_string(row.id) + " is not ready to be sent with a status of " + row.status + ".");
            return;
        }
        {
            // In flight: later passes must not send it again before the answer comes.
            RealmDatabaseManager store;
            auto waiting = row;
            waiting.status = "waiting";
            store.update(&waiting);
        }
        auto request = tools::HttpRequest::make("POST", url_);
        request.body = row.jsonData;
        tools::NetworkRequests::sendRequest(&request, [row, done](int code, const std::string& message) mutable {
            RealmDatabaseManager store;
            if (code == 200 || code == 201) {
                store.deleteDebugInfo(row.id);
            } else {
                auto [status, attempts, next] = tools::Transmittable::sharedInstance().evaluateAttempts(row.attempts);
                row.status = status;
                row.attempts = attempts;
                row.nextAttempt = next;
                store.update(&row);
            }
            done(code, message);
        });
    }
    std::string url_;
};

class TransmitFailedTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    sim::LoopbackServer server;
    platform::RunLoop& loop = platform::RunLoop::main();
    platform::Console::Capture console;

    void SetUp() override {
        TransmitFailed::setDebugInfoQueueMaker([](const std::optional<std::string>& url) -> std::shared_ptr<ResendQueue> {
            if (!url) throw tools::ToolsExceptions(tools::ToolsExceptions::DebugInfoTransmitter, "url cannot be nil.");
            return std::make_shared<StoreBackedDebugInfoQueue>(*url);
        });
    }
    void TearDown() override {
        TransmitFailed::resetForTests();
        TransmitFailed::setDebugInfoQueueMaker(nullptr);
        TransmitFailed::setEncryptedEntityQueueMaker(nullptr);
    }
    void storeFailed(int64_t attempts, const std::string& nextAttempt) {
        RealmDatabaseManager store;
        RealmDebugInfo row;
        row.jsonData = R"({"event":"e"})";
        row.status = "failed";
        row.attempts = attempts;
        row.nextAttempt = nextAttempt;
        store.commit(&row);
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
