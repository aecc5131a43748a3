// The picker table: one entry per text, each change announced with the whole list.
#include <gtest/gtest.h>

#include "platform/testing/TestEnvironment.h"
#include "tethering/picker/J6DeviceListAdapter.h"
#include "tethering/picker/J6Parameters.h"
#include "tethering/tests/NotificationRecorder.h"
#include "tethering/tests/SimulatedTag.h"

namespace tethering {
namespace {

// Runs one discovery before each test, so that the adapter gets real peripheral objects and the
// recorder of posts already listens when the first entry is added.
class DeviceListAdapter : public ::testing::Test {
protected:
    // Two peripherals as a central reports them.
    DeviceListAdapter() {
        platform::InMemoryTransport::add(std::make_shared<testing::SimulatedTag>("KVR11111111"));
        platform::InMemoryTransport::add(std::make_shared<testing::SimulatedTag>("KVR22222222"));
        // This central ends with the constructor; what the tests use afterwards is the recorder's
        // list of discovered peripherals.
        platform::CentralManager central(&recorder, nullptr, platform::CentralManager::Options{});
        loop.runPending();
        central.scanForPeripherals(std::nullopt, {});
        // Discoveries are delivered when the loop runs, so the scan has to be pumped before it is
        // stopped.
        loop.runPending();
        central.stopScan();
    }

    // Members are initialised in this order before the constructor body, which already needs the
    // environment, the loop and the recorder.
    platform::TestEnvironment env;
    platform::RunLoop& loop = platform::RunLoop::main();
    testing::DiscoveryRecorder recorder;
    testing::NotificationRecorder posts{{J6DeviceListAdapter::UPDATE_PICKER_DEVICES}};
};

TEST_F(DeviceListAdapter, FirstEntryUnderATextStaysAndEachChangeIsAnnounced) {
    // The indexes below need two peripherals, so the test ends here if fewer were found.
    ASSERT_EQ(recorder.discovered.size(), 2u);
    const auto first = recorder.discovered[0];
    const auto second = recorder.discovered[1];
    J6DeviceListAdapter adapter;
    EXPECT_EQ(adapter.getCount(), 0);
    EXPECT_EQ(adapter.toJson(), "");
    EXPECT_EQ(adapter.getDevice("11:11:11:11"), nullptr);

    adapter.addDevice({first, "11:11:11:11"});
    adapter.addDevice({second, "11:11:11:11"});  // same text: ignored, not announced
    EXPECT_EQ(adapter.getCount(), 1);
    EXPECT_EQ(adapter.getDevice("11:11:11:11"), first);
    ASSERT_EQ(posts.posts.size(), 1u);
    EXPECT_EQ(posts.posts[0].userInfo, nlohmann::json::parse(R"([["11:11:11:11","11:11:11:11"]])"));

    adapter.addDevice({second, "22:22:22:22"});
    ASSERT_EQ(posts.posts.size(), 2u);
    EXPECT_EQ(posts.posts[1].userInfo.size(), 2u);
    // With two entries in the table the text still names the first one alone, while the
    // announcement above carried both.
    EXPECT_EQ(adapter.toJson(), R"(["name","11:11:11:11"])");

    adapter.clear();
    adapter.clear();  // an empty table is announced too
    EXPECT_EQ(adapter.getCount(), 0);
    // Two additions and two clears make four posts; the refused duplicate made none.
    ASSERT_EQ(posts.posts.size(), 4u);
    EXPECT_EQ(posts.posts[3].userInfo, nlohmann::json::array());
    EXPECT_EQ(adapter.toJson(), "");

    J6Parameters parameters;
    (void)parameters;
}

}  // namespace
}  // namespace tethering
