/*
 * Posts notices through Notification::postUINotification and reads back what the notification
 * centre has added, pending or delivered. The path under test runs from a text key, through the
 * trip notification setting and the device language, to a request that fires once after one
 * second.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/managers/SettingsManager.h"
#include "app/shell/Notification.h"
#include "platform/application/UserNotificationCenter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"

namespace app {
namespace {

class LocalNotice : public ::testing::Test {
protected:
    // Declared before the centre because members are initialised in this order, so the environment
    // stands before current() is called.
    platform::TestEnvironment env;
    platform::UserNotificationCenter& center = platform::UserNotificationCenter::current();
};

TEST_F(LocalNotice, PostedOneSecondLaterUnlessTripNotificationsAreOff) {
    struct Case {
        const char* what;
        std::optional<bool> setting;
        bool posted;
    };
    // The row without a value has to come first: the loop resets the centre between rounds but not
    // the setting, so a later row would find it already stored.
    const Case cases[] = {
        {"never set counts as on", std::nullopt, true},
        {"on", true, true},
        {"off", false, false},
    };
    for (const auto& c : cases) {
        platform::UserNotificationCenter::resetForTests();
        // Fetched after the reset, so the checks read the centre that the post below goes to.
        auto& current = platform::UserNotificationCenter::current();
        if (c.setting) SettingsManager::sharedInstance().setTripNotification(*c.setting);
        Notification::postUINotification("TRIP_START");
        const auto added = current.addedRequests();
        ASSERT_EQ(added.size(), c.posted ? 1u : 0u) << c.what;
        // With nothing added there is no element 0 to look at.
        if (!c.posted) continue;
        EXPECT_EQ(added[0].identifier, "oneSecond") << c.what;
        ASSERT_TRUE(added[0].trigger.has_value()) << c.what;
        EXPECT_EQ(added[0].trigger->timeInterval, 1.0) << c.what;
        EXPECT_FALSE(added[0].trigger->repeats) << c.what;
        EXPECT_TRUE(added[0].content.title.empty()) << c.what;
    }
}

// Notices share the identifier "oneSecond", so a second request takes the place of one still
// waiting: after start and stop, only the stop text remains.
TEST_F(LocalNotice, ANewNoticeReplacesThePendingOne) {
    Notification::postUINotification("TRIP_START");
    Notification::postUINotification("TRIP_STOP");
    const auto pending = center.pendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].content.body, "Your trip has ended.");
    // Moves the test clock by exactly the trigger's interval, which delivers the one remaining
    // notice without a real wait.
    env.clock().advance(1.0);
    EXPECT_EQ(center.deliveredNotifications().size(), 1u);
}

TEST_F(LocalNotice, KeysAreShownInTheDevicesLanguage) {
    struct Case {
        const char* language;
        const char* key;
        const char* body;
    };
    // A key without a text for the language, such as TRIP_START in "de", is shown as it stands,
    // and so is a text that is no key.
    const Case cases[] = {
        {"en", "TRIP_START", "Your trip has started."},
        {"fr", "TRIP_START", "Votre trajet a commencé."},
        {"fr", "J6_DEVICE_CONNECTED", "Votre boîtier de conduite est connecté."},
        {"de", "TRIP_START", "TRIP_START"},
        {"en", "A text that is no key", "A text that is no key"},
    };
    for (const auto& c : cases) {
        platform::UserNotificationCenter::resetForTests();
        platform::Locale::setLanguageCodeForTests(c.language);
        Notification::postUINotification(c.key);
        const auto added = platform::UserNotificationCenter::current().addedRequests();
        ASSERT_EQ(added.size(), 1u) << c.language << " " << c.key;
        EXPECT_EQ(added[0].content.body, c.body) << c.language << " " << c.key;
    }
}

}  // namespace
}  // namespace app
