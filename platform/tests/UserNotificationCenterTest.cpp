/*
 * Drives the notification center and the application's local notifications without waiting: time
 * passes when a test advances the environment's clock, and completions run when it turns the main
 * loop. The tests add requests, move the clock or the loop, then compare the lists of what is
 * waiting and what was delivered.
 */
#include <gtest/gtest.h>

#include "platform/application/Application.h"
#include "platform/application/UserNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"

using platform::NotificationRequest;
using platform::UserNotificationCenter;

namespace {
NotificationRequest request(const std::string& id, double seconds) {
    return NotificationRequest{id, {"t", "b", id}, platform::TimeIntervalNotificationTrigger{seconds, false}};
}

// The environment is declared first, so it is set up before current() and main() are called for
// the two references, and torn down after them.
class UserNotificationCenterTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    UserNotificationCenter& center = UserNotificationCenter::current();
    platform::RunLoop& loop = platform::RunLoop::main();
};

TEST_F(UserNotificationCenterTest, PendingRequestsAreDeliveredWhenTheClockPassesThem) {
    center.add(request("a", 4));
    center.add(request("b", 10));
    center.add(request("a", 5));  // replaces the pending "a"
    // Three adds leave two entries because the identifier is the key. Had the first "a" stayed,
    // advancing by 5 would deliver two notifications, those for 4 and 5.
    ASSERT_EQ(center.pendingRequests().size(), 2u);
    env.clock().advance(5);
    ASSERT_EQ(center.deliveredNotifications().size(), 1u);
    EXPECT_EQ(center.deliveredNotifications()[0].request.identifier, "a");
    EXPECT_EQ(center.pendingRequests()[0].identifier, "b");
    center.removeDeliveredNotifications({"a"});
    EXPECT_TRUE(center.deliveredNotifications().empty());
}

TEST_F(UserNotificationCenterTest, RefusesANonPositiveIntervalThroughTheLaterCompletion) {
    std::optional<std::string> error;
    bool called = false;
    center.add(request("zero", 0), [&](const auto& e) {
        called = true;
        error = e;
    });
    EXPECT_FALSE(called) << "completions run on a later turn";
    loop.runPending();
    EXPECT_TRUE(called);
    EXPECT_TRUE(error.has_value());
    EXPECT_TRUE(center.pendingRequests().empty());
    // The refused request still appears in this record of add() calls, although it did not become
    // pending.
    EXPECT_EQ(center.addedRequests().size(), 1u);
}

TEST_F(UserNotificationCenterTest, LegacyNotificationsFireAndKeepTheirOrder) {
    auto& app = platform::Application::sharedApplication();
    // The fire time is absolute, hence the clock's reading plus an offset, while the trigger above
    // takes a plain interval.
    app.scheduleLocalNotification({env.clock().seconds() + 10, "later", "", std::nullopt, nullptr, 0});
    app.scheduleLocalNotification({env.clock().seconds() + 1, "sooner", "", std::nullopt, nullptr, 0});
    ASSERT_EQ(app.scheduledLocalNotifications().size(), 2u);
    // The list keeps the order of scheduling, not the order of firing.
    EXPECT_EQ(app.scheduledLocalNotifications()[0].alertBody, "later");
    env.clock().advance(1);
    ASSERT_EQ(app.scheduledLocalNotifications().size(), 1u);
    EXPECT_EQ(app.firedLocalNotifications()[0].alertBody, "sooner");
}

}  // namespace
