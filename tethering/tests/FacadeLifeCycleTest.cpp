// The facade's Bluetooth side: central manager and session at start, power state, stop and log-out.
#include <gtest/gtest.h>

#include "platform/application/Application.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/api/Intents.h"
#include "tethering/service/TetheringService.h"
#include "tethering/tests/NotificationRecorder.h"
#include "tethering/tests/SimulatedTag.h"

namespace tethering {
namespace {

using testing::NotificationRecorder;

// The facade with its held Bluetooth objects in view; it keeps the peripherals its central reports.
class ObservedFacade : public TetheringService {
public:
    using TetheringService::centralManager;
    using TetheringService::connectingPeripheral;
    // Shared pointers keep each reported peripheral alive after the scan, in the order of the
    // reports.
    std::vector<std::shared_ptr<platform::Peripheral>> discovered;

    void centralManagerDidDiscover(platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& p,
                                   const platform::AdvertisementData& data, int rssi) override {
        // The base handler runs first, so a peripheral is recorded only once the facade has dealt
        // with it.
        TetheringService::centralManagerDidDiscover(central, p, data, rssi);
        discovered.push_back(p);
    }
};

// Runs the facade against an in-memory radio. Bluetooth events wait in the main run loop, so tests
// call runPending after a step before checking what it caused. The facade is declared last and so
// destroyed first, while env and the console capture still exist.
class FacadeLifeCycle : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::RunLoop& loop = platform::RunLoop::main();
    ObservedFacade facade;

    // Starts the facade and connects its central to a simulated tag, as the connection does.
    std::shared_ptr<testing::SimulatedTag> connectedTag() {
        auto tag = std::make_shared<testing::SimulatedTag>();
        // The tag must be on the transport before the scan, and the first runPending lets the
        // central report its power state before scanning starts.
        platform::InMemoryTransport::add(tag);
        facade.initBLEServices();
        loop.runPending();
        facade.centralManager->scanForPeripherals(std::nullopt, {});
        loop.runPending();
        facade.centralManager->stopScan();
        EXPECT_EQ(facade.discovered.size(), 1u);
        // at(0) throws if nothing was discovered, which matters because the EXPECT above does not
        // stop the function.
        facade.connectingPeripheral = facade.discovered.at(0);
        testing::connectAndDiscover(*facade.centralManager, facade.connectingPeripheral);
        EXPECT_TRUE(tag->isConnected());
        return tag;
    }

    std::vector<std::string> shownTexts() {
        std::vector<std::string> texts;
        for (const auto& n : platform::Application::sharedApplication().scheduledLocalNotifications())
            texts.push_back(n.alertBody);
        return texts;
    }
};

TEST_F(FacadeLifeCycle, StartMakesTheCentralAndTheFirstSessionOnce) {
    // Set before the first start, so that the start's trace texts appear as local notifications,
    // which shownTexts reads.
    facade.isDebugMode = true;
    EXPECT_FALSE(facade.centralManager);
    EXPECT_FALSE(facade.mJ6Service);
    facade.initBLEServices();
    ASSERT_TRUE(facade.centralManager);
    ASSERT_TRUE(facade.mJ6Service);
    const auto* central = facade.centralManager.get();
    const auto session = facade.mJ6Service;

    facade.initBLEServices();
    EXPECT_EQ(facade.centralManager.get(), central);
    EXPECT_EQ(facade.mJ6Service, session);
    // The first start gives two texts and the second only one. The first text says nil twice
    // because neither object existed yet; the last is checked by its beginning only, since rfind
    // with position 0 tests for a prefix.
    const auto texts = shownTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "INIT BLE FUNCTION nil nil");
    EXPECT_EQ(texts[1], "INIT CENTRAL MANAGER");
    EXPECT_EQ(texts[2].rfind("INIT BLE FUNCTION Optional(", 0), 0u) << texts[2];
}

TEST_F(FacadeLifeCycle, ThePowerStateBecomesNotificationsAndPowerOffStops) {
    // The recorder is made before the start so that it also catches the first power-on post.
    NotificationRecorder posts({J6Service::ACTION_POWER_ON, Intents::ACTION_BLE_DISABLED,
                                Intents::ACTION_BLE_NOT_AVAILABLE, Intents::ACTION_BLE_ISSUE_DETECTED});
    facade.setIsLogger(true);
    facade.initBLEServices();
    loop.runPending();
    EXPECT_TRUE(facade.isPowerOn);
    ASSERT_EQ(posts.names(), (std::vector<std::string>{J6Service::ACTION_POWER_ON}));
    EXPECT_EQ(posts.posts[0].userInfo, (nlohmann::json{{"uuid", ""}, {"data", ""}}));

    struct Case {
        platform::ManagerState state;
        std::string line;
        std::vector<std::string> posted;
        bool powerOn;
    };
    // The order of the rows matters, because isPowerOn carries over from one to the next. It is
    // true from the start, and the first four states leave it so; poweredOff turns it false, and
    // poweredOn comes last to show it turning true again.
    const Case cases[] = {
        {platform::ManagerState::unauthorized, "BLE is not authorized", {Intents::ACTION_BLE_DISABLED}, true},
        {platform::ManagerState::unsupported, "BLE is not supported", {Intents::ACTION_BLE_NOT_AVAILABLE}, true},
        {platform::ManagerState::resetting, "BLE is resetting", {}, true},
        {platform::ManagerState::unknown, "BLE is unknown", {Intents::ACTION_BLE_ISSUE_DETECTED}, true},
        {platform::ManagerState::poweredOff, "BLE is powered off", {Intents::ACTION_BLE_DISABLED}, false},
        {platform::ManagerState::poweredOn, "BLE is powered on", {J6Service::ACTION_POWER_ON}, true},
    };
    for (const auto& c : cases) {
        posts.posts.clear();
        console.clear();
        // Holding the old session keeps it alive, so a new one cannot take its address and look
        // unchanged.
        const auto session = facade.mJ6Service;
        platform::CentralManager::setRadioState(c.state);
        loop.runPending();
        EXPECT_TRUE(console.contains(c.line)) << c.line;
        EXPECT_EQ(posts.names(), c.posted) << c.line;
        EXPECT_EQ(facade.isPowerOn, c.powerOn) << c.line;
        EXPECT_EQ(facade.mJ6Service != session, c.state == platform::ManagerState::poweredOff)
            << c.line << ": only power-off stops the session";
    }
}

TEST_F(FacadeLifeCycle, StopAndLogOutBeforeStartChangeNothing) {
    platform::UserDefaults::standard().setString("uuid", "F000BB00-0451-4000-B000-000000000000");
    facade.setUserId("u");
    // With no central made yet, both calls leave the stored uuid and the user id alone; after a
    // start, log-out clears the user id.
    facade.stop();
    facade.onLoggout();
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("uuid"), "F000BB00-0451-4000-B000-000000000000");
    EXPECT_EQ(facade.user_id, std::optional<std::string>("u"));
    EXPECT_FALSE(facade.centralManager);
}

TEST_F(FacadeLifeCycle, StopEndsTheLinkAndLeavesAFreshSession) {
    auto tag = connectedTag();
    facade.setUserId("u");
    facade.UID = "0A:1B:2C:3D:4E:5F";
    // This copy keeps the old session readable after the facade replaces it. The values set below
    // differ from a fresh session's, so 7 packets turning to 0 shows a real replacement.
    const auto old = facade.mJ6Service;
    old->PacketsIN = 7;
    old->mIsConnected = true;
    const auto* central = facade.centralManager.get();

    facade.stop();
    // The loop runs before the checks so that events set off by the stop, including a possible new
    // scan, have had their turn.
    loop.runPending();
    EXPECT_FALSE(tag->isConnected()) << "no link is left up after a stop";
    EXPECT_FALSE(old->mIsConnected);
    ASSERT_TRUE(facade.mJ6Service);
    EXPECT_NE(facade.mJ6Service, old);
    EXPECT_EQ(facade.mJ6Service->PacketsIN, 0);
    EXPECT_FALSE(facade.connectingPeripheral);
    EXPECT_FALSE(facade.isRunning());
    EXPECT_FALSE(facade.centralManager->isScanning()) << "no scan restarted after the stop";
    EXPECT_EQ(facade.centralManager.get(), central) << "the central manager stays";
    // The tag's UID and the user id outlive a stop; log-out is what clears them.
    EXPECT_EQ(facade.UID, std::optional<std::string>("0A:1B:2C:3D:4E:5F"));
    EXPECT_EQ(facade.user_id, std::optional<std::string>("u"));
}

TEST_F(FacadeLifeCycle, LogOutForgetsTheUserTheTagAndTheCentral) {
    auto tag = connectedTag();
    facade.setUserId("u");
    facade.collector = "https://c";
    facade.devices = std::vector<std::string>{"0A:1B:2C:3D:4E:5F"};
    facade.onDeviceListUpdated();
    facade.UID = "0A:1B:2C:3D:4E:5F";
    platform::UserDefaults::standard().setString("uuid", "F000BB00-0451-4000-B000-000000000000");

    facade.onLoggout();
    loop.runPending();
    EXPECT_FALSE(tag->isConnected());
    // Unlike a stop, log-out leaves no new session behind, and the central manager goes too.
    EXPECT_FALSE(facade.mJ6Service);
    EXPECT_FALSE(facade.connectingPeripheral);
    EXPECT_FALSE(facade.UID);
    EXPECT_FALSE(facade.user_id);
    EXPECT_FALSE(facade.centralManager);
    EXPECT_TRUE(facade.deviceDetectionManager.monitoredDevices.empty());
    // Read through a separately made defaults object instead of the standard one used to store it.
    EXPECT_EQ(platform::UserDefaults("corvane").stringForKey("uuid"), std::optional<std::string>("")) << "flushed";
    EXPECT_EQ(facade.deviceDetectionManager.user_id, std::optional<std::string>("u")) << "detection keeps the old id";
    EXPECT_EQ(facade.collector, std::optional<std::string>("https://c"));
    EXPECT_TRUE(facade.devices);

    facade.onLoggout();  // a second one does nothing
    EXPECT_FALSE(facade.centralManager);

    // The detection manager's id changes only here: log-out cleared the facade's user but left "u"
    // there until setUserId passed on "v".
    facade.setUserId("v");
    EXPECT_EQ(facade.deviceDetectionManager.user_id, std::optional<std::string>("v"));
    // Log-out is not final: the same facade can start again and gets a central and a session once
    // more.
    facade.initBLEServices();
    EXPECT_TRUE(facade.centralManager);
    EXPECT_TRUE(facade.mJ6Service);
}

}  // namespace
}  // namespace tethering
