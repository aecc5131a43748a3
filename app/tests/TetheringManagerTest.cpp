// The tag-link manager: its start-up and commands against the real tethering facade, the web-UI
// events it makes of the tag link's notifications, and a whole session with the scripted tag on
// the in-memory Bluetooth link reaching the web UI through the bridge.
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/managers/Device.h"
#include "app/managers/SettingsManager.h"
#include "app/managers/TetheringManager.h"
#include "app/tests/EventBridgeDouble.h"
#include "app/tests/ManagerDoubles.h"
#include "platform/application/UserNotificationCenter.h"
#include "platform/bluetooth/InMemoryTransport.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/tag/ScriptedTag.h"
#include "tethering/api/ComunicationService.h"
#include "tethering/api/Intents.h"
#include "tethering/service/TetheringService.h"
#include "tethering/session/J6Service.h"
#include "tools/tests/TestRsaKeys.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tethering::Intents;
using tethering::J6Service;

const std::string linkTag = "54:4A:12:34:56:78";  // the scripted tag's address

// Reads whitespace-separated hex numbers, so "55 21" gives the two bytes 0x55 and 0x21. The blanks
// matter: "5521" would be read as one number and cut to its low byte, 0x21. Reading stops at the
// first token that is not hex, and the bytes read up to there are returned.
std::vector<uint8_t> tagLinkBytes(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    unsigned value;
    while (in >> std::hex >> value) out.push_back(static_cast<uint8_t>(value));
    return out;
}

// Each test gets its own bridge double but works on the managers' shared instances, so a test must
// set the settings it depends on and cannot count on the order in which tests run.
class TagLinkManager : public ::testing::Test {
protected:
    // The members are initialized before this body runs, so manager and bridge both exist here. A
    // test that wants no bridge has to take it away again with setBridge(nullptr).
    TagLinkManager() { manager->setBridge(bridge); }
    // The transport is static state that outlives the fixture, and tests add tags to it. The reset
    // runs before the members are destroyed, so env and loop still exist at that point.
    ~TagLinkManager() override { platform::InMemoryTransport::resetForTests(); }

    // The default nullptr becomes a JSON null, which selects the post without any user info. That
    // is a different case from an empty dictionary, and the identity test relies on it.
    static void post(const std::string& name, const json& userInfo = nullptr) {
        if (userInfo.is_null()) platform::NotificationCenter::defaultCenter().post(name);
        else platform::NotificationCenter::defaultCenter().post(name, {}, userInfo);
    }
    // The bodies of the notices asked for since the last call.
    std::vector<std::string> newNotices() {
        // Keeps a position in the full list of requests: with one notice seen and three in the
        // list, it returns the bodies at index 1 and 2 and moves noticesSeen to 3. Every call
        // therefore uses up what it returns, and a second call right after it gives an empty list.
        std::vector<std::string> bodies;
        const auto added = platform::UserNotificationCenter::current().addedRequests();
        for (auto i = noticesSeen; i < added.size(); ++i) bodies.push_back(added[i].content.body);
        noticesSeen = added.size();
        return bodies;
    }
    // Expected texts are looked up by key through the notification centre's own localization call,
    // so the tests compare notices without containing any translated wording.
    static std::string noticeText(const std::string& key) {
        return platform::NotificationContent::localizedUserNotificationString(key);
    }
    // A tag user as the profile leaves one behind.
    static void signIn(const std::string& userId) {
        // Only fills the settings. The facade learns of the user, the collector and the tag list
        // when start() is called afterwards, so signIn() has to come first.
        auto& settings = SettingsManager::sharedInstance();
        settings.setUserId(userId);
        settings.setCollectorURLJ6(std::string("https://collector.example/1.0/j6"));
        settings.setJ6ListMacAddress({linkTag});
    }

    // Declared first, so it is built before the singletons below are fetched and destroyed after
    // the other members are gone. Keep it at the top when adding members.
    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::RunLoop& loop = platform::RunLoop::main();
    std::shared_ptr<testing::DebugInfoManagerDouble> debugInfo = testing::DebugInfoManagerDouble::installed();
    std::shared_ptr<testing::EventBridgeDouble> bridge = std::make_shared<testing::EventBridgeDouble>();
    std::shared_ptr<TetheringManager> manager = TetheringManager::sharedInstance();
    // Bound once, when the fixture is built. The test that calls TetheringService::resetForTests()
    // fetches the instance again instead of using this reference.
    tethering::TetheringService& facade = tethering::TetheringService::sharedInstance();
    std::size_t noticesSeen = 0;
};

TEST_F(TagLinkManager, SubscribesOnceToItsNamesWithTheFacadesConnectionFailure) {
    // Names are written out as literals, not taken from the constants, so a changed constant makes
    // the test fail. The comparison covers order and exact spelling, including the blank inside
    // "ACTION_BLE_DATA _IN".
    const std::vector<std::string> expected = {
        "com.halvorn.tethering.action.ACTION_BLE_STARTSCAN",         "com.halvorn.tethering.action.ACTION_BLE_ENDSCAN",
        "com.halvorn.tethering.action.ACTION_BLE_NOT_AVAILABLE",     "com.halvorn.tethering.action.ACTION_BLE_DISABLED",
        "com.halvorn.tethering.action.ACTION_DEVICE_DISAPPEARED",    "com.halvorn.tethering.action.ACTION_DEVICE_DISCOVERED",
        "com.halvorn.tethering.action.ACTION_DEVICE_DISCONNECTED",   "com.halvorn.tethering.action.ACTION_DEVICE_DATA_TX",
        "com.halvorn.tethering.action.ACTION_DEVICE_DATA_TX_FAILED", "com.halvorn.tethering.action.ACTION_DEVICE_DATA_RX",
        "com.halvorn.tethering.action.ACTION_BLE_CONNECTING",        "com.halvorn.j6.ACTION_POWER_ON",
        "com.halvorn.j6.ACTION_BLE_DATA _IN",                        "com.halvorn.j6.ACTION_BLE_DATA_OUT",
        "com.halvorn.j6.ACTION_J6_CONNECTED",                        "com.halvorn.tethering.action.ACTION_DEVICE_CONNECT_FAILED",
        "com.halvorn.j6.ACTION_GATT_CONNECTED",                      "com.halvorn.j6.ACTION_DATA_AVAILABLE",
        "com.halvorn.j6.ACTION_J6_DATA_RECEIVED",                    "com.halvorn.j6.action.ACTION_J6_START_CONFIGURATION",
        "com.halvorn.j6.action.ACTION_J6_PROGRESS_CONFIGURATION",    "com.halvorn.j6.action.ACTION_J6_END_CONFIGURATION",
        "com.halvorn.j6.action.ACTION_J6_LOG_DATA_AVAILABLE",        "com.halvorn.j6.action.ACTION_J6_LOG_DATA_RECEIVED",
        "com.halvorn.j6.action.ACTION_J6_LOG_DATA_COMPLETE",
    };
    EXPECT_EQ(TetheringManager::observedNotifications(), expected);
    EXPECT_EQ(TetheringManagerInterface::shared(), manager) << "the web plug-in finds it";

    auto& center = platform::NotificationCenter::defaultCenter();
    // The centre is shared and may already hold other observers, so only the growth is checked.
    // The check after the first start is "at least" because start() also brings up the facade, and
    // this test does not pin how many observers that adds.
    const auto before = center.observerCount();
    signIn("user-1");
    manager->start();
    EXPECT_TRUE(manager->isInitialize());
    const auto afterFirst = center.observerCount();
    EXPECT_GE(afterFirst, before + expected.size());
    manager->start();
    EXPECT_EQ(center.observerCount(), afterFirst) << "a second start subscribes nothing more";

    // A second subscription to the same name would make two events of this one post, so comparing
    // the whole event list checks the single subscription by its effect as well as by its count.
    // The empty data text does not appear in the extras.
    post(Intents::ACTION_DEVICE_CONNECT_FAILED, json{{"uuid", linkTag}, {"data", ""}});
    EXPECT_EQ(bridge->events(), (std::vector<json>{json{{"Action", "DEVICE_CONNECT_FAILED"}, {"extras", {{"UID", linkTag}}}}}))
        << "one event, not two";
    EXPECT_TRUE(console.contains("Intents.ACTION_DEVICE_CONNECT_FAILED"));
}

TEST_F(TagLinkManager, EachHandledNotificationBecomesItsEventNoticeAndConsoleLine) {
    // Notices also need the trip notification setting, which is not touched here, so the notices
    // expected below rely on it being on from the start.
    SettingsManager::sharedInstance().setSetJ6Notification(true);
    // Subscribing is all the manager needs to react to posted notifications. No user or collector
    // is set, and start() is not called.
    manager->addObservers();
    const std::string tag = "AA:BB:CC:DD:EE:FF";
    struct Case {
        const char* name;
        std::string data;
        std::optional<json> event;  // none: no event
        const char* console;        // nullptr: no line
        const char* notice;         // nullptr: no notice
    };
    // nlohmann::json turns a braced list of pairs that begin with a string into an object, so this
    // is {"UID": tag} and not a nested array.
    const json uid = {{"UID", tag}};
    // Rows that post "x" as data and expect only the UID show that the data is ignored for that
    // name. Where it is used, the key depends on the name: configuration steps, J6_LOG_DATA_RX and
    // J6_LOG_DATA_COMPLETE put it under "progress", while J6_LOG_DATA_AVAILABLE and DEVICE_DATA_RX
    // put it under "data". Extras without content are an empty array, not an empty object.
    const Case cases[] = {
        {Intents::ACTION_BLE_STARTSCAN, "x", json{{"Action", "BLE_START_SCAN"}, {"extras", json::array()}},
         "Intents.ACTION_BLE_STARTSCAN", "ACTION_BLE_STARTSCAN"},
        {Intents::ACTION_BLE_ENDSCAN, "x", json{{"Action", "BLE_END_SCAN"}, {"extras", json::array()}}, "Intents.ACTION_BLE_ENDSCAN",
         "ACTION_BLE_ENDSCAN"},
        {Intents::ACTION_BLE_DISABLED, "x", std::nullopt, "Intents.ACTION_BLE_DISABLED", "ACTION_BLE_DISABLED"},
        {Intents::ACTION_BLE_NOT_AVAILABLE, "x", std::nullopt, nullptr, nullptr},
        {Intents::ACTION_DEVICE_DISCOVERED, "x", json{{"Action", "DEVICE_DISCOVERED"}, {"extras", uid}},
         "Intents.ACTION_DEVICE_DISCOVERED", nullptr},
        {Intents::ACTION_DEVICE_DISAPPEARED, "x", json{{"Action", "DEVICE_DISAPPERED"}, {"extras", uid}},
         "Intents.ACTION_DEVICE_DISAPPEARED", nullptr},
        {Intents::ACTION_DEVICE_DISCONNECTED, "x", json{{"Action", "DEVICE_DISCONNECTED"}, {"extras", uid}},
         "Intents.ACTION_DEVICE_DISCONNECTED", "J6_DEVICE_DISCONNECTED"},
        {Intents::ACTION_BLE_CONNECTING, "x", std::nullopt, "J6Service.ACTION_BLE_CONNECTING", nullptr},
        {J6Service::ACTION_GATT_CONNECTED, "x", std::nullopt, "J6Service.ACTION_GATT_CONNECTED", nullptr},
        {J6Service::ACTION_DATA_AVAILABLE, "x", std::nullopt, "J6Service.ACTION_DATA_AVAILABLE", nullptr},
        {J6Service::ACTION_J6_CONNECTED, "x", json{{"Action", "DEVICE_CONNECTED"}, {"extras", uid}}, "J6Service.ACTION_J6_CONNECTED",
         "J6_DEVICE_CONNECTED"},
        {J6Service::ACTION_J6_START_CONFIGURATION, "0",
         json{{"Action", "J6_START_CONFIGURATION"}, {"extras", {{"UID", tag}, {"progress", "0"}}}},
         "J6Service.ACTION_J6_START_CONFIGURATION", nullptr},
        {J6Service::ACTION_J6_PROGRESS_CONFIGURATION, "35",
         json{{"Action", "J6_PROGRESS_CONFIGURATION"}, {"extras", {{"UID", tag}, {"progress", "35"}}}},
         "J6Service.ACTION_J6_PROGRESS_CONFIGURATION", nullptr},
        {J6Service::ACTION_J6_END_CONFIGURATION, "100",
         json{{"Action", "J6_END_CONFIGURATION"}, {"extras", {{"UID", tag}, {"progress", "100"}}}},
         "J6Service.ACTION_J6_END_CONFIGURATION", "J6_END_CONFIGURATION"},
        {J6Service::ACTION_J6_LOG_DATA_AVAILABLE, "28 octets to transmit",
         json{{"Action", "J6_LOG_DATA_AVAILABLE"}, {"extras", {{"UID", tag}, {"data", "28 octets to transmit"}}}},
         "J6Service.ACTION_J6_LOG_DATA_AVAILABLE", "ACTION_J6_LOG_DATA_AVAILABLE"},
        {J6Service::ACTION_J6_LOG_DATA_RX, "0", json{{"Action", "J6_LOG_DATA_RX"}, {"extras", {{"UID", tag}, {"progress", "0"}}}},
         "J6Service.ACTION_J6_LOG_DATA_RX", nullptr},
        {J6Service::ACTION_J6_LOG_DATA_COMPLETE, "100",
         json{{"Action", "J6_LOG_DATA_COMPLETE"}, {"extras", {{"UID", tag}, {"progress", "100"}}}},
         "J6Service.ACTION_J6_LOG_DATA_COMPLETE", "ACTION_J6_LOG_DATA_COMPLETE"},
        {Intents::ACTION_DEVICE_CONNECT_FAILED, "x", json{{"Action", "DEVICE_CONNECT_FAILED"}, {"extras", uid}},
         "Intents.ACTION_DEVICE_CONNECT_FAILED", nullptr},
        {Intents::ACTION_DEVICE_DATA_RX, "55 23 06", json{{"Action", "DEVICE_DATA_RX"}, {"extras", {{"UID", tag}, {"data", "55 23 06"}}}},
         "Intents.ACTION_DEVICE_DATA_RX", nullptr},
        {Intents::ACTION_DEVICE_DATA_TX, "x", json{{"Action", "DEVICE_DATA_TX"}, {"extras", uid}}, "Intents.ACTION_DEVICE_DATA_TX",
         nullptr},
        {Intents::ACTION_DEVICE_DATA_TX_FAILED, "x", json{{"Action", "DEVICE_DATA_TX_FAILED"}, {"extras", uid}},
         "Intents.ACTION_DEVICE_DATA_TX_FAILED", nullptr},
        // Subscribed without a row, or not subscribed at all: nothing.
        {J6Service::ACTION_BLE_DATA_IN, "x", std::nullopt, nullptr, nullptr},
        {J6Service::ACTION_BLE_DATA_OUT, "x", std::nullopt, nullptr, nullptr},
        {J6Service::ACTION_J6_DATA_RECEIVED, "x", std::nullopt, nullptr, nullptr},
        {J6Service::ACTION_J6_CONNECT_FAILED, "x", std::nullopt, nullptr, nullptr},
    };
    // Bridge and console are emptied before each post, so the comparisons cover everything that
    // one notification caused. An extra event or console line fails just as a missing one does.
    for (const auto& c : cases) {
        bridge->clear();
        console.clear();
        post(c.name, json{{"uuid", tag}, {"data", c.data}});
        if (c.event) EXPECT_EQ(bridge->events(), std::vector<json>{*c.event}) << c.name;
        else EXPECT_TRUE(bridge->events().empty()) << c.name;
        if (c.console) EXPECT_EQ(console.lines(), std::vector<std::string>{c.console}) << c.name;
        else EXPECT_TRUE(console.lines().empty()) << c.name;
        // Has to run for every row, including those without a notice, because the call also moves
        // the position on. Otherwise a stray notice would be blamed on a later row.
        EXPECT_EQ(newNotices(), c.notice ? std::vector<std::string>{noticeText(c.notice)} : std::vector<std::string>{}) << c.name;
    }
}

TEST_F(TagLinkManager, ExtrasFollowTheLastIdentityAndTheDataOfEachNotification) {
    manager->addObservers();
    struct Step {
        const char* what;
        const char* name;
        json userInfo;
        // A JSON null means that no event may come at all, while an empty array means an event
        // whose extras are empty.
        json extras;  // of the event the step reports
    };
    // The steps form one sequence and cannot be reordered, since the manager keeps the identity
    // from one notification to the next. A user info without "uuid" leaves it alone: the progress
    // steps still report T2. An empty "uuid" clears it, and with no identity the extras stay empty
    // even if data "55" came along. One number in the dictionary voids all of it, so neither T3
    // nor "7" gets through.
    const Step steps[] = {
        {"nothing known yet: no identity", Intents::ACTION_DEVICE_DISCOVERED, nullptr, json::array()},
        {"a name without a row still sets the identity", Intents::ACTION_BLE_NOT_AVAILABLE, json{{"uuid", "T1"}}, nullptr},
        {"no user info: the identity before", Intents::ACTION_DEVICE_DATA_TX, nullptr, json{{"UID", "T1"}}},
        {"the scan events never carry it", Intents::ACTION_BLE_STARTSCAN, json{{"uuid", "T2"}}, json::array()},
        {"though the scan notification set it", Intents::ACTION_DEVICE_DISAPPEARED, nullptr, json{{"UID", "T2"}}},
        {"an empty progress is left out", J6Service::ACTION_J6_PROGRESS_CONFIGURATION, json{{"data", ""}}, json{{"UID", "T2"}}},
        {"a data text goes under progress", J6Service::ACTION_J6_PROGRESS_CONFIGURATION, json{{"data", "45"}},
         json{{"UID", "T2"}, {"progress", "45"}}},
        {"a number anywhere: no usable user info", J6Service::ACTION_J6_LOG_DATA_RX, json{{"uuid", "T3"}, {"data", "7"}, {"n", 1}},
         json{{"UID", "T2"}}},
        {"a user info that is no dictionary", J6Service::ACTION_J6_LOG_DATA_RX, json::array({"T4"}), json{{"UID", "T2"}}},
        {"an empty identity empties it", Intents::ACTION_DEVICE_DISCONNECTED, json{{"uuid", ""}}, json::array()},
        {"and it stays empty, data or not", Intents::ACTION_DEVICE_DATA_RX, json{{"data", "55"}}, json::array()},
        {"until one brings a new one", Intents::ACTION_DEVICE_DATA_RX, json{{"uuid", "T5"}, {"data", "55"}},
         json{{"UID", "T5"}, {"data", "55"}}},
    };
    for (const auto& s : steps) {
        bridge->clear();
        post(s.name, s.userInfo);
        if (s.extras.is_null()) {
            EXPECT_TRUE(bridge->events().empty()) << s.what;
            continue;
        }
        // Stops the test if there is not exactly one event, because the next line reads element 0
        // and the later steps build on the state this one leaves.
        ASSERT_EQ(bridge->events().size(), 1u) << s.what;
        EXPECT_EQ(bridge->events()[0]["extras"], s.extras) << s.what;
    }
    EXPECT_EQ(manager->uuid(), "T5");
}

TEST_F(TagLinkManager, NoticesNeedTheTagSwitchOrDebugModeAndTripNotifications) {
    manager->addObservers();
    struct Case {
        bool tagNotices;
        bool debug;
        bool tripNotifications;
        bool shown;
    };
    // The rule behind the rows is (tag switch or debug mode) and trip notifications. The fourth
    // row has both of the first two on and still shows nothing, because trip notifications are
    // off.
    const Case cases[] = {
        {false, false, true, false}, {true, false, true, true},   {false, true, true, true},
        {true, true, false, false},  {false, false, false, false},
    };
    auto& settings = SettingsManager::sharedInstance();
    for (const auto& c : cases) {
        settings.setSetJ6Notification(c.tagNotices);
        settings.setIsDebug(c.debug);
        settings.setTripNotification(c.tripNotifications);
        post(Intents::ACTION_DEVICE_DISCONNECTED, json{{"uuid", linkTag}});
        // The three flags are streamed as digits, so a failure marked 101 means tag switch on,
        // debug off and trip notifications on.
        EXPECT_EQ(newNotices().size(), c.shown ? 1u : 0u) << c.tagNotices << c.debug << c.tripNotifications;
    }
    // The last row left the tag switch off, so with debug off too only the second argument of
    // postUINotification() can bring up a notice. Trip notifications are on here, so these calls
    // do not show whether the argument would also override that setting.
    settings.setIsDebug(false);
    settings.setTripNotification(true);
    manager->postUINotification("J6_DEVICE_CONNECTED");
    EXPECT_TRUE(newNotices().empty()) << "neither flag nor debug mode";
    manager->postUINotification("J6_DEVICE_CONNECTED", true);
    EXPECT_EQ(newNotices(), std::vector<std::string>{noticeText("J6_DEVICE_CONNECTED")});
}

TEST_F(TagLinkManager, WithoutABridgeEventsAreDroppedWhileTheOtherEffectsStay) {
    manager->setBridge(nullptr);
    manager->addObservers();
    // Besides its web event, this notification records a debug event named "j6StartScanFailed",
    // with no record and no content. That part has to work without a bridge.
    post(J6Service::ACTION_J6_LOG_DATA_AVAILABLE, json{{"uuid", linkTag}, {"data", "28 octets to transmit"}});
    ASSERT_EQ(debugInfo->events.size(), 1u);
    EXPECT_EQ(debugInfo->events[0].name, "j6StartScanFailed");
    EXPECT_FALSE(debugInfo->events[0].withRecord);
    EXPECT_FALSE(debugInfo->events[0].content.has_value());

    auto& defaults = platform::UserDefaults::standard();
    // The completion time is taken from the test clock. Advancing it by 3661 seconds, which is 1 h
    // 1 min 1 s, moves 22:13:20 to 23:14:21, and the second completion overwrites the first. The
    // key is read once through the constant and once as a literal, so the stored name is pinned
    // too.
    post(J6Service::ACTION_J6_LOG_DATA_COMPLETE, json{{"uuid", linkTag}, {"data", "100"}});
    EXPECT_EQ(defaults.stringForKey(TetheringManager::LOG_DATA_COMPLETE_TIME), "2023/11/14 22:13:20");
    env.clock().advance(3661.0);
    post(J6Service::ACTION_J6_LOG_DATA_COMPLETE, json{{"uuid", linkTag}, {"data", "100"}});
    EXPECT_EQ(defaults.stringForKey("logdata_complete_time"), "2023/11/14 23:14:21") << "the second download's time";
    EXPECT_TRUE(console.contains("J6Service.ACTION_J6_LOG_DATA_COMPLETE"));
    EXPECT_TRUE(bridge->events().empty());
}

TEST_F(TagLinkManager, StartHandsTheSettingsOverAgainAfterALogoutAndANewLogin) {
    signIn("user-1");
    manager->start();
    EXPECT_EQ(facade.user_id, "user-1");
    EXPECT_EQ(facade.collector, "https://collector.example/1.0/j6");
    EXPECT_EQ(facade.devices, std::vector<std::string>{linkTag});
    ASSERT_NE(facade.mJ6Service, nullptr) << "Bluetooth started";

    // The web UI's logout: the shell clears the settings, the manager ends the facade's session.
    SettingsManager::sharedInstance().setUserId(std::nullopt);
    // Runs after the user id is cleared, in the order the logout uses. The facade's own user_id
    // and its J6 service must both be gone, otherwise the next start could not be told apart from
    // a continued session.
    manager->onLogout();
    EXPECT_EQ(facade.user_id, std::nullopt);
    EXPECT_EQ(facade.mJ6Service, nullptr);

    signIn("user-2");
    // Emptied so that the check for MISSING_USER_ID sees only what the second start prints.
    console.clear();
    manager->start();
    EXPECT_EQ(facade.user_id, "user-2") << "the new user reaches the facade in the same process";
    EXPECT_FALSE(console.contains("MISSING_USER_ID"));
    EXPECT_NE(facade.mJ6Service, nullptr) << "the tag link runs again";
    // The detection manager holds a user_id of its own, so it is checked separately from the
    // facade's.
    EXPECT_EQ(facade.deviceDetectionManager.user_id, "user-2");
}

TEST_F(TagLinkManager, AStartThatCannotRunNamesTheCauseAndStillWatchesTheNetwork) {
    struct Case {
        const char* what;
        std::optional<std::string> userId;
        std::optional<std::string> collector;
        const char* line;
    };
    const Case cases[] = {
        {"no user id", std::nullopt, std::string("https://collector.example"), "MISSING_USER_ID"},
        {"no collector", std::string("user-1"), std::nullopt, "MISSING_COLLECTOR_URL"},
    };
    for (const auto& c : cases) {
        // Gives each case a new facade, so nothing from the previous case or test remains in it.
        // Clearing reachability serves the same end: if it is set after start(), this start has
        // set it.
        tethering::TetheringService::resetForTests();
        tethering::ComunicationService::sharedInstance()->reachability.reset();
        auto& settings = SettingsManager::sharedInstance();
        settings.setUserId(c.userId);
        settings.setCollectorURLJ6(c.collector);
        console.clear();
        manager->start();
        // Fetched after the reset; the fixture's facade member was bound before it.
        auto& fresh = tethering::TetheringService::sharedInstance();
        EXPECT_TRUE(console.contains(c.line)) << c.what;
        EXPECT_FALSE(console.contains("oh oh oh")) << c.what;
        EXPECT_EQ(fresh.mJ6Service, nullptr) << c.what << ": no Bluetooth start";
        EXPECT_NE(tethering::ComunicationService::sharedInstance()->reachability, nullptr) << c.what << ": network monitoring";
    }
}

TEST_F(TagLinkManager, ScanAndPingStartOnePhaseUnlessTheLinkIsBusy) {
    // Both calls have to be harmless on a manager that was never started.
    manager->stop();
    manager->onLogout();
    EXPECT_EQ(facade.mJ6Service, nullptr) << "before any start there is no session to end";

    signIn("user-1");
    manager->start();
    // What follows needs a scan cycle under way, so the test stops here if none begins within two
    // seconds.
    ASSERT_TRUE(loop.runUntil([&] { return bridge->find("BLE_START_SCAN").has_value(); }, 2s))
        << "power-on starts the first phase";
    EXPECT_TRUE(facade.isRunning());
    bridge->clear();
    // Three ways to ask for a scan, all ignored while the facade is running. The bridge stays
    // empty up to the stop() below, so the single BLE_START_SCAN found after the ping cannot stem
    // from these calls.
    manager->startScan();
    manager->pingJ6();
    post(J6Service::ACTION_POWER_ON);
    EXPECT_TRUE(bridge->events().empty()) << "the scan cycle is under way";

    manager->stop();
    EXPECT_FALSE(facade.isRunning());
    manager->pingJ6();
    EXPECT_EQ(bridge->actions(), std::vector<std::string>{"BLE_START_SCAN"}) << "a ping is a scan";

    // After the logout the facade has Bluetooth power but no central manager: the error is caught.
    manager->onLogout();
    console.clear();
    manager->startScan();
    EXPECT_TRUE(console.contains("TetheringService startScan() failed"));
}

// The whole road: the profile of a tag user, the tag in range, the web UI listening.
TEST_F(TagLinkManager, AScriptedTagIsScannedConnectedConfiguredAndDownloadedIntoWebUiEvents) {
    // Has to be the same sixteen bytes as script.key, written here without blanks: the app and the
    // scripted tag share this key. It is stored before start(), like the public key.
    platform::SecureStore::sharedInstance().setString("AESK", "2b7e151628aed2a6abf7158809cf4f3c");
    platform::UserDefaults::standard().setString("publicKey", tools::TestRsaKeys::first().publicPem());
    sim::TagScript script;
    script.key = tagLinkBytes("2B 7E 15 16 28 AE D2 A6 AB F7 15 88 09 CF 4F 3C");
    // The records are 12, 4 and 12 bytes long, 28 in all, which is the "28 octets to transmit"
    // expected further down. Changing a record's length means changing that text as well.
    script.logRecords = {tagLinkBytes("55 61 12 10 27 00 00 26 00 01 02 34"), tagLinkBytes("55 21 02 76"),
                         tagLinkBytes("55 61 12 20 4E 00 00 26 00 03 04 69")};
    script.chunkBytes = 16;
    auto tag = std::make_shared<sim::ScriptedTag>(script);
    platform::InMemoryTransport::add(tag);
    signIn("user-1");

    manager->start();
    // Waits for the last event of the session, so everything before it has already reached the
    // bridge. On a timeout the message lists the actions seen, which shows how far the session
    // got.
    ASSERT_TRUE(loop.runUntil([&] { return bridge->find("J6_LOG_DATA_COMPLETE").has_value(); }, 5s))
        << ::testing::PrintToString(bridge->actions());
    EXPECT_TRUE(tag->isAccessGranted()) << "the manager asked the connected tag for access";
    EXPECT_TRUE(tag->isLogComplete());

    // The road, leaving out the per-packet events.
    std::vector<json> road;
    // Only these two actions are left out, and both are checked on their own below. Any other
    // event that is not in the expected list, such as a disconnect, still makes the comparison
    // fail.
    for (const auto& event : bridge->events())
        if (event["Action"] != "DEVICE_DATA_RX" && event["Action"] != "DEVICE_DISCOVERED") road.push_back(event);
    const json uid = {{"UID", linkTag}};
    auto withProgress = [&](const char* action, const char* progress) {
        return json{{"Action", action}, {"extras", {{"UID", linkTag}, {"progress", progress}}}};
    };
    // Order and repeats count: 35 is expected twice because two notifications report it, and the
    // manager does not merge them. Progress values are strings, not numbers.
    const std::vector<json> expected = {
        json{{"Action", "BLE_START_SCAN"}, {"extras", json::array()}},
        json{{"Action", "BLE_END_SCAN"}, {"extras", json::array()}},
        // The session announces the tag with an empty identity, which the next notification brings back.
        json{{"Action", "DEVICE_CONNECTED"}, {"extras", json::array()}},
        withProgress("J6_START_CONFIGURATION", "0"),
        withProgress("J6_PROGRESS_CONFIGURATION", "8"),
        withProgress("J6_PROGRESS_CONFIGURATION", "16"),
        withProgress("J6_PROGRESS_CONFIGURATION", "35"),
        withProgress("J6_PROGRESS_CONFIGURATION", "35"),
        withProgress("J6_PROGRESS_CONFIGURATION", "45"),
        withProgress("J6_PROGRESS_CONFIGURATION", "55"),
        withProgress("J6_PROGRESS_CONFIGURATION", "60"),
        withProgress("J6_PROGRESS_CONFIGURATION", "75"),
        withProgress("J6_PROGRESS_CONFIGURATION", "80"),
        withProgress("J6_END_CONFIGURATION", "100"),
        json{{"Action", "J6_LOG_DATA_AVAILABLE"}, {"extras", {{"UID", linkTag}, {"data", "28 octets to transmit"}}}},
        withProgress("J6_LOG_DATA_RX", "0"),
        withProgress("J6_LOG_DATA_RX", "0"),
        withProgress("J6_LOG_DATA_COMPLETE", "100"),
    };
    EXPECT_EQ(road, expected);
    const auto discovered = bridge->find("DEVICE_DISCOVERED");
    ASSERT_TRUE(discovered.has_value());
    EXPECT_EQ((*discovered)["extras"], uid);
    const auto packet = bridge->find("DEVICE_DATA_RX");
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ((*packet)["extras"]["UID"], linkTag);
    // value() falls back to an empty string if "data" is missing, so a missing text fails the
    // check in the same way as an empty one.
    EXPECT_FALSE((*packet)["extras"].value("data", "").empty()) << "the packet's text";

    EXPECT_EQ(debugInfo->names(), std::vector<std::string>{"j6StartScanFailed"});
    // The test never advances the clock, so the stamp is the environment's starting time.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(TetheringManager::LOG_DATA_COMPLETE_TIME), "2023/11/14 22:13:20");
    for (const auto& line : console.lines()) EXPECT_EQ(line.find("2b7e1516"), std::string::npos) << "the tag key: " << line;
}

TEST_F(TagLinkManager, ATagThatRefusesTheConnectionIsReportedToTheWebUi) {
    auto tag = std::make_shared<sim::ScriptedTag>(sim::TagScript{});
    tag->setConnectionAnswer(platform::SimulatedPeripheral::ConnectionAnswer::refuse);
    platform::InMemoryTransport::add(tag);
    // The facade scans again at once after a failure; the tag then takes the second attempt.
    int failures = 0;
    // Counts the refusals and switches the tag's answer from within the notification, so the
    // change is in place before the next attempt. It is registered before start() so that the
    // first failure is not missed. The address of failures serves as the observer's identity for
    // the removal below.
    platform::NotificationCenter::defaultCenter().addObserver(&failures, Intents::ACTION_DEVICE_CONNECT_FAILED,
                                                              [&](const platform::Notification&) {
                                                                  ++failures;
                                                                  tag->setConnectionAnswer(
                                                                      platform::SimulatedPeripheral::ConnectionAnswer::accept);
                                                              });
    signIn("user-1");
    manager->start();
    const bool connected = loop.runUntil([&] { return bridge->find("DEVICE_CONNECTED").has_value(); }, 5s);
    // Removed before the ASSERT, which leaves the function when it fails. The callback refers to
    // local variables and must not stay registered once they are gone.
    platform::NotificationCenter::defaultCenter().removeObserver(&failures);
    ASSERT_TRUE(connected) << ::testing::PrintToString(bridge->actions());
    EXPECT_EQ(failures, 1);
    const auto failed = bridge->find("DEVICE_CONNECT_FAILED");
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->at("extras"), json({{"UID", linkTag}}));
}

}  // namespace
}  // namespace app
