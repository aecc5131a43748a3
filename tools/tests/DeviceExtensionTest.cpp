/*
 * Checks the device texts against set values: model name, system version test and battery
 * percentage. Each test sets the shared device state and then calls static functions that read it,
 * so the state has to be set before the call. The battery text is also compared with printf over a
 * dense range of levels, since both must round alike.
 */
#include <cstdio>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/DeviceState.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/device/DeviceExtension.h"

using platform::DeviceState;
using tools::DeviceExtension;

class DeviceExtensionTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    DeviceState& device = DeviceState::shared();
};

TEST_F(DeviceExtensionTest, NamesTheModelFromTheHardwareIdentifier) {
    struct Row { std::string identifier; const char* expected; };
    // Identifiers not in the table come back unchanged, and case matters. The last two carry
    // trailing NUL characters, which must be cut off before the look-up: "iPhone8,1" has 9
    // characters, so a length of 13 includes 4 of them.
    const Row rows[] = {
        {"iPhone8,2", "iPhone 6s Plus"},
        {"iPad4,9", "iPad Mini 3"},
        {"iPhone7,2", "iPhone 6"},
        {"iPhone7,1", "iPhone 6 Plus"},
        {"x86_64", "Simulator"},
        {"i386", "Simulator"},
        {"iPhone10,3", "iPhone10,3"},
        {"iphone8,1", "iphone8,1"},
        {std::string("iPhone8,1\0\0\0\0", 13), "iPhone 6s"},
        {std::string("iPhone10,3\0\0", 12), "iPhone10,3"},
    };
    for (const auto& r : rows) {
        device.setMachineIdentifier(r.identifier);
        EXPECT_EQ(DeviceExtension::modelName(), r.expected) << r.identifier.c_str();
    }
}

TEST_F(DeviceExtensionTest, ComparesTheSystemVersionNumerically) {
    struct Row { const char* version; bool expected; };
    // As text, "11.4" and "10.3" would sort before "9", so these two rows fail if the versions are
    // compared as strings.
    const Row rows[] = {{"9.0.0", true}, {"9.3.5", true}, {"11.4", true}, {"10.3", true}, {"8.4.1", false}};
    for (const auto& r : rows) {
        device.setSystemVersion(r.version);
        EXPECT_EQ(DeviceExtension::isiOS9(), r.expected) << r.version;
    }
}

TEST_F(DeviceExtensionTest, BatteryLevelTurnsMonitoringOnAndNamesThePlugState) {
    using State = DeviceState::BatteryState;
    struct Row { float level; State state; const char* expected; };
    const Row rows[] = {
        {0.57f, State::charging, "plug_57"},
        {1.0f, State::full, "plug_100"},
        {0.5f, State::unplugged, "unplug_50"},
        {-1.0f, State::unknown, "unplug_-100"},
        {0.125f, State::unplugged, "unplug_12"},  // 12.5 rounds to the even neighbour
    };
    for (const auto& r : rows) {
        // Switched off for each row, so the check at the end of the loop shows that reading the
        // level itself turned monitoring on.
        DeviceExtension::monitoringDisable();
        device.setBatteryLevel(r.level);
        device.setBatteryState(r.state);
        EXPECT_EQ(DeviceExtension::currentBatteyLevelPercentage(), r.expected);
        EXPECT_TRUE(device.isBatteryMonitoringEnabled()) << "left on";
    }

    DeviceExtension::monitoringDisable();
    device.setBatteryLevel(-1.0f);
    EXPECT_DOUBLE_EQ(DeviceExtension::currentBatteyLevel(), -1.0);
    EXPECT_TRUE(device.isBatteryMonitoringEnabled());
}

// The percentage goes into every raw row and is written without printf; stored rows written
// before read as "%.0f" printed them, so the two must agree for every level, halves and
// the sign of a rounded-away negative included.
TEST_F(DeviceExtensionTest, BatteryPercentageReadsAsPrintfWroteIt) {
    device.setBatteryState(DeviceState::BatteryState::unplugged);
    std::vector<float> levels;
    // Steps of 0.0005 move the percentage by 0.05 from -100 to 100, so the halves, where rounding
    // to even matters, are met on both sides of zero.
    for (int i = -2000; i <= 2000; ++i) levels.push_back(static_cast<float>(i) / 2000.0f);
    for (float special : {-0.004f, -0.005f, 0.005f, 0.015f, 0.125f, 0.135f, 0.995f, 3.0e10f,
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()})
        levels.push_back(special);
    for (float level : levels) {
        device.setBatteryLevel(level);
        // A double printed without decimals takes at most 309 digits and a sign, so the buffer
        // holds any level.
        char digits[400];
        // The level is widened before it is multiplied. Multiplying as a float could round a value
        // lying just beside a half onto the half and change the printed digit.
        std::snprintf(digits, sizeof digits, "%.0f", static_cast<double>(level) * 100.0);
        ASSERT_EQ(DeviceExtension::currentBatteyLevelPercentage(), std::string("unplug_") + digits) << level;
    }
}
