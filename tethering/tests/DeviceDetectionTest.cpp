// Presence of the user's tags over scan phases, and one stored sighting per visible period.
#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/api/Intents.h"
#include "tethering/detection/DeviceDetectionManager.h"
#include "tethering/model/DeviceDetectionData.h"
#include "tethering/tests/NotificationRecorder.h"
#include "tethering/tests/SimulatedTag.h"

namespace tethering {
namespace {

using testing::NotificationRecorder;

class DeviceDetection : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
    // Records just these two notifications, in the order they are posted.
    NotificationRecorder recorder{{Intents::ACTION_DEVICE_DISCOVERED, Intents::ACTION_DEVICE_DISAPPEARED}};
    DeviceDetectionManager manager;

    void SetUp() override {
        manager.user_id = "user-1";
        manager.onMonitoredListUpdated(nlohmann::json{"AA:AA", "BB:BB"});
    }

    // One scan phase of `seconds` in which these addresses are reported, in order.
    void phase(const std::vector<std::string>& reported, double seconds = 10.0) {
        // Mirrors the order the manager is driven in: start, reports, completion. Disappearance is
        // judged on completion, so leaving that call out would keep a tag visible.
        manager.onScanStarted();
        for (const auto& address : reported) manager.onDeviceDiscovered(nullptr, address);
        // The clock moves after the reports, so a first report and the end of its phase carry
        // different times.
        env.clock().advance(seconds);
        manager.onScanCompleted();
        env.clock().advance(30.0);  // the pause
    }

    std::string post(std::size_t i) const {
        const auto& p = recorder.posts.at(i);
        // Shortens a post to the last part of its name plus the address, such as "DISCOVERED
        // AA:AA", the form used in the step table. The at() calls throw if the post or its uuid is
        // missing.
        return p.name.substr(p.name.rfind('_') + 1) + " " + p.userInfo.at("uuid").get<std::string>();
    }
};

TEST_F(DeviceDetection, VisibleAndGoneOverScanPhases) {
    struct Step {
        const char* what;
        std::vector<std::string> reported;
        bool aVisible;
        bool bVisible;
        std::vector<std::string> posts;  // posts of this phase
        int64_t stored;                  // sightings stored after it
    };
    // The steps run in order on one manager, so each starts from the state the previous one left.
    // The stored count is a running total: the fifth step ends two visible periods at once and
    // takes it from 1 to 3.
    const Step steps[] = {
        {"first report makes a tag visible, once however often", {"AA:AA", "AA:AA", "CC:CC"}, true, false,
         {"DISCOVERED AA:AA"}, 0},
        {"reported again: still visible, nothing new", {"AA:AA"}, true, false, {}, 0},
        {"a phase without it: gone, one sighting stored", {"BB:BB"}, false, true,
         {"DISCOVERED BB:BB", "DISAPPEARED AA:AA"}, 1},
        {"back again: a new visible period", {"AA:AA", "BB:BB"}, true, true, {"DISCOVERED AA:AA"}, 1},
        {"an empty phase ends both", {}, false, false, {"DISAPPEARED AA:AA", "DISAPPEARED BB:BB"}, 3},
        {"nothing visible, nothing to end", {}, false, false, {}, 3},
    };
    for (const auto& step : steps) {
        // Posts are cleared for each step, while stored sightings deliberately keep adding up.
        recorder.posts.clear();
        phase(step.reported);
        EXPECT_EQ(manager.monitoredDevices.at("AA:AA")->isVisible(), step.aVisible) << step.what;
        EXPECT_EQ(manager.monitoredDevices.at("BB:BB")->isVisible(), step.bVisible) << step.what;
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < recorder.posts.size(); ++i) seen.push_back(post(i));
        // Both lists are sorted, so the order of posts within a phase is not part of the check.
        std::sort(seen.begin(), seen.end());
        auto expected = step.posts;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected) << step.what;
        EXPECT_EQ(DeviceRecord::count<DeviceDetectionData>(), step.stored) << step.what;
    }
    EXPECT_FALSE(manager.monitoredDevices.count("CC:CC")) << "an address not monitored creates nothing";
}

TEST_F(DeviceDetection, ASightingHoldsTheFirstReportAndTheEndOfTheMissingPhase) {
    // Reports come in before the clock advances, so this is also the moment of the first report.
    const double seen = env.clock().seconds();
    phase({"AA:AA"});
    // The first phase and its pause take 40 seconds, so the second phase ends 50 seconds after the
    // first report. That is the expected end of the sighting, not the moment 10 seconds in when
    // the tag's last phase closed.
    const double secondPhaseEnd = env.clock().seconds() + 10.0;
    phase({});
    auto rows = DeviceRecord::all<DeviceDetectionData>();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].start, seen);
    EXPECT_DOUBLE_EQ(rows[0].end, secondPhaseEnd);
    EXPECT_EQ(rows[0].UID, "AA:AA");
    EXPECT_EQ(rows[0].user_id, "user-1");
    EXPECT_EQ(rows[0].min_rssi, 999) << "no signal strength is recorded";
    EXPECT_EQ(recorder.posts.back().userInfo, (nlohmann::json{{"uuid", "AA:AA"}})) << "uuid only";
}

TEST_F(DeviceDetection, ReportsAndListUpdatesKeepState) {
    manager.onScanStarted();
    EXPECT_TRUE(manager.onDeviceDiscovered(nullptr, "AA:AA"));
    EXPECT_FALSE(manager.onDeviceDiscovered(nullptr, "aa:aa")) << "case matters";
    EXPECT_FALSE(manager.onDeviceDiscovered(nullptr, "CC:CC"));
    // A second report of the same address in one phase must not add a second entry to
    // scannedDevices.
    manager.onDeviceDiscovered(nullptr, "CC:CC");
    EXPECT_EQ(manager.scannedDevices, (std::vector<std::string>{"AA:AA", "aa:aa", "CC:CC"}));

    // The list is merged into the map, not swapped for it: AA:AA and BB:BB remain, DD:DD is added
    // once and the number 7 is skipped, which makes three entries.
    manager.onMonitoredListUpdated(nlohmann::json{"AA:AA", 7, "DD:DD", "DD:DD"});
    EXPECT_TRUE(manager.monitoredDevices.at("AA:AA")->isVisible()) << "a repeated address keeps its state";
    EXPECT_TRUE(manager.monitoredDevices.count("BB:BB")) << "a left-out address stays monitored";
    EXPECT_EQ(manager.monitoredDevices.size(), 3u) << "a number is no address; a repeat makes one entry";
    // An unknown address gives an empty result and must not be added or throw.
    EXPECT_FALSE(manager.getDevice("ZZ:ZZ"));
    EXPECT_FALSE(manager.getDevice("BB:BB")) << "not visible, no peripheral";

    // Log-out while visible: the map is replaced, nothing posted or stored.
    recorder.posts.clear();
    // AA:AA is still visible at this point. With its entry gone, the next phase has nothing to
    // compare against, so no disappearance is raised.
    manager.monitoredDevices = {};
    manager.onScanStarted();
    manager.onScanCompleted();
    EXPECT_TRUE(recorder.posts.empty());
    EXPECT_EQ(DeviceRecord::count<DeviceDetectionData>(), 0);
}

TEST_F(DeviceDetection, TheReportingPeripheralIsHeldExactlyWhileTheTagIsVisible) {
    auto& loop = platform::RunLoop::main();
    // This local recorder hides the fixture's one: it collects discovered peripherals, not
    // notifications. It is declared before the central that points to it, so it is destroyed after
    // it.
    testing::DiscoveryRecorder recorder;
    platform::CentralManager central{&recorder, nullptr, {}};
    auto first = std::make_shared<testing::SimulatedTag>("KVR0A");
    auto second = std::make_shared<testing::SimulatedTag>("KVR0B");
    platform::InMemoryTransport::add(first);
    platform::InMemoryTransport::add(second);
    loop.runPending();
    central.scanForPeripherals(std::nullopt, {});
    loop.runPending();
    // Must stop the test on failure, because both entries are indexed below.
    ASSERT_EQ(recorder.discovered.size(), 2u);

    manager.onScanStarted();
    manager.onDeviceDiscovered(recorder.discovered[0], "AA:AA");
    // A different peripheral under the same address while the tag is already visible; the one held
    // must not be replaced.
    manager.onDeviceDiscovered(recorder.discovered[1], "AA:AA");
    EXPECT_EQ(manager.getDevice("AA:AA"), recorder.discovered[0]) << "the report that made it visible";
    manager.onScanCompleted();
    EXPECT_EQ(manager.getDevice("AA:AA"), recorder.discovered[0]);
    manager.onScanStarted();
    // A whole phase without a report makes the tag disappear, and the held peripheral goes with
    // it.
    manager.onScanCompleted();
    EXPECT_FALSE(manager.getDevice("AA:AA")) << "gone: no peripheral";
}

}  // namespace
}  // namespace tethering
