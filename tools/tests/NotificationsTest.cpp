/*
 * Checks two ways of notifying: typed descriptions that end up as requests in the user
 * notification center, and the static calls that broadcast inside the application or schedule
 * local notifications. A description can be pushed directly, or go through the configuration
 * manager, whose gated send looks at the type, the registry, the enabled flag, the hour window and
 * the time of the last send. That time is kept in the user defaults under the same text that
 * identifies the request. The tests move a simulated clock to open and close these gates. Work
 * queued on the main run loop has to be run before some results can be seen.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/application/Application.h"
#include "platform/application/UserNotificationCenter.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/notification/NotificationConfig.h"
#include "tools/notification/NotificationConfigManager.h"
#include "tools/notification/NotificationManager.h"
#include "tools/notification/Notifications.h"
#include "tools/tests/RaisedFailure.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "platform/foundation/Notification.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace {
// The reason of the failure that `call` raises, which must be of the notification configuration case.
std::string configReasonOf(const std::function<void()>& call) { return tools::testing::reasonOf(call, ToolsExceptions::NotificationConfig); }
// 2023-11-15 00:00:00 UTC; the tests run in UTC.
constexpr double midnight = 1700006400.0;
// Time of day on the fixed date, in seconds since the Unix epoch. For example at(20, 30) is
// midnight + 73800.
double at(int hour, int minute = 0, int second = 0) { return midnight + hour * 3600.0 + minute * 60.0 + second; }

// Title and body are filled in so that construction passes the argument checks and a test can vary
// the type alone.
std::shared_ptr<NotificationConfig> config(int64_t type) {
    return std::make_shared<NotificationConfig>(type, "Title", "Body");
}

class NotificationsTest : public ::testing::Test {
protected:
    // Stands first because members are initialised in order: the environment is up before the
    // shared objects are fetched and the manager is built. 08:00 is the first hour of the default
    // window of 8 to 20, so gated sends pass unless a test moves the clock.
    platform::TestEnvironment env{at(8)};
    platform::UserNotificationCenter& center = platform::UserNotificationCenter::current();
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    NotificationConfigManager manager;
    // Send times are stored relative to the platform's reference epoch while the clock counts from
    // the Unix epoch, so the difference is taken off before comparing.
    double absoluteNow() { return env.clock().seconds() - platform::Clock::referenceEpoch; }
};

TEST_F(NotificationsTest, DescriptionsRefuseMissingArgumentsInOrder) {
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* reason;
    };
    // Where several arguments are missing, the reason shows which is checked first: title before
    // body, description before delay. A negative type is accepted, and '(no failure)' stands for a
    // call that raised nothing.
    const Case cases[] = {
        {"zero type", [] { NotificationConfig(0, "t", "b"); }, "type cannot be nil or zero."},
        {"no type", [] { NotificationConfig(std::nullopt, "t", "b"); }, "type cannot be nil or zero."},
        {"no title nor body", [] { NotificationConfig(112, std::nullopt, std::nullopt); }, "title cannot be nil or empty."},
        {"empty body", [] { NotificationConfig(112, "t", ""); }, "body cannot be nil or empty."},
        {"negative type", [] { NotificationConfig(-3, "t", "b"); }, "(no failure)"},
        {"push without delay", [] { NotificationConfig().pushNotification(std::nullopt); }, "seconds cannot be nil."},
        {"period without min", [this] { manager.setNotificationPeriod(std::nullopt, 3); }, "minHour cannot be nil."},
        {"period without max", [this] { manager.setNotificationPeriod(3, std::nullopt); }, "maxHour cannot be nil."},
        {"add nothing", [this] { manager.add(nullptr); }, "notificationConfig cannot be nil."},
        {"exists without type", [this] { manager.exists(std::nullopt); }, "type cannot be nil."},
        {"gated send without type",
         [this] { manager.triggerNotification(std::nullopt); },
         "type cannot be nil and must be part of DebugInfoTypes."},
        {"direct send without description", [this] { manager.trigger(nullptr, 1.0); }, "notificationConfig cannot be nil."},
        {"direct send without delay", [this] { manager.trigger(config(112), std::nullopt); }, "seconds cannot be nil."},
        {"scheduler without anything",
         [] { Notifications::sharedInstance().trigger(nullptr, std::nullopt); },
         "notificationConfig cannot be nil."},
    };
    for (const auto& c : cases) EXPECT_EQ(configReasonOf(c.call), c.reason) << c.what;
    // The two refused calls each carried a 3. The unchanged defaults show that both hours are
    // checked before either is stored.
    EXPECT_EQ(manager.minHour, 8);
    EXPECT_EQ(manager.maxHour, 20);
}

TEST_F(NotificationsTest, RegistryKeysByTypeText) {
    auto unnamed = std::make_shared<NotificationConfig>();
    // A description built without arguments gets type 500.
    EXPECT_EQ(unnamed->thisType(), 500);
    manager.add(unnamed);
    EXPECT_TRUE(manager.exists(500));
    auto first = config(112), second = config(112);
    manager.add(first);
    manager.add(second);
    // The type written as text is the key, so a later description of the same type replaces the
    // earlier one.
    EXPECT_EQ(manager.notificationConfigurations.at("112"), second);
}

TEST_F(NotificationsTest, OneTypeSharesRequestCategoryAndDebounceKey) {
    config(112)->pushNotification();
    auto pending = center.pendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    // One text serves as request identifier, category and defaults key. Changing its form in one
    // place would separate cancelling and the debounce from the requests they belong to.
    EXPECT_EQ(pending[0].identifier, "lasttrigger-112");
    EXPECT_EQ(pending[0].content.categoryIdentifier, "lasttrigger-112");
    EXPECT_EQ(manager.getUserDefaultsKey(112), "lasttrigger-112");
    // Without an argument the push uses a delay of one second and does not repeat.
    EXPECT_EQ(pending[0].trigger->timeInterval, 1.0);
    EXPECT_FALSE(pending[0].trigger->repeats);

    auto disabled = config(113);
    disabled->setThisEnabed(false);
    disabled->pushNotification();
    EXPECT_EQ(center.addedRequests().size(), 1u) << "a disabled description is not pushed after one second";
    // An explicit delay takes the other path, which does not look at the enabled flag; 113 is
    // therefore added after all.
    disabled->pushNotification(30.0);
    EXPECT_EQ(center.addedRequests().size(), 2u) << "the delayed push ignores the flag";
}

TEST_F(NotificationsTest, ARefusedRequestIsReportedOnTheConsole) {
    platform::Console::Capture console;
    // A delay of zero is refused by the center, so nothing becomes pending and the identifier
    // turns up in a console message instead.
    config(112)->pushNotification(0.0);
    platform::RunLoop::main().runPending();
    EXPECT_TRUE(center.pendingRequests().empty());
    EXPECT_TRUE(console.contains(" in notification lasttrigger-112"));
}

TEST_F(NotificationsTest, GatedSendChecksTypeRegistryAndWindow) {
    // Both types are registered, so their refusal must come from the type check and not from a
    // missing entry. For 500 it is the registry that has nothing.
    manager.add(config(99));
    manager.add(config(120));
    EXPECT_FALSE(manager.triggerNotification(99)) << "not a debug-info type";
    EXPECT_FALSE(manager.triggerNotification(120));
    EXPECT_FALSE(manager.triggerNotification(500)) << "nothing registered";

    struct Case {
        const char* what;
        int64_t minHour, maxHour;
        double time;
        bool inside;
    };
    // The hour of the day must be at least minHour and less than maxHour. With 8 to 20, hour 8 is
    // inside and 20 is not; with 5 to 5 no hour fits. Bounds may lie outside 0 to 23 and are
    // compared as they stand: at 0:40 the hour 0 lies between -2 and 2, and at 23:10 the hour 23
    // lies between 21 and 25.
    const Case cases[] = {
        {"first hour counts", 8, 20, at(8), true},
        {"last hour does not", 8, 20, at(20), false},
        {"empty window", 5, 5, at(5, 30), false},
        {"window cut at midnight, inside", -2, 2, at(0, 40), true},
        {"window cut at midnight, outside", -2, 2, at(2), false},
        {"window past midnight", 21, 25, at(23, 10), true},
    };
    for (const auto& c : cases) {
        env.clock().set(c.time);
        manager.setNotificationPeriod(c.minHour, c.maxHour);
        EXPECT_EQ(manager.isAppropriateTimeToNotify(112), c.inside) << c.what;
    }

    manager.add(config(112));
    manager.setNotificationPeriod(8, 20);
    // At 20:30 the hour is 20, the first one outside, and the message gives the hour without the
    // minutes.
    env.clock().set(at(20, 30));
    platform::Console::Capture console;
    EXPECT_FALSE(manager.triggerNotification(112));
    EXPECT_TRUE(console.contains(
        "Ignoring notification for 112 while outside of configured range. Allowed range: [ 8, 20]. Current: 20."));
    // A refused send must not store a time, or it would hold back the next permitted one.
    EXPECT_FALSE(defaults.hasKey("lasttrigger-112"));
}

TEST_F(NotificationsTest, GatedSendKeepsTheDebounce) {
    manager.add(config(112));
    EXPECT_TRUE(manager.triggerNotification(112));
    EXPECT_EQ(defaults.doubleForKey("lasttrigger-112"), absoluteNow());
    EXPECT_EQ(center.pendingRequests().size(), 1u);

    // The clock stands still between calls, so the elapsed time is exactly 3600 seconds. That is
    // still refused: the delay has to exceed the debounce, which 3601 does.
    env.clock().advance(3600);
    platform::Console::Capture console;
    EXPECT_FALSE(manager.triggerNotification(112)) << "3600 seconds later is still inside the debounce";
    EXPECT_TRUE(console.contains("Ignoring notification for 112. Debounce: 3600.0, Delay: 3600.0."));
    env.clock().advance(1);
    EXPECT_TRUE(manager.triggerNotification(112));

    // A stored time in the future (clock set back) holds sends until it plus the debounce has passed.
    defaults.setDouble("lasttrigger-112", absoluteNow() + 600);
    env.clock().advance(3600);
    EXPECT_FALSE(manager.triggerNotification(112));
    env.clock().advance(601);
    EXPECT_TRUE(manager.triggerNotification(112));
}

TEST_F(NotificationsTest, ADisabledDescriptionSendsNothingAndStartsNoDebounce) {
    auto disabled = config(112);
    disabled->setThisEnabed(false);
    manager.add(disabled);
    EXPECT_FALSE(manager.triggerNotification(112));
    // No time is stored for a disabled description; otherwise enabling it would still leave an
    // hour to wait.
    EXPECT_FALSE(defaults.hasKey("lasttrigger-112"));
    EXPECT_TRUE(center.addedRequests().empty());
    // The registry holds the same shared object, so the change is seen without adding it again.
    disabled->setThisEnabed(true);
    EXPECT_TRUE(manager.triggerNotification(112)) << "enabling it later sends at once";
}

TEST_F(NotificationsTest, DirectSendIgnoresRegistryWindowAndDebounce) {
    // 03:00 is outside the default window and the description is not registered, yet the direct
    // send goes through. It stores no send time either, so it does not delay a later gated send.
    env.clock().set(at(3));
    manager.trigger(config(112), 4.0);
    auto pending = center.pendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].trigger->timeInterval, 4.0);
    EXPECT_FALSE(defaults.hasKey("lasttrigger-112"));
}

TEST_F(NotificationsTest, SchedulerWindowIsSetAroundItsCreation) {
    struct Case {
        double time;
        int64_t minHour, maxHour;
    };
    // The window runs from two hours before the current hour to two hours after it, without
    // wrapping at midnight: hour 13 gives 11 to 15, hour 23 gives 21 to 25, and hour 0 gives -2 to
    // 2.
    const Case cases[] = {{at(13, 5), 11, 15}, {at(23, 10), 21, 25}, {at(0, 40), -2, 2}};
    for (const auto& c : cases) {
        // The order matters: the shared scheduler takes its window when it is created, so the old
        // one is dropped and the clock set before sharedInstance makes the next.
        Notifications::resetForTests();
        env.clock().set(c.time);
        // Hides the fixture's manager of the same name; the one examined belongs to the scheduler.
        auto manager = Notifications::sharedInstance().notificationConfigManager;
        EXPECT_EQ(manager->minHour, c.minHour);
        EXPECT_EQ(manager->maxHour, c.maxHour);
    }
    EXPECT_EQ(Notifications::sharedInstance().notificationIdentifier(""), "lasttrigger-");
}

TEST_F(NotificationsTest, CancellingATypeRemovesItPendingOrDelivered) {
    auto& scheduler = Notifications::sharedInstance();
    auto& loop = platform::RunLoop::main();
    config(112)->pushNotification(4.0);
    // 1120 starts with 112, so matching by prefix or substring would remove it as well.
    config(1120)->pushNotification(4.0);
    scheduler.cancelAllNotifications("112");
    // Queued work is run before the center is examined, so a removal that finishes on the loop is
    // included.
    loop.runPending();
    ASSERT_EQ(center.pendingRequests().size(), 1u);
    EXPECT_EQ(center.pendingRequests()[0].identifier, "lasttrigger-1120") << "the match is exact";

    // Already delivered, nothing pending: it must go all the same.
    config(112)->pushNotification(4.0);
    // Five seconds pass the delay of four, which delivers both the new 112 and the 1120 left from
    // before.
    env.clock().advance(5);
    ASSERT_EQ(center.deliveredNotifications().size(), 2u);
    scheduler.cancelAllNotifications("112");
    loop.runPending();
    ASSERT_EQ(center.deliveredNotifications().size(), 1u);
    EXPECT_EQ(center.deliveredNotifications()[0].request.identifier, "lasttrigger-1120");

    // An identifier without the common prefix, due in 60 seconds, keeps the pending list filled
    // while 1120 is among the delivered ones. The call without a type must empty both lists,
    // whoever added the entries, and before the loop runs again.
    platform::NotificationRequest other{"someone-else", {}, platform::TimeIntervalNotificationTrigger{60, false}};
    center.add(other);
    scheduler.cancelAllNotifications();
    EXPECT_TRUE(center.pendingRequests().empty());
    EXPECT_TRUE(center.deliveredNotifications().empty());
}

TEST_F(NotificationsTest, MatchingWritesOneLinePerRequest) {
    auto& scheduler = Notifications::sharedInstance();
    platform::Console::Capture console;
    EXPECT_TRUE(scheduler.getIdentifiers("lasttrigger-112", {}).empty());
    EXPECT_TRUE(console.lines().empty());
    // Two matches around a stranger: the result keeps duplicates, while the console gets a line
    // for the stranger too, hence 2 identifiers and 3 lines.
    std::vector<platform::NotificationRequest> requests{{"lasttrigger-112", {}, {}}, {"x", {}, {}}, {"lasttrigger-112", {}, {}}};
    EXPECT_EQ(scheduler.getIdentifiers("lasttrigger-112", requests),
              (std::vector<std::string>{"lasttrigger-112", "lasttrigger-112"}));
    EXPECT_EQ(console.lines().size(), 3u);
    EXPECT_TRUE(console.contains("LocationDebugging - notification.identifier = x, identifier = lasttrigger-112"));
}

// Fixture for the static calls. The application object is where scheduled local notifications and
// the granted permission types can be examined.
class NotificationManagerTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Application& app = platform::Application::sharedApplication();
};

TEST_F(NotificationManagerTest, BroadcastNeedsMessageAndTag) {
    std::vector<platform::Notification> received;
    // The fixture's own address identifies the observer.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, "tag", [&](const platform::Notification& n) { received.push_back(n); });
    NotificationManager::broadcast(std::nullopt, "tag");
    NotificationManager::broadcast("message", std::nullopt);
    EXPECT_TRUE(received.empty());
    // An empty message is still a message: only an absent one stops the broadcast.
    NotificationManager::broadcast("", "tag");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].userInfo, (nlohmann::json{{"data", ""}}));
    // The sender is a variant, and std::get throws if it holds something other than a string.
    EXPECT_EQ(std::get<std::string>(received[0].sender), "NotificationManager");
}

TEST_F(NotificationManagerTest, PostSubscribeAndUnsubscribe) {
    int count = 0;
    // Only the address is used, as the observer's identity; the value plays no part.
    int observer = 0;
    NotificationManager::unsubscribe(&observer);  // never subscribed: nothing happens
    NotificationManager::subscribe("startSendingFailedTrips", &observer, [&](const auto&) { ++count; });
    platform::Console::Capture console;
    NotificationManager::post("startSendingFailedTrips");
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(console.contains("[DEBUG] Posting notification startSendingFailedTrips"));
    NotificationManager::unsubscribe(&observer);
    NotificationManager::post("startSendingFailedTrips");
    EXPECT_EQ(count, 1);
}

TEST_F(NotificationManagerTest, LegacySchedulingNeedsAlertPermission) {
    // This call schedules one second ahead and does not ask for the alert permission that schedule
    // requires.
    NotificationManager::postUINotification("hello");
    auto scheduled = app.scheduledLocalNotifications();
    ASSERT_EQ(scheduled.size(), 1u) << "shown without any permission";
    EXPECT_EQ(scheduled[0].fireDate, env.clock().seconds() + 1.0);
    EXPECT_EQ(scheduled[0].alertAction, "Ok");
    NotificationManager::unscheduleAll();

    // The capture begins before the refused calls, so the check at the end also shows that they
    // wrote nothing.
    platform::Console::Capture console;
    NotificationManager::schedule("no permission");
    // Badge and sound without alert do not count as permission, so hasPermission stays false after
    // asking.
    app.setAllowedNotificationTypesForTests(platform::UserNotificationSettings::badge | platform::UserNotificationSettings::sound);
    NotificationManager::askPermission();
    EXPECT_FALSE(NotificationManager::hasPermission());
    NotificationManager::schedule("badge and sound only");
    app.setAllowedNotificationTypesForTests(platform::UserNotificationSettings::alert);
    // Asked again because the allowed types have changed since the last request.
    NotificationManager::askPermission();
    EXPECT_TRUE(NotificationManager::hasPermission());
    // The final false suppresses the notification even though permission is now granted.
    NotificationManager::schedule("switched off", 5.0, std::nullopt, false);
    EXPECT_TRUE(app.scheduledLocalNotifications().empty());
    EXPECT_TRUE(console.lines().empty());

    NotificationManager::schedule("plain");
    EXPECT_TRUE(console.contains("Scheduling a LocalNotification : plain in 5.0 seconds"));
    scheduled = app.scheduledLocalNotifications();
    ASSERT_EQ(scheduled.size(), 1u);
    // No user value was passed, so userInfo stays null rather than becoming an empty object.
    EXPECT_TRUE(scheduled[0].userInfo.is_null());
    EXPECT_EQ(scheduled[0].soundName, platform::Application::defaultSound);
}

TEST_F(NotificationManagerTest, UnscheduleCancelsTheFirstMatchOnly) {
    app.setAllowedNotificationTypesForTests(platform::UserNotificationSettings::alert);
    NotificationManager::askPermission();
    // Both carry the same user value, so only their order tells unschedule which to cancel.
    NotificationManager::schedule("first", 60, "u");
    NotificationManager::schedule("second", 60, "u");
    {
        // Captured in a block of its own: an unknown value must change nothing and write nothing.
        platform::Console::Capture console;
        NotificationManager::unschedule("nobody");
        EXPECT_TRUE(console.lines().empty());
    }
    EXPECT_EQ(app.scheduledLocalNotifications().size(), 2u);
    NotificationManager::unschedule("u");
    auto left = app.scheduledLocalNotifications();
    ASSERT_EQ(left.size(), 1u);
    // The earlier one went and the later one stayed; a second call would be needed to cancel it.
    EXPECT_EQ(left[0].alertBody, "second");
}

}  // namespace

}  // namespace tools
