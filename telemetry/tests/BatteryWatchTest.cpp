/*
 * Checks how the recording service turns battery levels into low and okay announcements, and what
 * its debug outputs write. Before each test the fixture switches the day log on and starts the
 * battery monitoring, so a test only sets a level and then reads the posted names, the
 * isBatteryOkay flag and the day log. The flag carries over from one level to the next, so the
 * order of the levels within a test matters.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/application/Application.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "telemetry/core/Intents.h"
#include "telemetry/tests/ServiceFixture.h"

namespace telemetry {
namespace {

class BatteryWatch : public testing::ServiceFixture {
protected:
    BatteryWatch() {
        watch({ACTION_LOW_BATTERY, ACTION_OKAY_BATTERY});
        service.setIsLogger(true);
        service.setUpBatteryMonitoring();
    }
    // Lines of today's day log file.
    std::vector<std::string> dayLines() const {
        // Only text closed by a newline counts as a line, and a file that cannot be read adds
        // none.
        std::vector<std::string> lines;
        for (const auto& file : platform::FileManager::contentsOfDirectory(service.getLoggerPath())) {
            if (file.filename().string().find("_") != std::string::npos) continue;  // the shared logger's files
            auto text = platform::FileManager::read(file).value_or("");
            std::size_t start = 0;
            // Each search begins after the previous newline: "a\nb\n" gives "a" and "b", then
            // nothing is found from position 4 and the loop ends.
            for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
                lines.push_back(text.substr(start, end - start));
                start = end + 1;
            }
        }
        return lines;
    }
};

TEST_F(BatteryWatch, LevelChangesFlipOnceEachWayWithHysteresis) {
    struct Step {
        const char* what;
        float level;
        bool okay;
        std::vector<std::string> posted;
    };
    // Each step starts from the flag the step before left. That is why 0.25 stays low after 0.12
    // while 0.20 stays okay after 0.30: between the two levels the old state holds. Reordering the
    // steps changes what they expect.
    const std::vector<Step> steps = {
        {"above the okay level: nothing to announce", 0.80f, true, {}},
        {"0.10 flips to low", 0.10f, false, {"LOW_BATTERY"}},
        {"lower still: already low", 0.12f, false, {}},
        {"between the levels: no flip back", 0.25f, false, {}},
        {"exactly the okay level flips back", 0.30f, true, {"OKAY_BATTERY"}},
        {"between the levels while okay: nothing", 0.20f, true, {}},
        {"single-precision 0.15 widens above 0.15: no flip", 0.15f, true, {}},
        {"0.14 flips to low", 0.14f, false, {"LOW_BATTERY"}},
        {"no level (-1) counts as full", -1.0f, true, {"OKAY_BATTERY"}},
    };
    for (const auto& step : steps) {
        posted.clear();
        setBattery(step.level);
        EXPECT_EQ(service.isBatteryOkay, step.okay) << step.what;
        EXPECT_EQ(postedNames(), step.posted) << step.what;
    }
    // The flips are those at 0.10, 0.30, 0.14 and -1.
    EXPECT_EQ(dayLines().size(), 4u) << "one day-log line per flip";
}

// The default 0.15 cannot show equality, because 0.15f becomes about 0.150000006 as a double.
TEST_F(BatteryWatch, LevelEqualToTheLowThresholdCounts) {
    service.setLowBatteryLevel(0.25);  // exact in single precision
    setBattery(0.25f);
    EXPECT_FALSE(service.isBatteryOkay);
    EXPECT_EQ(postedNames(), (std::vector<std::string>{"LOW_BATTERY"}));
}

TEST_F(BatteryWatch, RepeatedSetUpDoesNotAnnounceTwice) {
    // The constructor has already set the monitoring up, so these are the second and third calls.
    service.setUpBatteryMonitoring();
    service.setUpBatteryMonitoring();
    setBattery(0.05f);
    EXPECT_EQ(postedNames(), (std::vector<std::string>{"LOW_BATTERY"}));
    EXPECT_EQ(dayLines().size(), 1u);
}

TEST_F(BatteryWatch, CheckBeforeATripPostsEveryTimeItRefuses) {
    service.setIsDebugMode(true);
    setBattery(0.10f);
    // Setting the level has already posted once; clearing leaves only the posts of the two checks.
    posted.clear();
    EXPECT_FALSE(service.checkBatteryLevelBeforeStartingTelemetry());
    EXPECT_FALSE(service.checkBatteryLevelBeforeStartingTelemetry());
    EXPECT_FALSE(service.isBatteryOkay);
    EXPECT_EQ(postedNames(), (std::vector<std::string>{"LOW_BATTERY", "LOW_BATTERY"}));
    auto scheduled = platform::Application::sharedApplication().scheduledLocalNotifications();
    ASSERT_FALSE(scheduled.empty());
    EXPECT_EQ(scheduled.back().alertBody, "Low battery warning");

    setBattery(-1.0f);  // the watch flips back to okay
    // Forced to disagree with the full battery, so that a check which wrote the flag would show.
    service.isBatteryOkay = false;
    posted.clear();
    EXPECT_TRUE(service.checkBatteryLevelBeforeStartingTelemetry()) << "no level counts as full";
    EXPECT_FALSE(service.isBatteryOkay) << "an accepted check changes nothing";
    EXPECT_TRUE(posted.empty());
}

TEST_F(BatteryWatch, DebugSinksAreSilentOutsideDebugMode) {
    struct Case {
        bool debug;
        bool written;
    };
    // The case without debug mode has to come first: the log files are not emptied between the
    // cases, so text from a debug run would be found in the other.
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        service.setIsDebugMode(c.debug);
        platform::Application::sharedApplication().cancelAllLocalNotifications();
        platform::Console::Capture console;
        // The text holds % and {} so that treating it as a format string would alter it.
        service.print("trace 100% {}", "fn()", "File.cpp", 42);
        service.postUINotification("shown");
        EXPECT_EQ(console.contains("trace 100% {}"), c.written) << c.debug;
        EXPECT_EQ(console.contains("fn()") || console.contains("File.cpp") || console.contains("42"), false);
        EXPECT_EQ(platform::Application::sharedApplication().scheduledLocalNotifications().size(), c.written ? 1u : 0u);
        const auto posFiles = platform::FileManager::contentsOfDirectory(service.getLoggerPath());
        bool inPosFile = false;
        for (const auto& file : posFiles)
            if (file.filename().string().find("_TelemetryPOs.txt") != std::string::npos)
                inPosFile = platform::FileManager::read(file).value_or("").find("] trace 100% {}\n") != std::string::npos;
        EXPECT_EQ(inPosFile, c.written) << c.debug;
    }
}

}  // namespace
}  // namespace telemetry
