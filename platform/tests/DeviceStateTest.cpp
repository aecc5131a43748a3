/*
 * Checks that a battery level is announced through the notification centre only while monitoring
 * is on and the value differs.
 */
#include <gtest/gtest.h>

#include "platform/device/DeviceState.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"

namespace {

TEST(DeviceState, LevelChangeIsPostedOnlyWhileMonitoringAndOnlyWhenItChanges) {
    platform::TestEnvironment env;
    auto& device = platform::DeviceState::shared();
    int posts = 0;
    // Starts at a value the test never sets, so 0.4 can only come from the observer's own read.
    float seen = -2.0f;
    platform::NotificationCenter::defaultCenter().addObserver(
        nullptr, platform::DeviceState::batteryLevelDidChangeNotification, [&](const platform::Notification&) {
            ++posts;
            seen = device.batteryLevel();  // observers may read the level back
        });
    device.setBatteryLevel(0.5f);
    EXPECT_EQ(posts, 0) << "monitoring off";
    device.setBatteryMonitoringEnabled(true);
    device.setBatteryLevel(0.4f);
    device.setBatteryLevel(0.4f);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(seen, 0.4f);
}

}  // namespace
