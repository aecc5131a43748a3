/*
 * Checks the settings store against the real user defaults and secure store of a test environment:
 * defaults, key separation, removal, wrongly typed values and the move of the token. Writes go
 * through the setters and are read back through the getters, or directly from the stores where the
 * place or the key matters. Some writes must also reach the trip-recording manager or the trip
 * service, and a recording double shows which ones and in what order. Tests of a new launch
 * discard the settings instance or open a second view of the defaults, so that what was merely
 * held in memory drops out.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/managers/SettingsManager.h"
#include "app/tests/ManagerDoubles.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/ConfigurationProfile.h"
#include "telemetry/service/TripService.h"

namespace app {
namespace {

using Profile = telemetry::ConfigurationProfile;

// Turns an absent text into JSON null, so that optional texts fit the same table as numbers and
// switches. An empty text stays "" and therefore does not pass for an absent one.
nlohmann::json optionalText(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}

class SettingsStore : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    // Bound when the test starts, after the environment above it is in place. A test that resets
    // the singleton has to ask sharedInstance() again instead of using this reference.
    SettingsManager& settings = SettingsManager::sharedInstance();
};

TEST_F(SettingsStore, FreshInstallReadsTheDefaults) {
    // One getter with its expected value on a fresh store. The reader is a function, so the getter
    // runs inside the loop and its result is reported under the name of the row.
    struct Case {
        const char* what;
        std::function<nlohmann::json()> read;
        nlohmann::json expected;
    };
    // A null expectation means that the getter returns no value, while the URL rows with a profile
    // constant fall back to that constant. JSON compares an integer and a float by value, so
    // 180000 and 180000.0 are equal here, but a switch does not equal a number. The battery levels
    // need full double precision: 0.15 held as a float widens to about 0.150000006 and would not
    // match.
    const Case cases[] = {
        {"autoStart", [&] { return nlohmann::json(settings.autoStart()); }, true},
        {"autoStartValue", [&] { return optionalText(settings.autoStartValue()); }, "on"},
        {"localeKeyChanged", [&] { return nlohmann::json(settings.localeKeyChanged()); }, "en"},
        {"autoStopDelay is the integer constant as a double", [&] { return nlohmann::json(settings.autoStopDelay()); }, 180000.0},
        {"autoStartConfidence", [&] { return nlohmann::json(settings.autoStartConfidence()); }, 90},
        {"heartbeat", [&] { return nlohmann::json(settings.heartbeat()); }, 60000},
        {"lastTripTransmittedTime", [&] { return nlohmann::json(settings.lastTripTransmittedTime()); }, -1.0},
        {"isDebug", [&] { return nlohmann::json(settings.isDebug()); }, false},
        {"metricSystem", [&] { return nlohmann::json(settings.metricSystem()); }, true},
        {"isAutoStop", [&] { return nlohmann::json(settings.isAutoStop()); }, false},
        {"collectorURL", [&] { return optionalText(settings.collectorURL()); }, Profile::DEFAULT_COLLECTOR_URL()},
        {"triStatusURL", [&] { return optionalText(settings.triStatusURL()); }, Profile::DEFAULT_TRIP_STATUS_URL()},
        {"baseURL", [&] { return optionalText(settings.baseURL()); }, nullptr},
        {"userId", [&] { return optionalText(settings.userId()); }, nullptr},
        {"token", [&] { return optionalText(settings.token()); }, nullptr},
        {"userMode", [&] { return optionalText(settings.userMode()); }, nullptr},
        {"j6ListMacAddress", [&] { return settings.j6ListMacAddress() ? nlohmann::json(*settings.j6ListMacAddress()) : nlohmann::json(); }, nullptr},
        {"isJ6IsPresent", [&] { return nlohmann::json(settings.isJ6IsPresent()); }, false},
        {"minimumAccuracy", [&] { return nlohmann::json(settings.minimumAccuracy()); }, 30.0},
        {"lowBatteryLevel", [&] { return nlohmann::json(settings.lowBatteryLevel()); }, 0.15},
        {"okayBatteryLevel", [&] { return nlohmann::json(settings.okayBatteryLevel()); }, 0.3},
        {"acceleration", [&] { return nlohmann::json(settings.acceleration()); }, 10},
        {"braking", [&] { return nlohmann::json(settings.braking()); }, 10},
        {"directionChange", [&] { return nlohmann::json(settings.directionChange()); }, 7.0},
        {"movementStart", [&] { return nlohmann::json(settings.movementStart()); }, 3000.0},
        {"movementStartSpeed", [&] { return nlohmann::json(settings.movementStartSpeed()); }, 2.0},
        {"movementStop", [&] { return nlohmann::json(settings.movementStop()); }, 30000.0},
        {"movementStopSpeed", [&] { return nlohmann::json(settings.movementStopSpeed()); }, 2.0},
        {"captureHighestSpeed", [&] { return nlohmann::json(settings.captureHighestSpeed()); }, true},
        {"captureRawEvents", [&] { return nlohmann::json(settings.captureRawEvents()); }, true},
        {"extremeSpeeding", [&] { return nlohmann::json(settings.extremeSpeeding()); }, true},
        {"anonymousDriving", [&] { return nlohmann::json(settings.anonymousDriving()); }, false},
        {"hardAcceleration", [&] { return nlohmann::json(settings.hardAcceleration()); }, true},
        {"score", [&] { return nlohmann::json(settings.score()); }, true},
        {"hardBraking", [&] { return nlohmann::json(settings.hardBraking()); }, true},
        {"getTripStatusNotification", [&] { return nlohmann::json(settings.getTripStatusNotification()); }, false},
        {"tripNotification", [&] { return nlohmann::json(settings.tripNotification()); }, true},
        {"contestNotification", [&] { return nlohmann::json(settings.contestNotification()); }, false},
        {"useOnlyWifi", [&] { return nlohmann::json(settings.useOnlyWifi()); }, false},
        {"sendTripFailureNotification", [&] { return nlohmann::json(settings.sendTripFailureNotification()); }, false},
        {"setTelemetryLogs", [&] { return nlohmann::json(settings.setTelemetryLogs()); }, false},
        {"setJ6Notification", [&] { return nlohmann::json(settings.setJ6Notification()); }, false},
        {"collectorURLJ6", [&] { return optionalText(settings.collectorURLJ6()); }, nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.what;
    // Kept outside the table because it is a plain field holding objects, without a getter or a
    // JSON form.
    EXPECT_TRUE(settings.devices.empty());
}

TEST_F(SettingsStore, WritesReadBackUnderTheirOwnKeyOnly) {
    // Both settings default to 10, so the default table could not reveal two getters that share a
    // key. Here braking becomes 4 while acceleration must stay 10, and then the reverse is tried
    // with 13.
    settings.setBraking(4);
    EXPECT_EQ(settings.braking(), 4);
    EXPECT_EQ(settings.acceleration(), 10) << "acceleration keeps its default";
    settings.setAcceleration(13);
    EXPECT_EQ(settings.acceleration(), 13);
    EXPECT_EQ(settings.braking(), 4);

    // Another process (a new launch) reads what was flushed.
    platform::UserDefaults later;
    EXPECT_EQ(later.integerForKey("BRAKING"), 4);
    EXPECT_EQ(later.integerForKey("ACCELERATION"), 13);
}

TEST_F(SettingsStore, AssigningAbsentRemovesTheKeyExceptForTheUserMode) {
    // Values are written first so that the removal has something to remove. Afterwards each getter
    // shows its own fallback: "on" for the auto-start value, the profile constant for the
    // collector and no value for the base URL.
    settings.setAutoStartValue("off");
    settings.setCollectorURL("https://collector.example.invalid/trips");
    settings.setBaseURL("https://base.example.invalid");
    settings.setAutoStartValue(std::nullopt);
    settings.setCollectorURL(std::nullopt);
    settings.setBaseURL(std::nullopt);
    EXPECT_EQ(settings.autoStartValue(), "on");
    EXPECT_EQ(settings.collectorURL(), Profile::DEFAULT_COLLECTOR_URL());
    EXPECT_EQ(settings.baseURL(), std::nullopt);

    // This setter keeps the key and stores "". The getter then returns an empty text rather than
    // no value, so callers cannot test for absence alone. An empty mode does not make a tag user.
    settings.setUserMode(std::nullopt);
    EXPECT_EQ(settings.userMode(), "") << "absent is stored as the empty text";
    EXPECT_TRUE(platform::UserDefaults::standard().hasKey("USER_MODE"));
    EXPECT_FALSE(settings.isJ6IsPresent());
}

TEST_F(SettingsStore, WronglyTypedStoredTextReadsAsAbsentOrEmpty) {
    auto& defaults = platform::UserDefaults::standard();
    // An array and an object are put under keys that should hold text. The fallbacks "on" and "en"
    // apply to a missing key, not to an unusable value, and the two getters differ: one reports
    // absent, the other an empty text.
    defaults.setObject("AUTO_START_VALUE", nlohmann::json::array({1}));
    defaults.setObject("LOCALE_KEY_CHANGE", nlohmann::json::object());
    EXPECT_EQ(settings.autoStartValue(), std::nullopt) << "present but not text: absent, not the default";
    EXPECT_EQ(settings.localeKeyChanged(), "");
}

TEST_F(SettingsStore, TagUserFromTheMacListElseFromTheMode) {
    // An absent list or mode leaves its key out of the store. An empty list is a different state:
    // the key exists and holds no tags.
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> list;
        std::optional<std::string> mode;
        bool expected;
    };
    // A user counts as a tag user when the list has at least one entry or the mode is exactly "4".
    // One tag with mode "2" is therefore true, and an empty list falls through to the mode. The
    // text is compared without trimming, so " 4" does not qualify.
    const Case cases[] = {
        {"empty list, mode 4", std::vector<std::string>{}, "4", true},
        {"one tag, mode 2", std::vector<std::string>{"54:4A:00:00:00:01"}, "2", true},
        {"empty list, no mode", std::vector<std::string>{}, std::nullopt, false},
        {"no list, mode 4", std::nullopt, "4", true},
        {"no list, mode 2", std::nullopt, "2", false},
        {"empty list, mode \" 4\"", std::vector<std::string>{}, " 4", false},
    };
    auto& defaults = platform::UserDefaults::standard();
    for (const auto& c : cases) {
        // The rows share one store. Without the removal, the row without a mode would inherit "2"
        // from the row before it, and the row without a list would inherit an empty one.
        defaults.removeObject("J6_MAC_LIST");
        defaults.removeObject("USER_MODE");
        if (c.list) settings.setJ6ListMacAddress(*c.list);
        if (c.mode) settings.setUserMode(c.mode);
        EXPECT_EQ(settings.isJ6IsPresent(), c.expected) << c.what;
    }
}

TEST_F(SettingsStore, AutoStartIsStoredBeforeTheManagerUpdatesProfileThenAutoStart) {
    // Installed before the write, since the setter calls whichever manager is in place at that
    // time.
    auto manager = testing::TelemetryManagerDouble::installed();
    settings.setAutoStart(false, std::string("off"));
    // A fatal check, because the next lines index the first entry.
    ASSERT_EQ(manager->operations(), (std::vector<std::string>{"onProfileUpdated", "onAutoStartUpdate"}));
    // The double read the store during its first call. Finding false and "off" there means both
    // values had been written before the manager was told, so a manager that copies settings in
    // this callback sees the new ones.
    EXPECT_FALSE(manager->calls[0].autoStart);
    EXPECT_EQ(manager->calls[0].autoStartValue, "off");
}

TEST_F(SettingsStore, OnlyWifiOnlyAndAutoStartCallTheManager) {
    auto manager = testing::TelemetryManagerDouble::installed();
    // These three writes must change the store without a call to the manager. The delay goes in as
    // the integer 240000 and comes back as a double.
    settings.updateAutoStopDelay(240000);
    settings.updateAutoStartConfidence(75);
    settings.setTripNotification(false);
    EXPECT_EQ(settings.autoStopDelay(), 240000.0);
    EXPECT_EQ(settings.autoStartConfidence(), 75);
    EXPECT_TRUE(manager->calls.empty());

    // The setter does not compare with the stored value, so the second, identical write notifies
    // again. Callers that write in a loop cause one profile update per write.
    settings.setUseOnlyWifi(true);
    settings.setUseOnlyWifi(true);
    EXPECT_EQ(manager->operations(), (std::vector<std::string>{"onProfileUpdated", "onProfileUpdated"}))
        << "once per write, also when the value does not change";
}

TEST_F(SettingsStore, TelemetryLogsSwitchTheTripServiceDayLogs) {
    // The switch has to take effect on the running trip service at once, not just at the next
    // launch, so the service is asked directly after each write.
    settings.setSetTelemetryLogs(true);
    EXPECT_TRUE(telemetry::TripService::sharedInstance().isLogger());
    settings.setSetTelemetryLogs(false);
    EXPECT_FALSE(telemetry::TripService::sharedInstance().isLogger());
    EXPECT_FALSE(settings.setTelemetryLogs());
}

TEST_F(SettingsStore, TokenLivesInTheSecureStoreAndMovesThereOnce) {
    auto& defaults = platform::UserDefaults::standard();
    auto& secure = platform::SecureStore::sharedInstance();
    // Puts the token where an older install kept it. The first token() call does the move: it
    // returns the value, copies it to the secure store and deletes the plain entry, so that read
    // must precede the checks on the two stores.
    defaults.setString("USER_TOKEN", "token-of-an-older-install");
    EXPECT_EQ(settings.token(), "token-of-an-older-install");
    EXPECT_FALSE(defaults.hasKey("USER_TOKEN")) << "the plain copy is gone after the first read";
    EXPECT_EQ(secure.string("USER_TOKEN"), "token-of-an-older-install");

    settings.setToken("token-2");
    EXPECT_EQ(secure.string("USER_TOKEN"), "token-2");
    EXPECT_FALSE(defaults.hasKey("USER_TOKEN"));

    // Recreates a plain copy beside the secure one. If clearing the token removed just the secure
    // entry, the next token() call would take the stale copy for an old install and bring the
    // signed-out user's token back.
    defaults.setString("USER_TOKEN", "stale plain copy");
    settings.setToken(std::nullopt);
    EXPECT_FALSE(secure.contains("USER_TOKEN"));
    EXPECT_FALSE(defaults.hasKey("USER_TOKEN")) << "sign-out leaves no plain copy to move back in";
    EXPECT_EQ(settings.token(), std::nullopt);
}

TEST_F(SettingsStore, DevicesAreNotPersisted) {
    // The device object lives in memory alone, whereas the address list written next goes to the
    // defaults. After the reset the first must be gone and the second still there.
    settings.devices.push_back(std::make_shared<Device>());
    settings.setJ6ListMacAddress({"54:4A:00:00:00:01"});
    SettingsManager::resetForTests();  // a new launch
    EXPECT_TRUE(SettingsManager::sharedInstance().devices.empty());
    EXPECT_EQ(SettingsManager::sharedInstance().j6ListMacAddress(), std::vector<std::string>{"54:4A:00:00:00:01"});
}

}  // namespace
}  // namespace app
