/*
 * Feeds the web page's life events (ready, user information, logout) as JSON into the shared
 * IonicManager and checks what each one leaves behind. A message first changes the stored
 * settings; the effects are then read from the trip service, the events recorded on the bridge,
 * and the calls noted by the tag link and debug doubles. The handler is one process-wide object,
 * while the other collaborators come from the inherited fixture. Several tests loop over a table
 * of cases, and there the starting values, or the order of the rows, decide what a result proves.
 */
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tests/CoordinatorFixture.h"
#include "app/web/IonicManager.h"
#include "platform/foundation/UserDefaults.h"

namespace app {
namespace {

using nlohmann::json;

class LifeEvents : public testing::CoordinatorFixture {
protected:
    // Bound to the singleton itself, so a test works on the same object that the rest of the
    // application reaches through sharedInstance().
    IonicManager& handler = IonicManager::sharedInstance();
};

TEST_F(LifeEvents, ReadyStoresTheAddressesThenAnswersWithEveryStoredSetting) {
    // Stored beforehand and absent from the message, so finding 120000.0 in the event further down
    // proves that the event reports stored settings and does not echo the input.
    settings.setAutoStopDelay(120000.0);
    handler.onPlatformReady(json{{"baseURL", "https://api.example.test/gamify/api"},
                                 {"collectorURL", server.url("/collector")},
                                 {"collectorURLJ6", "https://tags.example.test/2.0/j6"},
                                 {"enable_end_trip_notification", true}});
    EXPECT_EQ(settings.baseURL(), "https://api.example.test/gamify/api");
    // No message field carries this address: it is the base URL with "/getTripStatus" appended.
    EXPECT_EQ(settings.triStatusURL(), "https://api.example.test/gamify/api/getTripStatus");
    EXPECT_EQ(settings.collectorURL(), server.url("/collector"));
    EXPECT_EQ(settings.collectorURLJ6(), "https://tags.example.test/2.0/j6");
    EXPECT_TRUE(settings.getTripStatusNotification());
    EXPECT_EQ(service.tripStatusURL(), settings.triStatusURL()) << "an idle trip service takes the new settings";

    // Comparing whole vectors fixes the order and the number of events as well as their names.
    EXPECT_EQ(bridge->actions(), (std::vector<std::string>{"INIT_USER_SETTINGS", "ACTION_TRIP_STATUS"}));
    const auto event = bridge->find("INIT_USER_SETTINGS");
    ASSERT_TRUE(event.has_value());
    const json& extras = (*event)["extras"];
    // The event must hold exactly these members. Whoever adds or drops a setting in
    // INIT_USER_SETTINGS has to change this list and the count below it.
    const std::set<std::string> members = {
        "useWifiOnly", "autoStartValue", "autoStart", "autoStopDelay", "autoStartConfidence", "autoStopDuration", "heartbeat",
        "movementStartSpeed", "movementStopSpeed", "movementStart", "movementStop", "collector", "tripStatusURL", "acceleration",
        "minimumAccuracy", "directionChange", "contestNotification", "captureRawEvents", "anonymousDriving", "update_gettripStatus",
        "lowBatteryLevel", "HACBeep", "HBRBeep", "metricSystem", "braking", "tripNotification", "gps_state", "wifi_state",
        "cellular_data_state", "bluetooth_state", "airplane_mode_state", "getLastTripTime"};
    std::set<std::string> sent;
    for (auto it = extras.begin(); it != extras.end(); ++it) sent.insert(it.key());
    EXPECT_EQ(sent, members);
    // A set silently swallows a name typed twice, so the count guards the list itself: 7 + 7 + 6 +
    // 8 + 4 names by row.
    EXPECT_EQ(members.size(), 32u);
    EXPECT_EQ(extras["autoStopDelay"], 120000.0);
    // One stored delay goes out under two names, and the two must agree.
    EXPECT_EQ(extras["autoStopDuration"], extras["autoStopDelay"]);
    EXPECT_EQ(extras["tripStatusURL"], "https://api.example.test/gamify/api/getTripStatus");
    EXPECT_EQ(extras["update_gettripStatus"], true);
    EXPECT_EQ(debugInfo->names(), (std::vector<std::string>{"telemetryUpdateProfile", "viewDidLoad", "onPlatformReady"}));
    EXPECT_TRUE(tagLink->calls.empty()) << "only the user information starts a manager";
}

TEST_F(LifeEvents, AddressesMissingOrOfAnotherTypeAreClearedAndRefusedOnesKept) {
    struct Case {
        const char* what;
        json extras;
        // A cleared base URL is stored as empty text, while a cleared collector address is not
        // stored at all, hence "" here and std::nullopt in the collector column.
        std::optional<std::string> base;
        std::optional<std::string> tripStatus;
        std::optional<std::string> collector;  // before: "https://kept.example.test/c"
        bool refusalLine;
    };
    const std::string kept = "https://kept.example.test/c";
    // The first two rows differ only in the trip status address. With no base URL it becomes
    // empty; with an empty one the suffix is still appended, giving "/getTripStatus".
    const Case cases[] = {
        {"no base URL", json::object(), "", "", std::nullopt, false},
        {"an empty base URL", {{"baseURL", ""}}, "", "/getTripStatus", std::nullopt, false},
        {"a base URL that is no text", {{"baseURL", 5}, {"collectorURL", true}}, "", "", std::nullopt, false},
        {"plain http to another host", {{"baseURL", "http://api.example.test"}, {"collectorURL", "http://c.example.test"}},
         "https://kept.example.test", "https://kept.example.test/getTripStatus", kept, true},
        {"another scheme", {{"baseURL", "https://api.example.test"}, {"collectorURL", "javascript:alert(1)"}}, "https://api.example.test",
         "https://api.example.test/getTripStatus", kept, true},
        {"plain http to loopback", {{"baseURL", "http://127.0.0.1:9/api"}, {"collectorURL", "http://127.0.0.1:9/c"}},
         "http://127.0.0.1:9/api", "http://127.0.0.1:9/api/getTripStatus", "http://127.0.0.1:9/c", false},
    };
    for (const auto& c : cases) {
        // Every round starts from the same known addresses, otherwise a value left by the previous
        // row could pass for one that was kept.
        settings.setBaseURL(std::string("https://kept.example.test"));
        settings.setTriStatusURL(std::string("https://kept.example.test/getTripStatus"));
        settings.setCollectorURL(kept);
        platform::Console::Capture lines;
        handler.onPlatformReady(c.extras);
        EXPECT_EQ(settings.baseURL(), c.base) << c.what;
        EXPECT_EQ(settings.triStatusURL(), c.tripStatus) << c.what;
        EXPECT_EQ(platform::UserDefaults::standard().stringForKey("COLLECTOR_URL"), c.collector) << c.what;
        EXPECT_EQ(lines.contains("was refused"), c.refusalLine) << c.what;
    }
}

TEST_F(LifeEvents, TheEndOfTripNoticeSwitchTakesBooleansOnly) {
    struct Case {
        json value;
        bool stored;
    };
    // The order of the rows matters, because the setting carries over from one to the next: 0
    // turns it off, 1 turns it on again, and "yes", 2 and null must then leave that true
    // untouched.
    const Case cases[] = {{true, true}, {0, false}, {1, true}, {"yes", true}, {2, true}, {nullptr, true}};
    settings.setGetTripStatusNotification(false);
    for (const auto& c : cases) {
        platform::Console::Capture lines;
        handler.onPlatformReady(json{{"baseURL", "https://api.example.test"}, {"enable_end_trip_notification", c.value}});
        EXPECT_EQ(settings.getTripStatusNotification(), c.stored) << c.value;
        // The numbers 0 and 1 count as Booleans. The JSON library does not treat true as equal to
        // 1, so is_boolean() is needed beside the two comparisons.
        const bool boolean = c.value.is_boolean() || c.value == 0 || c.value == 1;
        EXPECT_EQ(lines.contains("\"enable_end_trip_notification\" is missing or not a Boolean"), !boolean) << c.value;
    }
}

TEST_F(LifeEvents, BeforeTheChannelOpensTheSettingsStillReachAnIdleServiceButNoEventIsSent) {
    // Takes the channel to the page away from the manager. The fixture keeps its own pointer to
    // the bridge, so its record can still be checked for emptiness at the end.
    manager.setBridge(nullptr);
    platform::Console::Capture lines;
    handler.onPlatformReady(json{{"baseURL", "https://api.example.test"}, {"collectorURL", server.url("/other")}});
    EXPECT_EQ(service.collectorURL(), server.url("/other"));
    EXPECT_TRUE(lines.contains("INIT_USER_SETTINGS dropped"));
    EXPECT_TRUE(bridge->events().empty());
}

// A device whose model is "J6" sets the J6 flag in the settings, and that leads to a single
// "start" on the tag link.
TEST_F(LifeEvents, UserInformationStoresTheProfileThenStartsTheManagerItCallsFor) {
    // json::array is needed around the devices: a braced list holding one name and value pair
    // would be read as an object, not as a list with one device in it.
    handler.onUserInformationReceived(json{
        {"user", "U-42"},
        {"userToken", "token-42"},
        {"devices", json::array({json{{"Device", {{"uid", "54:4A:00:00:00:02"}, {"DeviceModel", {{"model", "J6"}}}}}}})}});
    EXPECT_EQ(settings.userId(), "U-42");
    EXPECT_TRUE(settings.isJ6IsPresent());
    EXPECT_EQ(tagLink->calls, std::vector<std::string>{"start"});
    EXPECT_EQ(debugInfo->names(), std::vector<std::string>{"onUserInformationReceived"});
}

TEST_F(LifeEvents, LogoutForgetsTheUserAndTheTagsAndKeepsTheAddresses) {
    makeTagUser();
    settings.setToken(std::string("token-7"));
    settings.setBaseURL(std::string("https://api.example.test"));
    // Switched on first, so the later check for false shows that logout resets it.
    settings.setSetTelemetryLogs(true);
    handler.onUserLoggedOut(json::object());
    EXPECT_FALSE(settings.userId().has_value());
    EXPECT_FALSE(settings.token().has_value());
    EXPECT_TRUE(settings.devices.empty());
    EXPECT_EQ(settings.j6ListMacAddress(), std::vector<std::string>{}) << "an empty list is stored, not none";
    EXPECT_EQ(settings.baseURL(), "https://api.example.test");
    EXPECT_EQ(settings.collectorURL(), server.url("/collector"));
    EXPECT_FALSE(settings.setTelemetryLogs());
    EXPECT_FALSE(service.user_id().has_value()) << "the trip service forgot the user";
    EXPECT_EQ(tagLink->calls, std::vector<std::string>{"onLogout"});
    EXPECT_EQ(debugInfo->names(), std::vector<std::string>{"onUserLoggedOut"});

    // The coordinator sees no user at its next event.
    trace->clear();
    // The trace was emptied just before, so whatever it holds afterwards could only come from this
    // event.
    sdk.didEnterBackground();
    EXPECT_TRUE(trace->empty());
}

}  // namespace
}  // namespace app
