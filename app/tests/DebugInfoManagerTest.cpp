// The debug-info coordinator against a real record store and a debug-info endpoint on a loopback
// server: the names it observes and the records it makes of them, the main-loop hand-over, the
// snapshot, and store and send with the status read back from the answer.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "app/debuginfo/DebugInfoManager.h"
#include "app/debuginfo/PellicorExceptions.h"
#include "app/entry/StoreCheck.h"
#include "app/managers/Device.h"
#include "app/managers/SettingsManager.h"
#include "app/managers/TetheringManager.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/bluetooth/InMemoryTransport.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/webview/ShellNotifications.h"
#include "sim/LoopbackServer.h"
#include "sim/tag/ScriptedTag.h"
#include "telemetry/core/ConfigurationProfile.h"
#include "tethering/api/Intents.h"
#include "tethering/session/J6Service.h"
#include "tools/tests/BusyTransfers.h"
#include "tools/database/Database.h"
#include "tools/debuginfo/AcceptedDebugInfos.h"
#include "tools/database/SchemaRegistry.h"
#include "tools/extensions/NumberText.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/transmission/TransmitFailed.h"
#include "tools/transmission/Transmittable.h"
#include "tools/transmission/HttpClient.h"
#include "tools/vocabulary/HalvornUrl.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "tools/tests/TestRsaKeys.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tethering::Intents;
using tethering::J6Service;

// Both the server's handlers and the filter in uploads() use this path, so requests to other paths
// are not counted as records.
constexpr const char* debugPath = "/1.0/debug";

// Gives each test a loopback endpoint, a captured console and a main loop that turns only when the
// test says so. The coordinator is made by the first call of coordinator(), so stored rows,
// configuration and held locks that it must meet at its creation have to be arranged before that
// call.
class DebugInfoCoordinator : public ::testing::Test {
protected:
    DebugInfoCoordinator() {
        tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
        // Works on a copy of the configuration in force and changes one entry, so the other
        // addresses and hosts stay as they were. It has to be loaded before a coordinator is made,
        // since its transmitter takes this address.
        json settings = platform::Configuration::shared().raw();
        settings["urls"]["debugInfoBeta"] = server.url("");
        platform::Configuration::loadJson(settings);
        // The resend loop's address for failed records, as the application stores it at launch.
        platform::UserDefaults::standard().setString("debugInfoUrl", tools::rawValue(tools::HalvornUrl::debugInfoBeta));
        // The default handler counts how many requests overlap and then returns the answer
        // currently set. Tests that need an answer depending on the record register their own
        // handler for the same path.
        server.on(debugPath, [this](const sim::ReceivedRequest&) {
            const int now = ++inFlight;
            // Raises the recorded maximum without a lock. A failed exchange reloads seen, so the
            // loop ends once the stored maximum is at least now: with 1 stored and now at 2 it
            // writes 2, but if another request has written 3 meanwhile, seen becomes 3 and nothing
            // is overwritten.
            for (int seen = maxInFlight.load(); now > seen && !maxInFlight.compare_exchange_weak(seen, now);) {
            }
            --inFlight;
            // answerWith() may replace the answer from the test's side while a request is being
            // handled. The returned copy is made before the lock is let go.
            std::lock_guard lock(answerMutex);
            return answer;
        });
    }

    static std::shared_ptr<DebugInfoManager> coordinator() { return DebugInfoManager::sharedInstance(); }
    // Appends, because the coordinator takes the uid of the last device. Passing no value
    // registers a device without a uid, which then hides the earlier ones.
    static void registerDevice(std::optional<std::string> uid) {
        auto device = std::make_shared<Device>();
        device->uid = std::move(uid);
        SettingsManager::sharedInstance().devices.push_back(device);
    }
    static int64_t storedRecords() {
        tools::RealmDatabaseManager store;
        using Predicate = tools::DebugInfoPredicate;
        // The count needs a predicate; an id of zero or more is the condition used to take in the
        // whole table, whatever the status of the rows.
        return store.countRecordsOfDebugInfo(Predicate(Predicate::Column::id, Predicate::Comparison::greaterOrEqual, int64_t{0}));
    }
    static std::optional<tools::RealmDebugInfo> storedRow(int64_t id) {
        tools::RealmDatabaseManager store;
        return store.getDebugInfo(std::optional<int64_t>(id));
    }
    // A read that gives no result looks the same as no failed rows. Callers that wait for a
    // certain number therefore keep polling until their time limit instead of stopping on it.
    static std::vector<tools::RealmDebugInfo> failedRows() {
        return tools::RealmDatabaseManager::getAllFailedTransmittedDebugInfos().value_or(std::vector<tools::RealmDebugInfo>());
    }
    // A "local" record stored the way an earlier process left it: written, never handed over.
    static int64_t storeAsAnEarlierProcess(const std::string& event, int64_t attempts = 0) {
        // Uses a controller of its own, so the coordinator under test neither sees the save nor
        // starts sending the record. Such a row is picked up only by a later pass over the store.
        tools::DebugInfoController earlier(std::make_shared<tools::DebugInfoTransmitter>(tools::rawValue(tools::HalvornUrl::debugInfoBeta)));
        auto record = std::make_shared<tools::DebugInfo>(std::string("user-1"), std::string("UID-1"), int64_t{1},
                                                         std::string("debugInfoManager"), event, tools::DebugInfo::Content{});
        // Attempts and next attempt are set on the record before the save, so the row is written
        // with them. The retry rule counts on from this number when the endpoint refuses the
        // record.
        record->setThisAttempts(attempts);
        record->setThisNextAttempt(std::string("0"));
        return earlier.save(record);
    }
    // Gives a stored row the status and next attempt an earlier process left it with.
    static void leaveAs(int64_t id, const std::string& status, double nextAttemptMillis) {
        // Looks among the rows not yet transmitted, so the record must still be stored. A failed
        // assertion in this helper leaves only the helper, not the calling test.
        auto rows = tools::RealmDatabaseManager::getAllNonTransmittedDebugInfos();
        ASSERT_TRUE(rows.has_value());
        // Each row is a copy; changing it has no effect on the store until update() writes it
        // back.
        for (auto row : *rows)
            if (row.id == id) {
                row.status = status;
                row.nextAttempt = tools::NumberText::format(nextAttemptMillis);
                tools::RealmDatabaseManager().update(&row);
                return;
            }
        // Reached only if no row had the id, so a mistyped or already removed id does not pass
        // unnoticed.
        FAIL() << "no row " << id;
    }
    // The bodies the debug-info endpoint received, in order.
    std::vector<json> uploads() const {
        std::vector<json> bodies;
        // With exceptions switched off, a body that is no JSON becomes a discarded value instead
        // of ending the test with a throw. It still takes its place in the list, so counts and
        // order stay right.
        for (const auto& request : server.requests())
            if (request.path == debugPath) bodies.push_back(json::parse(request.body, nullptr, false));
        return bodies;
    }
    // Takes effect for requests answered from now on, which lets a test refuse records first and
    // accept the same ones later.
    void answerWith(sim::ScriptedResponse response) {
        std::lock_guard lock(answerMutex);
        answer = std::move(response);
    }
    static void post(const std::string& name, const json& userInfo = nullptr, platform::Sender sender = {}) {
        // A null user info is posted through the overload that has none. This keeps "no user info"
        // apart from an empty object, a difference the notification-data test depends on.
        if (userInfo.is_null()) platform::NotificationCenter::defaultCenter().post(name, sender);
        else platform::NotificationCenter::defaultCenter().post(name, sender, userInfo);
    }
    // Every record stored has been sent and removed: nothing stored, nothing under way.
    bool drained(std::size_t uploadsExpected) {
        // Gives false when the time runs out, so callers assert on it. Turning the loop is also
        // what lets notifications be handled and records be sent while this waits.
        return loop.runUntil(
            [&] {
                // The removal of an accepted record runs on this queue, not on the main loop. It
                // is emptied in each turn so that the row count below can reach zero.
                platform::DispatchQueue::global().drain();
                // An empty store alone proves nothing, since it is also empty before the first
                // notification is handled; the upload count rules that out. More uploads than
                // expected pass here, so tests that care about duplicates compare the exact number
                // afterwards.
                return uploads().size() >= uploadsExpected && storedRecords() == 0;
            },
            20s);
    }
    // Another program holding the store's write lock, through a handle of its own that brings no
    // schema up to date first: a file that still lacks a step cannot be opened meanwhile, so the
    // coordinator is made without its controller. Closing the handle lets go.
    using Hold = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
    // Returns a value, so it can only use the EXPECT forms. The handle is opened directly through
    // SQLite and handed to a smart pointer, so it is closed even when the calling test leaves
    // early.
    static Hold holdStore() {
        sqlite3* holder = nullptr;
        EXPECT_EQ(sqlite3_open(tools::Database::defaultPath().c_str(), &holder), SQLITE_OK);
        Hold hold(holder, &sqlite3_close);
        // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would take it only at the
        // first write. Nothing is written, and closing the handle rolls the open transaction back,
        // so the file is unchanged afterwards.
        EXPECT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        return hold;
    }
    static std::shared_ptr<DebugInfoManager> coordinatorMadeWhileTheStoreIsHeld() {
        // The lock lives as long as this variable. It is released when the function returns, so
        // the caller gets a coordinator without a controller and a store that is free again.
        auto hold = holdStore();
        auto made = coordinator();
        EXPECT_EQ(made->controller(), nullptr) << "the store could not be reached";
        return made;
    }
    std::size_t linesContaining(const std::string& text) const {
        std::size_t n = 0;
        // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
        for (const auto& line : console.lines()) n += line.find(text) != std::string::npos;
        return n;
    }

    // Members are built in the order written and destroyed in reverse. The environment comes first
    // so that it is there before the capture and the server and outlasts both.
    platform::TestEnvironment env;
    platform::Console::Capture console;
    sim::LoopbackServer server;
    // Tests run on the main thread, so nothing posted to this loop happens between two statements
    // of a test unless a call such as runPending(), runUntil() or advance() turns it.
    platform::RunLoop& loop = platform::RunLoop::main();
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::mutex answerMutex;
    sim::ScriptedResponse answer = sim::ScriptedResponse::with(201);
};

// Each observed name, with the type code and source word of its records; none for the names
// that take the fallback.
struct ObservedRow {
    std::string name;
    // No value means the name has no label of its own, and its record takes 500. The number 500 by
    // itself does not mark the fallback: many labelled names carry it too, together with a source
    // word.
    std::optional<int64_t> type;
    // Null exactly where the type is missing; the record's name is then "UNDEFINED".
    const char* source;
};

// The order is part of the contract, because the names are compared as one list with what the
// coordinator says it observes. A name added to the coordinator needs its row at the same place
// here. The blank inside "ACTION_BLE_DATA _IN" belongs to the name; without it the row would match
// nothing.
const std::vector<ObservedRow>& observedRows() {
    static const std::vector<ObservedRow> rows = {
        {platform::ShellNotifications::remoteNotificationRegistered, 116, "Pellicor"},
        {"com.halvorn.tools.encryptedEntityTransmitter.ERROR", 500, "Tools"},
        {"com.halvorn.tools.transmitters.rejected", 104, "Tools"},
        {"com.halvorn.tools.gps.enabled", 103, "Tools"},
        {"com.halvorn.tools.gps.disabled", 102, "Tools"},
        {"com.halvorn.tools.gps.notdetermined", 119, "Tools"},
        {"LOW_BATTERY", 108, "Telemetry"},
        {"ACTION_AUTO_STOP_DETECTED", 500, "Telemetry"},
        {"TRIP_TRANSMISSION_FAILURE", 104, "Telemetry"},
        {"LOCATION_AUTHORIZATION_STATUS_CHANGED_NOTIFICATION", 500, "Telemetry"},
        {"com.halvorn.tethering.ERROR", 500, "Tethering"},
        {"com.halvorn.tethering.WRONG_AES_KEY", 105, "Tethering"},
        {"com.halvorn.tethering.action.ACTION_BLE_STARTSCAN", 101, "Tethering"},
        {"com.halvorn.tethering.action.ACTION_BLE_ENDSCAN", 101, "Tethering"},
        {"com.halvorn.tethering.action.ACTION_BLE_NOT_AVAILABLE", 100, "Tethering"},
        {"com.halvorn.tethering.action.ACTION_BLE_DISABLED", 100, "Tethering"},
        {"com.halvorn.tethering.action.ACTION_DEVICE_DISAPPEARED", 500, "Tethering"},
        {"com.halvorn.tethering.action.ACTION_DEVICE_DISCOVERED", 500, "Tethering"},
        {"com.halvorn.tethering.action.ACTION_DEVICE_DISCONNECTED", 500, "Tethering"},
        {"com.halvorn.tethering.action.ACTION_DEVICE_DATA_TX", std::nullopt, nullptr},
        {"com.halvorn.tethering.action.ACTION_DEVICE_DATA_TX_FAILED", 500, "Tethering"},
        {"com.halvorn.tethering.action.ACTION_DEVICE_DATA_RX", 500, "Tethering"},
        {"com.halvorn.tethering.action.ACTION_BLE_CONNECTING", std::nullopt, nullptr},
        {"com.halvorn.j6.ACTION_POWER_ON", 101, "Tethering"},
        {"com.halvorn.j6.ACTION_BLE_DATA _IN", std::nullopt, nullptr},
        {"com.halvorn.j6.ACTION_BLE_DATA_OUT", 500, "Tethering"},
        {"com.halvorn.j6.ACTION_J6_CONNECTED", 500, "Tethering"},
        {"com.halvorn.j6.ACTION_J6_CONNECT_FAILED", 500, "Tethering"},
        {"com.halvorn.j6.ACTION_GATT_CONNECTED", 500, "Tethering"},
        {"com.halvorn.j6.ACTION_DATA_AVAILABLE", std::nullopt, nullptr},
        {"com.halvorn.j6.ACTION_J6_DATA_RECEIVED", std::nullopt, nullptr},
        {"com.halvorn.j6.action.ACTION_J6_START_CONFIGURATION", std::nullopt, nullptr},
        {"com.halvorn.j6.action.ACTION_J6_PROGRESS_CONFIGURATION", std::nullopt, nullptr},
        {"com.halvorn.j6.action.ACTION_J6_END_CONFIGURATION", std::nullopt, nullptr},
        {"com.halvorn.j6.action.ACTION_J6_LOG_DATA_AVAILABLE", std::nullopt, nullptr},
        {"com.halvorn.j6.action.ACTION_J6_LOG_DATA_RECEIVED", 500, "Tethering"},
        {"com.halvorn.j6.action.ACTION_J6_LOG_DATA_COMPLETE", 500, "Tethering"},
    };
    return rows;
}

TEST_F(DebugInfoCoordinator, ObservesThirtySevenNamesAndSendsARecordLabelledForEach) {
    std::vector<std::string> names;
    for (const auto& row : observedRows()) names.push_back(row.name);
    EXPECT_EQ(DebugInfoManager::observedNotifications(), names);
    // Thirty-seven names are observed, and nine of them have no label in the table above; the
    // other 28 are the ones with a type and a source.
    EXPECT_EQ(coordinator()->debugInfoNotifications().size(), 28u);
    EXPECT_EQ(DebugInfoManagerInterface::shared(), coordinator()) << "the shell's events reach it";

    SettingsManager::sharedInstance().setUserId(std::string("user-9"));
    registerDevice(std::string("54:4A:12:34:56:78"));
    const std::string pushToken = "a1b2c3d4e5f60718";
    // Only the registration row, the one with type 116, is posted with a sender, and that sender
    // is the push token. An empty type compares unequal to 116, so fallback rows get the empty
    // sender.
    for (const auto& row : observedRows()) post(row.name, nullptr, row.type == 116 ? platform::Sender{pushToken} : platform::Sender{});
    ASSERT_TRUE(drained(observedRows().size()));
    const auto bodies = uploads();
    ASSERT_EQ(bodies.size(), observedRows().size()) << "one record each, sent once";

    std::map<std::string, json> byEvent;
    // Keyed by event, so the check does not depend on the order of arrival. Two records with one
    // event would fall together here, and the size check above alone would not show which name was
    // lost; the lookup below does.
    for (const auto& body : bodies) byEvent[body.value("event", "")] = body;
    for (const auto& row : observedRows()) {
        // The expected event is built from the name: LOW_BATTERY gives "notification_LOW_BATTERY",
        // while a name without a label also gets "UNDEFINED_" in front. The std::string in the
        // middle is needed so that the plus signs join text.
        const std::string event = (row.type ? "" : "UNDEFINED_") + std::string("notification_") + row.name;
        auto found = byEvent.find(event);
        ASSERT_NE(found, byEvent.end()) << event;
        const auto& body = found->second;
        EXPECT_EQ(body["type"], row.type.value_or(500)) << event;
        EXPECT_EQ(body["name"], row.source ? row.source : "UNDEFINED") << event;
        EXPECT_EQ(body["uid"], "54:4A:12:34:56:78") << event;
        EXPECT_EQ(body["userId"], "user-9") << event;
        EXPECT_EQ(body["content"], json::object()) << event;
    }
    // The token went in as the sender of a notification; it must come out neither in an upload nor
    // in the content the coordinator keeps.
    for (const auto& request : server.requests()) EXPECT_EQ(request.body.find(pushToken), std::string::npos);
    for (const auto& [key, value] : coordinator()->globalDebugInfoContent()) EXPECT_EQ(value.find(pushToken), std::string::npos) << key;
    EXPECT_EQ(maxInFlight.load(), 1) << "one upload at a time";
}

TEST_F(DebugInfoCoordinator, NotificationsAreHandledOnTheMainLoopNotWhereTheyArePosted) {
    registerDevice(std::string("UID-1"));
    auto observer = coordinator();
    // One post comes from another thread and one from the main thread. Joining the worker first
    // makes sure that its post is complete, so the checks before the loop turns cover both.
    std::thread worker([] { post(Intents::ACTION_DEVICE_DATA_TX_FAILED, json{{"uuid", ""}, {"data", "upload failed"}}); });
    worker.join();
    post(J6Service::ACTION_BLE_DATA_OUT);
    EXPECT_FALSE(console.contains("observeNotification: ")) << "nothing handled inside the posts";
    EXPECT_EQ(storedRecords(), 0);
    EXPECT_TRUE(observer->globalDebugInfoContent().empty());

    // The single turn that handles both waiting notifications. Only now do the handler's lines
    // appear and the text "upload failed" become the notification data.
    loop.runPending();
    EXPECT_TRUE(console.contains("observeNotification: " + std::string(Intents::ACTION_DEVICE_DATA_TX_FAILED)));
    EXPECT_TRUE(console.contains("observeNotification: " + std::string(J6Service::ACTION_BLE_DATA_OUT)));
    EXPECT_EQ(observer->globalDebugInfoContent().at("notificationData"), "upload failed");
    ASSERT_TRUE(drained(2));
}

TEST_F(DebugInfoCoordinator, ABurstOfChunkNotificationsSendsItsRecordsOneRunAtATime) {
    registerDevice(std::string("UID-1"));
    auto observer = coordinator();
    const char* chunkNames[] = {J6Service::ACTION_BLE_DATA_OUT, J6Service::ACTION_BLE_DATA_IN, J6Service::ACTION_DATA_AVAILABLE};
    constexpr int burst = 30;
    // The three names take turns, so a burst of 30 holds ten of each. The posts only queue up;
    // handling, storing and sending start when drained() turns the loop.
    for (int i = 0; i < burst; ++i) post(chunkNames[i % 3], json{{"uuid", "UID-1"}, {"data", "10 55 01"}});
    ASSERT_TRUE(drained(burst));
    // One more turn after the store is empty, so that a send still waiting would show up as an
    // extra upload in the exact count below.
    loop.runPending();
    EXPECT_EQ(uploads().size(), static_cast<std::size_t>(burst)) << "each record once: none sent again before it was marked";
    EXPECT_EQ(maxInFlight.load(), 1);
    // One such line is written per record considered for sending. Thirty lines for thirty records
    // mean that a new notification did not start a second run over records already being sent.
    EXPECT_EQ(linesContaining("----> isTransmittable : DebugInfo id "), static_cast<std::size_t>(burst)) << "one run per record";
    EXPECT_EQ(linesContaining("-----> myBackgroundRealm.delete debug info id"), static_cast<std::size_t>(burst));
    EXPECT_FALSE(console.contains("DebugInfo entity not found"));
}

// A refused upload marks its record failed through the retry rule and the run goes on to the
// record behind it: each record of the burst is offered once, none again at once. The resend
// loop offers the failed ones again once they are due, and the backlog drains.
TEST_F(DebugInfoCoordinator, AFailedUploadMarksItsRecordForTheResendLoopAndTheRunGoesOn) {
    // Set before the first notification, so that none of the ten records meets the accepting
    // default answer.
    answerWith(sim::ScriptedResponse::with(500));
    registerDevice(std::string("UID-1"));
    auto observer = coordinator();
    for (int i = 0; i < 10; ++i) post(J6Service::ACTION_DATA_AVAILABLE);
    // Read before the loop turns, yet compared for equality below. That works because waiting in
    // runUntil() does not move the test's clock; only advance() does.
    const double failedAt = platform::Clock::nowMillis();
    ASSERT_TRUE(loop.runUntil([&] { return failedRows().size() == 10; }, 20s));
    EXPECT_EQ(uploads().size(), 10u) << "each record once";
    EXPECT_EQ(linesContaining("----> isTransmittable : DebugInfo id "), 10u);
    const auto rows = failedRows();
    for (const auto& row : rows) {
        EXPECT_EQ(row.attempts, 1) << row.id;
        // The first refusal puts the next attempt one minute, 60000 ms, after the failure.
        EXPECT_EQ(tools::NumberText::parse(row.nextAttempt), failedAt + 60000.0) << row.id;
    }
    EXPECT_EQ(storedRecords(), 10);

    // Not due yet: nothing leaves while the clock stands. Once due, each leaves once more.
    answerWith(sim::ScriptedResponse::with(201));
    // Half a minute is short of the 60 seconds set by the refusal. The next step adds 35, which
    // makes 65 and so passes the due time.
    loop.advance(30);
    loop.runPending();
    EXPECT_EQ(uploads().size(), 10u);
    loop.advance(35);
    // Counts from the start of the test: ten refused uploads and ten accepted ones.
    ASSERT_TRUE(drained(20));
    loop.runPending();
    EXPECT_EQ(uploads().size(), 20u) << "every record removed, each sent again once";
}

// Through the run's own mark, the retry rule: a later attempt, or rejection once the attempts are
// used up, which is broadcast.
TEST_F(DebugInfoCoordinator, ARefusedRecordTakesTheRetryRule) {
    answerWith(sim::ScriptedResponse::with(503));
    struct Case {
        int64_t attemptsBefore;
        std::string status;
        int64_t attempts;
        double delayMillis;
    };
    // The delay doubles with the attempts already made: 60000 ms times 2 to that power. Zero
    // attempts give 60000, ten give 60000 times 1024, or 61440000. With eleven behind it the
    // record is rejected instead; its count still goes to 12 and its next attempt is the current
    // time, hence the delay of 0.
    const Case cases[] = {{0, "failed", 1, 60000}, {10, "failed", 11, 61440000}, {11, "rejected", 12, 0}};
    std::vector<int64_t> ids;
    // The rows are stored in table order, so ids[i] belongs to cases[i] and the rejected one is
    // the last to be sent.
    for (const auto& c : cases) ids.push_back(storeAsAnEarlierProcess("attempts " + std::to_string(c.attemptsBefore), c.attemptsBefore));
    auto observer = coordinator();
    observer->sendStoredDebugInfos();
    // Oldest first: once the last is marked, so are the others.
    ASSERT_TRUE(loop.runUntil(
        [&] {
            const auto last = storedRow(ids.back());
            return last && last->status == "rejected";
        },
        20s));
    // One request per record: the first two refusals do not lead to an immediate second try within
    // the pass.
    EXPECT_EQ(server.requestCount(), 3u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto row = storedRow(ids[i]);
        ASSERT_TRUE(row.has_value()) << ids[i];
        EXPECT_EQ(row->status, cases[i].status) << ids[i];
        EXPECT_EQ(row->attempts, cases[i].attempts) << ids[i];
        // Exact equality is possible because the clock has stood still since the records were
        // refused.
        EXPECT_EQ(tools::NumberText::parse(row->nextAttempt), platform::Clock::nowMillis() + cases[i].delayMillis) << ids[i];
    }
    // The rejection reaches the coordinator as any observed notification does.
    loop.runPending();
    const auto content = observer->globalDebugInfoContent();
    ASSERT_TRUE(content.count("notificationData"));
    // The message quotes the count before this attempt, 11, although the row by now says 12.
    EXPECT_EQ(content.at("notificationData"), "Rejected Transmission DebugInfo id " + std::to_string(ids.back()) + ", 11 attempt, 11");
}

// Records an earlier process stored and never sent leave at launch, oldest first, one at a time;
// one the endpoint refuses holds back none of those behind it.
TEST_F(DebugInfoCoordinator, TheLaunchPassSendsStoredRecordsOldestFirstPastARefusedOne) {
    const std::vector<std::string> events = {"first", "refused", "third", "fourth"};
    for (const auto& event : events) storeAsAnEarlierProcess(event);
    // Takes the place of the fixture's handler, so it repeats the overlap count; otherwise the
    // later check for one upload at a time would see zero. The answer depends on the event in the
    // body, not on the order of arrival.
    server.on(debugPath, [this](const sim::ReceivedRequest& request) {
        const int now = ++inFlight;
        for (int seen = maxInFlight.load(); now > seen && !maxInFlight.compare_exchange_weak(seen, now);) {
        }
        --inFlight;
        const bool refused = json::parse(request.body, nullptr, false).value("event", "") == "refused";
        return sim::ScriptedResponse::with(refused ? 400 : 201);
    });
    auto observer = coordinator();
    loop.runPending();
    // Making the coordinator and turning the loop is not enough to send stored rows. The pass has
    // to be asked for with sendStoredDebugInfos().
    EXPECT_EQ(server.requestCount(), 0u) << "nothing leaves before the pass";

    observer->sendStoredDebugInfos();
    ASSERT_TRUE(loop.runUntil(
        [&] {
            platform::DispatchQueue::global().drain();
            // Four uploads with one row left: three records were accepted and removed, and only
            // the refused one remains.
            return uploads().size() == events.size() && storedRecords() == 1;
        },
        20s));
    std::vector<std::string> order;
    for (const auto& body : uploads()) order.push_back(body.value("event", ""));
    // "third" and "fourth" come after "refused", so the refusal neither stopped the run nor moved
    // the record behind the others.
    EXPECT_EQ(order, events);
    EXPECT_EQ(maxInFlight.load(), 1);
    const auto failed = failedRows();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].attempts, 1) << "the refused one waits for the resend loop";
}

// Records an earlier process left refused carry next attempts set on its clock, hours ahead of
// this one's. The launch is their next chance: they leave with the never-tried ones, oldest first,
// each once, and a refusal takes the retry rule again. A rejected record stays as it is, and a
// second pass leaves this process's own refusals to the resend loop.
TEST_F(DebugInfoCoordinator, TheLaunchPassGivesRecordsAnEarlierProcessLeftRefusedTheirNextChance) {
    // Five hours in milliseconds. Going by the due time alone, these rows would not be sent during
    // the test.
    const double hoursAhead = platform::Clock::nowMillis() + 5 * 3600 * 1000.0;
    const int64_t first = storeAsAnEarlierProcess("first");
    const int64_t failedEarlier = storeAsAnEarlierProcess("failedEarlier", 4);
    const int64_t rejected = storeAsAnEarlierProcess("rejected", 12);
    const int64_t refusedAgain = storeAsAnEarlierProcess("refusedAgain", 3);
    storeAsAnEarlierProcess("last");
    // The rows are changed after all five are stored, so their ids still follow the order of
    // storing, which is the order the pass must keep.
    leaveAs(failedEarlier, "failed", hoursAhead);
    leaveAs(rejected, "rejected", hoursAhead);
    leaveAs(refusedAgain, "failed", hoursAhead);
    server.on(debugPath, [](const sim::ReceivedRequest& request) {
        const bool refused = json::parse(request.body, nullptr, false).value("event", "") == "refusedAgain";
        return sim::ScriptedResponse::with(refused ? 500 : 201);
    });
    auto observer = coordinator();
    observer->sendStoredDebugInfos();
    ASSERT_TRUE(loop.runUntil(
        [&] {
            platform::DispatchQueue::global().drain();
            // The two rows left are the rejected one and the one refused again, and only the
            // latter has the status "failed". Waiting for all three conditions makes sure its new
            // mark is written before it is read.
            return uploads().size() == 4 && storedRecords() == 2 && failedRows().size() == 1;
        },
        20s));
    std::vector<std::string> order;
    for (const auto& body : uploads()) order.push_back(body.value("event", ""));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "failedEarlier", "refusedAgain", "last"}));
    const auto again = storedRow(refusedAgain);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->status, "failed");
    EXPECT_EQ(again->attempts, 4);
    // It had 3 attempts behind it, so the delay is 60000 times 8, or 480000 ms, counted from the
    // present clock. The old time five hours ahead is gone.
    EXPECT_EQ(tools::NumberText::parse(again->nextAttempt), platform::Clock::nowMillis() + 480000.0);
    const auto kept = storedRow(rejected);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->status, "rejected");
    EXPECT_FALSE(storedRow(first).has_value());

    // The pass is asked for again and both the loop and the queue are given their turns, so that a
    // wrongly repeated send would have been made before the count is checked.
    observer->sendStoredDebugInfos();
    loop.runPending();
    platform::DispatchQueue::global().drain();
    loop.runPending();
    EXPECT_EQ(uploads().size(), 4u) << "its own refusal waits for its retry";
}

// The launch hands failed records back to "local" up to the last attempt the retry rule allows;
// one past it was never sendable and stays as it is.
TEST_F(DebugInfoCoordinator, TheLaunchPassSendsARecordLeftWithItsLastAllowedAttempt) {
    const double hoursAhead = platform::Clock::nowMillis() + 5 * 3600 * 1000.0;
    // The two rows sit on either side of the limit: one with exactly the last allowed attempt
    // count, one with a single attempt more. Both are "failed" and not due for hours, so only the
    // count can make the difference.
    const int64_t last = storeAsAnEarlierProcess("last allowed", tools::Transmittable::lastAttempts);
    const int64_t beyond = storeAsAnEarlierProcess("beyond", tools::Transmittable::lastAttempts + 1);
    leaveAs(last, "failed", hoursAhead);
    leaveAs(beyond, "failed", hoursAhead);
    answerWith(sim::ScriptedResponse::with(201));
    auto observer = coordinator();
    observer->sendStoredDebugInfos();
    ASSERT_TRUE(loop.runUntil(
        [&] {
            platform::DispatchQueue::global().drain();
            // Waits for the row to go and not for the upload, since the removal follows the
            // answer.
            return !storedRow(last).has_value();
        },
        20s))
        << "the record with the last allowed attempt count was sent and removed";
    // Exactly one upload: the row past the limit was passed over, not sent and refused.
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0].value("event", ""), "last allowed");
    const auto kept = storedRow(beyond);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->status, "failed");
    EXPECT_EQ(kept->attempts, tools::Transmittable::lastAttempts + 1);
}

// A whole tag session with the tag-link manager: its bursts of per-chunk notifications become
// records that leave one at a time, each once, after the session's own work.
TEST_F(DebugInfoCoordinator, ATagSessionsNotificationsBecomeRecordsSentOneAtATime) {
    const std::string tagAddress = "54:4A:12:34:56:78";
    platform::SecureStore::sharedInstance().setString("AESK", "000102030405060708090a0b0c0d0e0f");
    platform::UserDefaults::standard().setString("publicKey", tools::TestRsaKeys::first().publicPem());
    sim::TagScript script;
    // The tag's key bytes run from 0 to 15, the same bytes as the hex text stored under AESK
    // above. If the two differ, the tag and the application do not share a key.
    for (uint8_t i = 0; i < 16; ++i) script.key[i] = i;
    script.logRecords = {{0x55, 0x61, 0x12, 0x10, 0x27, 0x00, 0x00, 0x26, 0x00, 0x01, 0x02, 0x34}, {0x55, 0x21, 0x02, 0x76}};
    auto tag = std::make_shared<sim::ScriptedTag>(script);
    platform::InMemoryTransport::add(tag);
    auto& settings = SettingsManager::sharedInstance();
    settings.setUserId(std::string("user-1"));
    settings.setCollectorURLJ6(std::string("https://collector.example/1.0/j6"));
    // The session's address appears both in the tag list, which makes this a tag user, and as a
    // registered device, without which no record could be made for want of a uid.
    settings.setJ6ListMacAddress({tagAddress});
    registerDevice(tagAddress);

    // Made before the tag-link manager starts, so the first notifications of the session are
    // already observed.
    auto observer = coordinator();
    TetheringManager::sharedInstance()->start();
    // Kept in a variable instead of asserted here: an assertion would leave the test before the
    // transport is reset below, and the scripted tag would stay behind for the next test.
    const bool complete = loop.runUntil([&] { return tag->isLogComplete(); }, 10s);
    // Each handled notification made one record, and the log-data event one more.
    const bool sent = complete && loop.runUntil(
                                      [&] {
                                          platform::DispatchQueue::global().drain();
                                          // The number of chunk notifications comes from the
                                          // session, so the expected uploads are taken from the
                                          // console, one per handled notification plus one. Both
                                          // sides can still grow while the loop turns; the wait
                                          // ends when they agree and the store is empty.
                                          return storedRecords() == 0 &&
                                                 uploads().size() == linesContaining("observeNotification: ") + 1;
                                      },
                                      20s);
    platform::InMemoryTransport::resetForTests();
    ASSERT_TRUE(complete);
    ASSERT_TRUE(sent) << uploads().size() << " sent of " << linesContaining("observeNotification: ") + 1;
    EXPECT_EQ(maxInFlight.load(), 1);
    EXPECT_EQ(linesContaining("----> isTransmittable : DebugInfo id "), uploads().size());

    std::map<std::string, int> events;
    for (const auto& body : uploads()) ++events[body.value("event", "")];
    EXPECT_EQ(events["j6StartScanFailed"], 1);
    // Data notifications come once per chunk, so there must be several in each direction, while
    // the end of the log is announced a single time.
    EXPECT_GT(events["UNDEFINED_notification_com.halvorn.j6.ACTION_BLE_DATA _IN"], 1);
    EXPECT_GT(events["notification_com.halvorn.j6.ACTION_BLE_DATA_OUT"], 1);
    EXPECT_EQ(events["notification_com.halvorn.j6.action.ACTION_J6_LOG_DATA_COMPLETE"], 1);
}

TEST_F(DebugInfoCoordinator, RecordsCarryTheLastDevicesUidAndTheStoredUserId) {
    auto observer = coordinator();
    // Only builds a record and stores nothing. Without a device there is no uid to put in it, so
    // the result is null and the caller has to check for that.
    auto record = observer->createDebugInfo(Intents::TETHERING_WRONG_AES_KEY);
    EXPECT_EQ(record, nullptr) << "no device";
    EXPECT_TRUE(console.contains("-----> ERROR a nil UID was detected, no debug info should be saved or sent"));

    registerDevice(std::string("FIRST"));
    registerDevice(std::string("SECOND"));
    console.clear();
    record = observer->createDebugInfo(Intents::TETHERING_WRONG_AES_KEY);
    ASSERT_NE(record, nullptr);
    // Two devices are registered, and the one added last gives its uid.
    EXPECT_EQ(record->thisUid(), "SECOND");
    EXPECT_TRUE(console.contains("-----> Device UID: SECOND"));
    // No user id is stored at this point; the record then carries the word "empty" instead of a
    // blank field.
    EXPECT_EQ(record->thisUserId(), "empty");
    EXPECT_EQ(record->thisType(), 105);
    EXPECT_EQ(record->thisName(), "Tethering");
    EXPECT_EQ(record->thisEvent(), "notification_com.halvorn.tethering.WRONG_AES_KEY");
    EXPECT_TRUE(record->thisDebugInfoContent().empty());

    SettingsManager::sharedInstance().setUserId(std::string("user-3"));
    // A name without a label still makes a record. It takes type 500, the name "UNDEFINED" and the
    // longer event prefix, and differs in nothing else from a labelled one.
    record = observer->createDebugInfo(J6Service::ACTION_BLE_DATA_IN);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->thisUserId(), "user-3");
    EXPECT_EQ(record->thisType(), 500);
    EXPECT_EQ(record->thisName(), "UNDEFINED");
    EXPECT_EQ(record->thisEvent(), "UNDEFINED_notification_com.halvorn.j6.ACTION_BLE_DATA _IN") << "the blank stays";

    // The devices with a uid are still in the list, but there is no search back through them: a
    // last device without a uid means no record.
    registerDevice(std::nullopt);
    EXPECT_EQ(observer->createDebugInfo(Intents::TETHERING_WRONG_AES_KEY), nullptr) << "the last device has no uid";

    // Observed without a UID: the handler's line, then the store-and-send step's own; nothing stored.
    console.clear();
    post(Intents::TETHERING_WRONG_AES_KEY);
    loop.runPending();
    EXPECT_TRUE(console.contains("-----> ERROR a nil UID was detected, no debug info should be saved or sent"));
    // Differs from the line before only by "should be". The first text comes from building the
    // record, this one from the step that would have stored and sent it, so both steps are seen to
    // have stopped.
    EXPECT_TRUE(console.contains("-----> ERROR a nil UID was detected, no debug info saved or sent"));
    EXPECT_EQ(storedRecords(), 0);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(DebugInfoCoordinator, TheDataOfATextOnlyUserInfoBecomesTheNotificationData) {
    auto observer = coordinator();
    struct Step {
        const char* what;
        json userInfo;
        std::optional<std::string> expected;
    };
    // The steps build on one another, because an ignored notification must leave the earlier text
    // in place. The user info counts only as a whole: {"data": "second", "count": 2} holds a
    // usable text, but the number beside it rules it out and "first" stays.
    const Step steps[] = {
        {"nothing yet", nullptr, std::nullopt},
        {"texts only, with data", json{{"uuid", "T"}, {"data", "first"}}, "first"},
        {"no user info keeps it", nullptr, "first"},
        {"without data keeps it", json{{"uuid", "T"}}, "first"},
        {"a number anywhere keeps it", json{{"data", "second"}, {"count", 2}}, "first"},
        {"a data that is no text keeps it", json{{"data", 3}}, "first"},
        {"a later text replaces it", json{{"data", "third"}}, "third"},
    };
    for (const auto& s : steps) {
        // Handled only when the loop turns, so the content is read after runPending().
        post(Intents::TETHERING_ERROR, s.userInfo);
        loop.runPending();
        const auto content = observer->globalDebugInfoContent();
        const auto found = content.find("notificationData");
        if (s.expected) {
            ASSERT_NE(found, content.end()) << s.what;
            EXPECT_EQ(found->second, *s.expected) << s.what;
        } else {
            // Before the first usable text the key is absent, not present with an empty value.
            EXPECT_EQ(found, content.end()) << s.what;
        }
    }
}

TEST_F(DebugInfoCoordinator, SnapshotOfAFreshInstallation) {
    auto observer = coordinator();
    observer->captureGlobalContent();
    const auto content = observer->globalDebugInfoContent();
    // The forms matter as much as the values: decimals keep a fraction even when whole, as in
    // "30.0", while whole-number settings such as BRAKING are written "10". Settings without a
    // value appear as empty text and are not left out.
    const std::map<std::string, std::string> expected = {
        {"collectorURLJ6", ""},
        {"userToken", "false"},
        {"triStatusURL", telemetry::ConfigurationProfile::DEFAULT_TRIP_STATUS_URL()},
        {"userEmail", ""},
        {"MINIMUM_ACCURACY", "30.0"},
        {"LOW_BATTERY_LEVEL", "0.15"},
        {"OKAY_BATTERY_LEVEL", "0.3"},
        {"BRAKING", "10"},
        {"DIRECTION_CHANGE", "7.0"},
        {"METRIC_SYSTEM", "true"},
        {"MOVEMENT_START", "3000.0"},
        {"MOVEMENT_START_SPEED", "2.0"},
        {"DEFAULT_MOVEMENT_STOP_DELAY", "30000.0"},
        {"MOVEMENT_STOP_SPEED", "2.0"},
        {"CAPTURE_HIGHEST_SPEED", "true"},
        {"CAPTURE_RAW_EVENTS", "true"},
        {"HEART_BEAT", "60000"},
        {"AUTO_START", "true"},
        {"AUTO_START_VALUE", "on"},
        {"AUTO_START_CONFIDENCE", "90"},
        {"AUTO_STOP_DELAY", "180000.0"},
        {"AUTO_STOP", "false"},
        {"DEBUG_ENABLED", "false"},
        {"EXTREM_SPEED", "true"},
        {"ANONYMOUS_DRIVING", "false"},
        {"HARD_ACCELERATION", "true"},
        {"SCORE", "true"},
        {"HARD_BRAKING", "true"},
        {"GET_TRIP_STATUS_NOTIFICATION", "false"},
        {"TRIP_NOTIFICATION", "true"},
        {"CONTEST_NOTIFICATION", "false"},
        {"LOCALE_KEY_CHANGE", "en"},
        {"USE_ONLY_WIFI", "false"},
        {"LAST_TRIP_TRANSMITTED_TIME", "-1.0"},
        {"SEND_TRIP_FAILURE_NOTIFICATION", "false"},
        {"USER_MODE", ""},
        {"TELEMETRY_LOGS", "false"},
        {"ACTION_J6_NOTIFICATION", "false"},
        {"isJ6IsPresent", "false"},
        {"isBatteryOkay", "true"},
        {"isManualTrip", "false"},
    };
    // These depend on the machine the test runs on, so only their presence and their form, "true"
    // or "false", can be checked.
    const char* deviceFlags[] = {"isGPSEnabled",          "isBluetoothModeEnabled", "isWifiEnabled",
                                 "isAirplaneModeEnabled", "isCellularDataEnabled",  "isBackgroungRefreshSettingNotFound"};
    EXPECT_EQ(content.size(), expected.size() + std::size(deviceFlags));
    // The table has 41 entries and the flags are 6. The first check ties the size to the two lists
    // here, this one to the fixed number, so a key added on one side only is noticed.
    EXPECT_EQ(content.size(), 47u);
    for (const auto& [key, value] : expected) {
        auto found = content.find(key);
        ASSERT_NE(found, content.end()) << key;
        EXPECT_EQ(found->second, value) << key;
    }
    for (const char* key : deviceFlags) {
        auto found = content.find(key);
        ASSERT_NE(found, content.end()) << key;
        EXPECT_TRUE(found->second == "true" || found->second == "false") << key << ": " << found->second;
    }
}

TEST_F(DebugInfoCoordinator, SnapshotWritesNumbersInTheirFormsAndKeepsOtherKeys) {
    auto observer = coordinator();
    auto& settings = SettingsManager::sharedInstance();
    struct Case {
        double value;
        const char* text;
    };
    // Whole values get ".0", and very small or large ones change to an exponent: fifteen digits
    // are still written out, while 1e15 is not. The sum of 0.1 and 0.2 is not exactly 0.3 in
    // binary, yet it must read "0.3", so the text is rounded below full precision.
    const Case decimals[] = {{30, "30.0"}, {0.15, "0.15"}, {2.5, "2.5"}, {-1, "-1.0"}, {0.00001, "1e-05"},
                             {1e15, "1e+15"}, {123456789012345.0, "123456789012345.0"}, {0.1 + 0.2, "0.3"}};
    for (const auto& c : decimals) {
        settings.setMinimumAccuracy(c.value);
        // The content is a snapshot; a changed setting shows only after another capture.
        observer->captureGlobalContent();
        EXPECT_EQ(observer->globalDebugInfoContent().at("MINIMUM_ACCURACY"), c.text) << c.value;
    }
    settings.setBraking(-1);
    settings.setHeartbeat(0);
    settings.setIsDebug(true);
    settings.setUserMode(std::string("4"));
    // Puts a number where a text is expected. The snapshot must then give an empty text and not
    // "42".
    platform::UserDefaults::standard().setInteger("userEmail", 42);
    observer->captureGlobalContent();
    auto content = observer->globalDebugInfoContent();
    EXPECT_EQ(content.at("BRAKING"), "-1");
    EXPECT_EQ(content.at("HEART_BEAT"), "0");
    EXPECT_EQ(content.at("DEBUG_ENABLED"), "true");
    EXPECT_EQ(content.at("USER_MODE"), "4");
    // No tag is listed in this test. On a fresh installation this entry is "false"; it turns with
    // the user mode "4" set above.
    EXPECT_EQ(content.at("isJ6IsPresent"), "true");
    EXPECT_EQ(content.at("userEmail"), "") << "a number is no e-mail text";

    // The handler's entry lives beside the snapshot; a second snapshot leaves it and adds nothing.
    post(Intents::TETHERING_ERROR, json{{"data", "between"}});
    loop.runPending();
    observer->captureGlobalContent();
    content = observer->globalDebugInfoContent();
    // The 47 entries of the snapshot and the handler's notificationData. A capture overwrites its
    // own keys and leaves others alone, so the size stays the same however often it runs.
    EXPECT_EQ(content.size(), 48u);
    EXPECT_EQ(content.at("notificationData"), "between");
}

TEST_F(DebugInfoCoordinator, TheSnapshotHoldsTheEmailButNoSecretAndNothingOfItReachesALogLine) {
    const std::string email = "jane.doe@example.org";
    const std::string token = "tok-7f3a9c-secret";
    auto& settings = SettingsManager::sharedInstance();
    settings.setUserId(std::string("user-5"));
    settings.setCollectorURLJ6(std::string("https://collector.example/j6"));
    // An unusual text on purpose of the search below: a mode such as "4" would turn up in many
    // console lines by chance.
    settings.setUserMode(std::string("mode-under-test"));
    platform::UserDefaults::standard().setString("userEmail", email);
    registerDevice(std::string("UID-5"));

    auto observer = coordinator();
    observer->captureGlobalContent();
    // Only whether a token exists goes into the snapshot. Storing one turns this entry to "true"
    // at the next capture, and the token's text must not show up under any key.
    EXPECT_EQ(observer->globalDebugInfoContent().at("userToken"), "false");
    settings.setToken(token);
    observer->captureGlobalContent();
    const auto content = observer->globalDebugInfoContent();
    EXPECT_EQ(content.at("userEmail"), email);
    EXPECT_EQ(content.at("userToken"), "true");
    for (const auto& [key, value] : content) EXPECT_EQ(value.find(token), std::string::npos) << key;

    // A whole round of records meanwhile: handled, stored, sent, marked.
    post(Intents::TETHERING_ERROR, json{{"data", "link error"}});
    (void)observer->saveAndSend("sendEmailAction", nullptr, std::nullopt);
    // Two records: one from the posted notification, one from the direct call.
    ASSERT_TRUE(drained(2));
    const std::vector<std::string> texts = {email, token, content.at("collectorURLJ6"), content.at("USER_MODE"),
                                            content.at("triStatusURL")};
    // Goes through the console lines of the whole test, including those written while the two
    // records were stored, sent and removed.
    for (const auto& line : console.lines())
        for (const auto& text : texts) EXPECT_EQ(line.find(text), std::string::npos) << text << " in: " << line;
}

TEST_F(DebugInfoCoordinator, SaveAndSendStoresTheRecordSendsItAndTheAcceptedRecordIsRemoved) {
    SettingsManager::sharedInstance().setUserId(std::string("user-1"));
    registerDevice(std::string("UID-7"));
    auto observer = coordinator();
    // With no event text, no record and no extra content, everything comes from defaults: the
    // event "none specified", type 1 and the name "debugInfoManager". The returned id belongs to a
    // row already written.
    const auto id = observer->saveAndSend("", nullptr, std::nullopt);
    ASSERT_TRUE(id.has_value());
    // Read before the loop turns again, so the answer cannot have been worked on yet and the row
    // still has its first status.
    const auto row = storedRow(*id);
    ASSERT_TRUE(row.has_value()) << "stored before the answer comes";
    EXPECT_EQ(row->status, "local");

    ASSERT_TRUE(drained(1));
    const auto bodies = uploads();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["event"], "none specified");
    EXPECT_EQ(bodies[0]["type"], 1);
    EXPECT_EQ(bodies[0]["name"], "debugInfoManager");
    EXPECT_EQ(bodies[0]["uid"], "UID-7");
    EXPECT_EQ(bodies[0]["userId"], "user-1");
    EXPECT_EQ(bodies[0]["content"], json::object());
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_TRUE(console.contains("-----> myBackgroundRealm.delete debug info id  " + std::to_string(*id)));
    EXPECT_FALSE(storedRow(*id).has_value());
    // An accepted record goes through three steps: a mark is written, the row is removed, the mark
    // is dropped. The last step may come after the row is gone, so it gets a wait of its own.
    EXPECT_TRUE(loop.runUntil([] { return !platform::UserDefaults::standard().hasKey(tools::AcceptedDebugInfos::defaultsKey); }, 20s))
        << "the mark written before the removal is dropped once the removal is done";
}

// From a stop on a record is stored as ever (termination's own among them) but not sent: it stays
// as it was, for the next run.
TEST_F(DebugInfoCoordinator, FromAStopOnARecordIsStoredButNotSent) {
    SettingsManager::sharedInstance().setUserId(std::string("user-1"));
    registerDevice(std::string("UID-7"));
    auto observer = coordinator();
    // Called before the save, so the record meets the stop at the very beginning of its way. The
    // save itself must still work and give an id.
    tools::HttpClient::stopStartingTransfers();
    const auto id = observer->saveAndSend("", nullptr, std::nullopt);
    ASSERT_TRUE(id.has_value());
    // Loop, queue and loop again: a send or a status change on its way through either would be
    // done by now, which makes the empty upload list meaningful.
    loop.runPending();
    platform::DispatchQueue::global().drain();
    loop.runPending();
    EXPECT_TRUE(uploads().empty());
    const auto row = storedRow(*id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->status, "local") << "left as it was";
    // Still zero: not starting is no refusal, so the retry rule is not applied and the next run
    // finds the record as if it were new.
    EXPECT_EQ(row->attempts, 0);
}

// A stop while the record's send waits in the client's queue: the send does not begin, and the
// record stays as it was, with no failed attempt.
TEST_F(DebugInfoCoordinator, ASendAStopKeptFromBeginningLeavesTheRecordAsItWas) {
    SettingsManager::sharedInstance().setUserId(std::string("user-1"));
    registerDevice(std::string("UID-7"));
    auto observer = coordinator();
    // Keeps the client's workers occupied, so that the record's send is accepted by the client but
    // has to wait in its queue.
    tools::testing::BusyTransfers busy(server);
    const auto id = observer->saveAndSend("", nullptr, std::nullopt);
    ASSERT_TRUE(id.has_value());
    const auto before = storedRow(*id);
    ASSERT_TRUE(before.has_value());
    // The busy transfers plus the waiting one. Stopping before the send is in the queue would test
    // the case above instead of this one.
    ASSERT_TRUE(loop.runUntil([&] { return tools::HttpClient::transfersUnderWay() == busy.workers + 1; }, 5s))
        << "the send waits behind the busy workers";
    // The stop must come before the release. The other way round, a freed worker could take the
    // waiting send and the record would leave.
    tools::HttpClient::stopStartingTransfers();
    busy.release();
    ASSERT_TRUE(loop.runUntil([&] { return console.contains("not started: the run is stopping"); }, 5s));
    platform::DispatchQueue::global().drain();
    loop.runPending();
    EXPECT_TRUE(uploads().empty());
    const auto row = storedRow(*id);
    ASSERT_TRUE(row.has_value());
    // Status, attempts and next attempt are compared with the row as it was before the stop,
    // because marking the send as failed would change all three.
    EXPECT_EQ(row->status, before->status);
    EXPECT_EQ(row->attempts, before->attempts);
    EXPECT_EQ(row->nextAttempt, before->nextAttempt);
}

TEST_F(DebugInfoCoordinator, TheCallersContentIsMergedIntoTheRecordAndWinsOnAClash) {
    answerWith(sim::ScriptedResponse::with(500));  // the records stay where they can be read
    auto observer = coordinator();
    // Makes a record with a uid and event of its own, so the checks can tell a record that was
    // handed in from one the coordinator built.
    auto given = [](tools::DebugInfo::Content content) {
        return std::make_shared<tools::DebugInfo>(std::string("user-2"), std::string("OTHER-UID"), int64_t{7}, std::string("Caller"),
                                                  std::string("mailSentFailure"), content);
    };
    // A record given without any registered device: used as it is, its UID not looked at.
    console.clear();
    auto id = observer->saveAndSend("ignored", given({{"a", "0"}, {"keep", "k"}}), tools::DebugInfo::Content{{"a", "1"}, {"b", "2"}});
    ASSERT_TRUE(id.has_value());
    // The record brings a = 0 and keep = k, the call brings a = 1 and b = 2. The result has three
    // keys: a = 1 from the call, b added, and keep untouched. The event passed to the call is not
    // used, since the record has its own.
    EXPECT_EQ(observer->getDebugInfo(*id)->thisDebugInfoContent(),
              (tools::DebugInfo::Content{{"a", "1"}, {"b", "2"}, {"keep", "k"}}));
    EXPECT_EQ(observer->getDebugInfo(*id)->thisEvent(), "mailSentFailure");
    EXPECT_EQ(observer->getDebugInfo(*id)->thisUid(), "OTHER-UID");
    EXPECT_FALSE(console.contains("nil UID"));

    // Without a record and without a device: only the line, nothing stored, the content nowhere.
    EXPECT_EQ(observer->saveAndSend("mailSentFailure", nullptr, tools::DebugInfo::Content{{"error", "x"}}), std::nullopt);
    EXPECT_TRUE(console.contains("-----> ERROR a nil UID was detected, no debug info saved or sent"));
    // Only the first record is stored: the refused call left no row behind.
    EXPECT_EQ(storedRecords(), 1);

    registerDevice(std::string("UID-8"));
    // With a device registered, the same call builds the record itself, and the extra content
    // becomes its whole content.
    id = observer->saveAndSend("mailSentFailure", nullptr, tools::DebugInfo::Content{{"error", "x"}});
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(observer->getDebugInfo(*id)->thisDebugInfoContent(), (tools::DebugInfo::Content{{"error", "x"}}));
    id = observer->saveAndSend("onUserLoggedOut", given({{"k", "v"}}), std::nullopt);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(observer->getDebugInfo(*id)->thisDebugInfoContent(), (tools::DebugInfo::Content{{"k", "v"}}));
}

TEST_F(DebugInfoCoordinator, TheStatusHandlerReadsTheIdAndStatusOutOfTheMessageAlone) {
    registerDevice(std::string("UID-1"));
    auto observer = coordinator();
    // Uses save() and not saveAndSend(), so the row stays "local" and nothing but the handler can
    // change it.
    auto store = [&] {
        auto record = std::make_shared<tools::DebugInfo>(std::string("u"), std::string("UID-1"), int64_t{1}, std::string("n"),
                                                         std::string("e"), tools::DebugInfo::Content{});
        return observer->save(record);
    };
    struct Case {
        const char* what;
        int64_t code;
        std::function<std::string(int64_t id)> message;
        // No value means that the row must be gone: "sent" removes a record instead of giving it a
        // status.
        std::optional<std::string> status;  // the row's status afterwards; none: removed
        bool refusalPrinted;
    };
    const std::string refused = "status must be one of the available valid statuses.";
    // A message is the id directly followed by a status word: for id 17, "17sent" removes row 17
    // and "17failed" marks it. Twenty digits do not fit a 64-bit id and change nothing. In the
    // last case digits are found, but the text left over is no valid status, so the change is
    // refused with a printed line.
    const Case cases[] = {
        {"accepted", 201, [](int64_t id) { return std::to_string(id) + "sent"; }, std::nullopt, false},
        {"the code plays no part", 500, [](int64_t id) { return std::to_string(id) + "sent"; }, std::nullopt, false},
        {"another status word", 0, [](int64_t id) { return std::to_string(id) + "failed"; }, "failed", false},
        {"no digit", 200, [](int64_t) { return std::string("sent"); }, "local", false},
        {"twenty digits", 200, [](int64_t) { return std::string("12345678901234567890sent"); }, "local", false},
        {"digits that leave no status word", 0,
         [](int64_t id) { return "DebugInfo id " + std::to_string(id) + " is not ready, next in 3"; }, "local", true},
    };
    for (const auto& c : cases) {
        const int64_t id = store();
        // The refusal line must come from this case, so the lines of the cases before it are
        // dropped.
        console.clear();
        observer->onTransmissionAnswer(c.code, c.message(id));
        // The handler does not finish its work in the call, so queue and loop are run before the
        // row is read.
        platform::DispatchQueue::global().drain();
        loop.runPending();
        const auto row = storedRow(id);
        if (c.status) {
            ASSERT_TRUE(row.has_value()) << c.what;
            EXPECT_EQ(row->status, *c.status) << c.what;
        } else {
            EXPECT_FALSE(row.has_value()) << c.what;
        }
        EXPECT_EQ(console.contains(refused), c.refusalPrinted) << c.what;
    }
    EXPECT_EQ(server.requestCount(), 0u) << "the handler sends nothing itself";
}

TEST_F(DebugInfoCoordinator, ControllerWrappersSayWhatFailed) {
    auto observer = coordinator();
    auto record = std::make_shared<tools::DebugInfo>(std::string("u"), std::string("UID"), int64_t{1}, std::string("n"),
                                                     std::string("e"), tools::DebugInfo::Content{});
    // Turns a call into the text of its exception. Other exception types are not caught and fail
    // the test, and a call that throws nothing gives a text no expected description matches.
    auto managerReason = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const PellicorExceptions& e) {
            return e.description();
        } catch (const tools::ToolsExceptions& e) {
            return e.description();
        }
        return "nothing thrown";
    };
    EXPECT_TRUE(observer->isReady());
    const int64_t id = observer->save(record);
    EXPECT_EQ(observer->getDebugInfo(id)->thisId(), id);
    // The record just saved is the only one stored, so it must be the next in line.
    EXPECT_EQ(observer->getNextDebugInfoToTransmit()->thisId(), id);
    struct Case {
        std::string description;
        std::function<void()> call;
    };
    // Missing arguments are refused with a fixed text before any store access matters, so the
    // descriptions can be compared in full. In the second row both arguments are missing, and the
    // id is the one complained about.
    const Case cases[] = {
        {R"(DebugInfoManager(reason: "id annot be nil."))", [&] { observer->getDebugInfo(std::nullopt); }},
        {R"(DebugInfoController(reason: "id cannot be nil."))", [&] { observer->update(std::nullopt, nullptr); }},
        {R"(DebugInfoController(reason: "debugInfo cannot be nil."))", [&] { observer->update(1, nullptr); }},
        {R"(DebugInfoController(reason: "debugInfo cannot be nil."))", [&] { observer->save(nullptr); }},
    };
    for (const auto& c : cases) EXPECT_EQ(managerReason(c.call), c.description);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // description begins with the text. The rest holds the underlying error and is left open.
    EXPECT_EQ(managerReason([&] { observer->getDebugInfo(id + 100); }).rfind(R"(DebugInfoManager(reason: "Failed to read debug info with error )", 0),
              0u);

    // A database that fails under the controller: restated in the coordinator's words.
    tools::Database::current().execute("DROP TABLE RealmDebugInfo");
    EXPECT_EQ(managerReason([&] { observer->clearDb(); }).rfind(R"(DebugInfoController(reason: "Failed to clearDb with DebugInfoController()", 0), 0u);
    EXPECT_EQ(managerReason([&] { observer->update(id, record); })
                  .rfind(R"(DebugInfoController(reason: "Failed to update debugInfo id )" + std::to_string(id) + " with error ", 0),
              0u);

    // Without a controller: nothing to read, store or send, and no call back.
    observer->setController(nullptr);
    EXPECT_FALSE(observer->isReady());
    EXPECT_EQ(managerReason([&] { observer->update(1, record); }),
              R"(DebugInfoController(reason: "DebugInfoController's ransmitter must hold a url."))");
    EXPECT_EQ(managerReason([&] { observer->getDebugInfo(1); }).rfind(R"(DebugInfoManager(reason: "Failed to read debug info)", 0), 0u);
    EXPECT_NE(managerReason([&] { observer->save(record); }), "nothing thrown");
    EXPECT_EQ(observer->getNextDebugInfoToTransmit(), nullptr);
    // Without a controller clearing has nothing to do and is silent, unlike the case above, where
    // a controller was there and its statement failed.
    EXPECT_NO_THROW(observer->clearDb());
    // The false result is the only sign that nothing was started; the callback must not run, so a
    // caller cannot wait for it.
    EXPECT_FALSE(observer->transmitNextDebugInfo([](int64_t, const std::string&) { ADD_FAILURE() << "never called"; }));
    observer->sendNextDebugInfo();
    loop.runPending();
    EXPECT_EQ(server.requestCount(), 0u);

    // A controller whose transmitter has no address is not ready.
    observer->setController(std::make_shared<tools::DebugInfoController>(std::make_shared<tools::DebugInfoTransmitter>(std::string())));
    EXPECT_FALSE(observer->isReady());
}

// Another program held the store when the coordinator first reached it: the coordinator still
// observes, and reaches the store again at its next use, so what happens later is recorded and sent.
TEST_F(DebugInfoCoordinator, AStoreHeldAtItsFirstUseIsReachedAgainAtTheNext) {
    registerDevice(std::string("UID-1"));
    // In milliseconds. A held store is then given up on quickly, and the failures that follow come
    // within the test's time.
    tools::Database::setBusyTimeoutForTests(20);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(tools::Database::defaultPath().c_str(), &holder), SQLITE_OK);
    // Closes the handle on an early exit too, so a failed assertion does not leave the store
    // locked.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closed(holder, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto observer = coordinator();
    EXPECT_EQ(observer->controller(), nullptr) << "the store could not be reached";
    EXPECT_EQ(linesContaining("Failed to initialize DebugInfoManager with error"), 1u);
    // Observed while the store still cannot be reached: a record not stored, and counted.
    post(Intents::TETHERING_WRONG_AES_KEY, json{{"data", "response is 0 or empty"}});
    loop.runPending();
    // Losses are counted per table. The notification was handled, which shows that the coordinator
    // observes even without a controller, but its one record could not be written.
    EXPECT_EQ(tools::Database::failedWrites(), (std::map<std::string, int64_t>{{"RealmDebugInfo", 1}}));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    // Closed at once and not at the end of the test, so that nothing of the other program is left
    // when the next record is stored.
    closed.reset();

    post(Intents::TETHERING_WRONG_AES_KEY, json{{"data", "response is 0 or empty"}});
    // Only the second notification gives an upload. The first one was lost for good; it is not
    // kept in memory and stored later.
    ASSERT_TRUE(drained(1)) << "the record was stored and sent";
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_NE(uploads()[0].dump().find(tethering::Intents::TETHERING_WRONG_AES_KEY), std::string::npos) << uploads()[0].dump();
    EXPECT_EQ(tools::Database::failedWrites(), (std::map<std::string, int64_t>{{"RealmDebugInfo", 1}})) << "nothing more lost";
}

// The store was held when the coordinator was made and is free again: what an earlier process
// left is sent by the launch pass, and a record is updated, with no new event first.
TEST_F(DebugInfoCoordinator, AStoreHeldWhenTheCoordinatorWasMadeIsReachedByTheLaunchPass) {
    tools::Database::setBusyTimeoutForTests(20);
    auto observer = coordinatorMadeWhileTheStoreIsHeld();
    // Possible only now: the helper has let go of the store on its return, while the coordinator
    // still has no controller.
    storeAsAnEarlierProcess("earlier");
    // The pass has to reach for the store itself, as no notification or save has come before it to
    // do so.
    observer->sendStoredDebugInfos();
    ASSERT_TRUE(drained(1));
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0].value("event", ""), "earlier");
}

TEST_F(DebugInfoCoordinator, AStoreHeldWhenTheCoordinatorWasMadeIsReachedByAnUpdate) {
    tools::Database::setBusyTimeoutForTests(20);
    auto observer = coordinatorMadeWhileTheStoreIsHeld();
    const int64_t id = storeAsAnEarlierProcess("earlier");
    auto record = std::make_shared<tools::DebugInfo>(std::string("user-1"), std::string("UID-1"), int64_t{1},
                                                     std::string("debugInfoManager"), std::string("updated"),
                                                     tools::DebugInfo::Content{});
    // The row exists, but the coordinator was made without a controller. The update must get one
    // first; otherwise it would throw the error about a missing address.
    EXPECT_NO_THROW(observer->update(id, record));
    const auto row = storedRow(id);
    ASSERT_TRUE(row.has_value());
    // The event is looked for inside the row's JSON text, which shows that the update reached the
    // store.
    EXPECT_NE(row->jsonData.find("updated"), std::string::npos) << row->jsonData;
}

// Still held when a record is saved: the failure says the store could not be used, not that an
// address is missing.
TEST_F(DebugInfoCoordinator, ASaveWhileTheStoreIsStillHeldFailsWithTheStoresOwnError) {
    tools::Database::setBusyTimeoutForTests(20);
    const auto record = std::make_shared<tools::DebugInfo>(std::string("user-1"), std::string("UID-1"), int64_t{1},
                                                           std::string("debugInfoManager"), std::string("held"),
                                                           tools::DebugInfo::Content{});
    // A step the file has not had yet: no connection is usable until it is written, which the
    // held lock refuses.
    tools::SchemaRegistry::addStatements("test.debuginfo.later", {{"CREATE TABLE IF NOT EXISTS later_step (id INTEGER)"}});
    // Taken after the extra schema step is registered and before the coordinator is made. It stays
    // in force to the end of the test, so the save meets the same lock as the creation did.
    auto hold = holdStore();
    auto observer = coordinator();
    ASSERT_EQ(observer->controller(), nullptr);
    try {
        observer->save(record);
        ADD_FAILURE() << "saved through a held store";
    } catch (const tools::ToolsExceptions& e) {
        // Two parts are checked: the wrapper's own words and SQLite's message inside them. The
        // second tells a locked store from a missing address.
        EXPECT_NE(e.description().find("Failed to save the record"), std::string::npos) << e.description();
        EXPECT_NE(e.description().find("database is locked"), std::string::npos) << e.description();
    }
}

// Another program holds the store past the busy wait when a record is to be saved: the record is
// counted as not stored, so the run can say so and end with the status of a loss.
TEST_F(DebugInfoCoordinator, ARecordTheHeldStoreRefusesIsCountedAsNotStored) {
    registerDevice(std::string("UID-1"));
    auto observer = coordinator();
    // Unlike the tests above, the store was free at creation. From here on only the single write
    // can fail, not the opening.
    ASSERT_NE(observer->controller(), nullptr);
    // Shortens the wait to 20 milliseconds on the connection already in use, so the write below is
    // refused almost at once.
    tools::Database::current().query("PRAGMA busy_timeout = 20");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(tools::Database::defaultPath().c_str(), &holder), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closed(holder, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    post(Intents::TETHERING_WRONG_AES_KEY, json{{"data", "response is 0 or empty"}});
    // The notification is handled in this turn, while the lock is held; releasing it before would
    // let the record be stored.
    loop.runPending();
    EXPECT_EQ(tools::Database::failedWrites(), (std::map<std::string, int64_t>{{"RealmDebugInfo", 1}}));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    closed.reset();
    // The lock is gone and the count is still zero, so a record counted as not stored is not
    // written later.
    EXPECT_EQ(storedRecords(), 0);
}

// A refusal the store could not mark (another program held it): the record stays "local", no
// record is counted lost, and the coordinator takes it again in the same run.
TEST_F(DebugInfoCoordinator, ARecordWhoseFailureTheHeldStoreCouldNotMarkIsTakenAgainInTheSameRun) {
    registerDevice(std::string("UID-1"));
    // Stored before the lock is taken, since afterwards this write would be refused as well.
    const int64_t id = storeAsAnEarlierProcess("left unsent");
    auto observer = coordinator();
    ASSERT_NE(observer->controller(), nullptr);
    tools::Database::current().query("PRAGMA busy_timeout = 20");
    answerWith(sim::ScriptedResponse::with(503));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(tools::Database::defaultPath().c_str(), &holder), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closed(holder, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    observer->sendStoredDebugInfos();
    // The request goes out although the store is locked, for the pass only had to read. The
    // failure comes when the refused record is to be marked, and this line is the sign to wait for
    // before letting go of the lock.
    ASSERT_TRUE(loop.runUntil([&] { return linesContaining("Failed to update status failed") > 0; }, 20s));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    closed.reset();
    ASSERT_EQ(server.requestCount(), 1u);
    ASSERT_TRUE(storedRow(id).has_value());
    // The mark was not written, so neither a failed attempt nor a due time is in the row. The
    // resend loop, which looks for failed records, would not find it.
    EXPECT_EQ(storedRow(id)->status, "local");
    EXPECT_TRUE(tools::Database::failedWrites().empty()) << "the record stays stored";

    answerWith(sim::ScriptedResponse::with(201));
    // Moves the clock by one checking period, which is when the coordinator takes the record
    // again.
    loop.advance(tools::TransmitFailed::sharedInstance().checkEveryMinute);
    ASSERT_TRUE(drained(1)) << "taken again and accepted";
    // The refused request and the accepted one, no third.
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(loop.timerCount(), 0u) << "the retake is taken once: nothing of it is left to fire again";
}

// The back end accepts a record while another program holds the store: the worker's removal
// waits, and a stop's deadline ends that wait after the run's last turn, so the completion the
// removal posts never runs. The mark is on disk already then: no later launch sends the record.
TEST_F(DebugInfoCoordinator, ARecordAcceptedWhoseRemovalOutlastsTheRunIsMarkedBeforeTheRemovalIsTried) {
    registerDevice(std::string("UID-1"));
    const int64_t id = storeAsAnEarlierProcess("accepted at the stop");
    auto observer = coordinator();
    ASSERT_NE(observer->controller(), nullptr);
    tools::Database::setBusyTimeoutForTests(60000);  // the stop's deadline ends the wait, as in a run
    // The lock handle is set in the server's handler and released by the test, so both do it under
    // this mutex.
    std::mutex holding;
    Hold hold(nullptr, &sqlite3_close);
    // Taken before the answer leaves: the removal that follows it meets the held store.
    server.on(debugPath, [&](const sim::ReceivedRequest&) {
        std::lock_guard lock(holding);
        sqlite3* holder = nullptr;
        sqlite3_open(tools::Database::defaultPath().c_str(), &holder);
        // Handed over before the transaction begins, so the handle is closed later whatever BEGIN
        // returns.
        hold.reset(holder);
        // The coordinator may be writing at that moment. This handle waits up to ten seconds for
        // its turn instead of failing at once.
        sqlite3_busy_timeout(holder, 10000);
        EXPECT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        return sim::ScriptedResponse::with(201);
    });
    // Set from the thread that waits for the store and read by the loop's condition, hence atomic.
    std::atomic<bool> removalWaits{false};
    // Called when an access finds the store busy. It tells the test that the removal has really
    // met the lock, which no time limit could show reliably.
    tools::Database::onBusyWaitForTests([&] { removalWaits = true; });
    observer->sendStoredDebugInfos();
    ASSERT_TRUE(loop.runUntil([&] { return removalWaits.load(); }, 20s)) << "the removal never met the held store";
    // The deadline is now, so the wait of up to a minute ends here and the removal comes back
    // refused.
    tools::Database::endBusyWaitsBy(std::chrono::steady_clock::now());  // the stop's deadline
    platform::DispatchQueue::global().drain();  // the removal is refused; its completion is never run

    // The row is still there, as its removal was refused, so the expected mark can be worked out
    // from it.
    const auto mark = tools::AcceptedDebugInfos::markOf(*storedRow(id));
    // Read through a separate defaults object and not through the standard one, to see what was
    // really saved.
    const auto stored = platform::UserDefaults("corvane").arrayForKey(tools::AcceptedDebugInfos::defaultsKey);
    ASSERT_TRUE(stored.has_value()) << "no mark on disk";
    EXPECT_EQ(*stored, json::array({mark}));
    // The closing lines tell the removal the store counted, in words and in counts alike.
    EXPECT_EQ(StoreCheck::notMarkedLines(),
              std::vector<std::string>{"1 diagnostics record accepted by the back end could not be removed from the store (not sent again)"});
    EXPECT_EQ(StoreCheck::notStoredText(), "1 record not removed (1 diagnostics record)");
    {
        // Closing the handle rolls its transaction back and frees the store.
        std::lock_guard lock(holding);
        hold.reset();
    }
    // The callback refers to a variable of this test and must not outlive it.
    tools::Database::onBusyWaitForTests({});
    EXPECT_EQ(server.requestCount(), 1u);
}

// A mark that outlived its row (the removal went, its completion never ran), then a later record
// under the same id (the newest id comes back once its row goes) and the same time (the clock of a
// replayed run stands still): the launch keeps that record and sends it.
TEST_F(DebugInfoCoordinator, AMarkThatOutlivedItsRowRemovesNoLaterRecordUnderItsIdAndTime) {
    registerDevice(std::string("UID-1"));
    const int64_t removed = storeAsAnEarlierProcess("accepted and removed");
    const auto earlier = storedRow(removed);
    ASSERT_TRUE(earlier.has_value());
    // The mark is made from the row as it was and added by hand; the removal below then leaves it
    // standing alone, as a run that ended between the two steps would.
    ASSERT_TRUE(tools::AcceptedDebugInfos::marks().add(tools::AcceptedDebugInfos::markOf(*earlier)));
    tools::RealmDatabaseManager().deleteDebugInfo(removed);
    const int64_t later = storeAsAnEarlierProcess("willTerminate");
    // Both equalities are needed for the case to arise: the id has come back and the time is the
    // same, so neither can tell the marked record from this new one.
    ASSERT_EQ(later, removed);
    ASSERT_EQ(storedRow(later)->timeStamp, earlier->timeStamp);

    coordinator()->sendStoredDebugInfos();
    // If the old mark were taken to mean the new row, the store would be empty without any upload;
    // drained(1) would then run out of time.
    ASSERT_TRUE(drained(1)) << "the later record was removed unsent";
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0]["event"], "willTerminate");
    EXPECT_TRUE(loop.runUntil([] { return !platform::UserDefaults::standard().hasKey(tools::AcceptedDebugInfos::defaultsKey); }, 20s))
        << "the mark that stood for nothing is dropped";
}

TEST_F(DebugInfoCoordinator, WithoutAnEndpointItObservesNothing) {
    // A changed copy is loaded before the coordinator is made, because the address is taken at its
    // creation. Both the explicit address and the beta host entry are removed from it.
    json settings = platform::Configuration::shared().raw();
    settings["urls"].erase("debugInfoBeta");
    settings["hosts"].erase("beta");
    platform::Configuration::loadJson(settings);
    registerDevice(std::string("UID-1"));
    auto observer = coordinator();
    EXPECT_TRUE(console.contains(R"(Failed to initialize DebugInfoManager with error DebugInfoTransmitter(reason: "url cannot be nil."))"));
    EXPECT_EQ(observer->controller(), nullptr);
    EXPECT_FALSE(observer->isReady());
    console.clear();
    post(Intents::TETHERING_WRONG_AES_KEY, json{{"data", "response is 0 or empty"}});
    loop.runPending();
    // Not even the handler's line appears, so nothing is observed at all. This differs from a
    // store that is held at creation: there the coordinator keeps observing and tries again at its
    // next use.
    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(observer->globalDebugInfoContent().empty());
    EXPECT_EQ(storedRecords(), 0);
}

}  // namespace
}  // namespace app
