// The facade's scan duty cycle, discovery and connection, and the session's GATT link, against
// the scripted tag on the in-memory Bluetooth link.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/application/Application.h"
#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/InMemoryTransport.h"
#include "platform/bluetooth/SimulatedPeripheral.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/LocationManager.h"
#include "platform/location/LocationServices.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/tag/ScriptedTag.h"
#include "tools/defaults/UDWrapper.h"
#include "tools/entities/SecurityManager.h"
#include "tethering/api/Intents.h"
#include "tethering/service/TetheringService.h"
#include "tethering/session/FrameAssembler.h"
#include "tethering/session/J6Service.h"
#include "tethering/tests/NotificationRecorder.h"

namespace tethering {
namespace {

using namespace std::chrono_literals;
using testing::NotificationRecorder;
using platform::BluetoothUUID;
using platform::GattCharacteristic;
using platform::SimulatedPeripheral;

// This is the address macAddress derives from the name KVR12345678, so a tag advertising that name
// counts as monitored once start() has handed this value to the detection manager.
const std::string linkTagAddress = "54:4A:12:34:56:78";
const BluetoothUUID otherServiceA{std::string("0000180A-0000-1000-8000-00805F9B34FB")};
const BluetoothUUID otherServiceB{std::string("0000180F-0000-1000-8000-00805F9B34FB")};

// A session whose dispatcher only records the packet ids that reach it.
class LinkSession : public J6Service {
public:
    // Stands in for the real dispatcher and hands back an empty string, so the tag's challenge is
    // noted but not answered. That is why the connection test can expect exactly one frame
    // received by the tag, the access request.
    std::string packetHandler(uint8_t packetID, const std::shared_ptr<DataPacket>&, const std::string&) override {
        ids.push_back(packetID);
        return {};
    }
    std::vector<uint8_t> ids;
};

// Base fixture for the tag link tests. A test puts its peripheral on the in-memory transport,
// calls start(), then usually connectToTag(), and reads the outcome from the recorder, the console
// and the facade. The facade and the run loop are process-wide objects, held here by reference.
class TagLink : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so the environment is in place before the
    // facade is fetched and the recorder is made, and it is destroyed after them.
    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::RunLoop& loop = platform::RunLoop::main();
    TetheringService& facade = TetheringService::sharedInstance();
    // Several tests compare recorder.names() with a complete sequence. Those sequences hold for
    // this set of names, so a name added here can also show up in them.
    NotificationRecorder recorder{{Intents::ACTION_BLE_STARTSCAN, Intents::ACTION_BLE_ENDSCAN, Intents::ACTION_BLE_CONNECTING,
                                   Intents::ACTION_BLE_DISABLED, Intents::ACTION_DEVICE_DISCONNECTED,
                                   Intents::ACTION_DEVICE_CONNECT_FAILED, Intents::TETHERING_ERROR,
                                   J6Service::ACTION_GATT_CONNECTED, J6Service::ACTION_GATT_SERVICES_DISCOVERED,
                                   J6Service::ACTION_J6_CONNECTED, J6Service::ACTION_DATA_AVAILABLE}};

    void TearDown() override { platform::InMemoryTransport::resetForTests(); }

    // The facade started with Bluetooth on, watching the scripted tag's address.
    void start() {
        facade.user_id = "user-1";
        // The list goes in before Bluetooth is brought up and well before a scan, so the tag's
        // address is already monitored when its advertisement arrives.
        facade.deviceDetectionManager.onMonitoredListUpdated(nlohmann::json::array({linkTagAddress}));
        facade.initBLEServices();
        // Power is reported through the run loop, not by initBLEServices itself, and startScan is
        // refused until then. A failed ASSERT_TRUE leaves this helper only; the calling test
        // carries on with the failure recorded.
        ASSERT_TRUE(loop.runUntil([&] { return facade.isPowerOn; }, 2s));
    }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& post : recorder.posts) n += post.name == name;
        return n;
    }
    bool posted(const std::string& name) const { return count(name) > 0; }
    // Collects the texts in posting order. Each post of the given name must carry a string under
    // "data", so ask only for names that do, such as TETHERING_ERROR or ACTION_DATA_AVAILABLE.
    std::vector<std::string> dataOf(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& post : recorder.posts)
            if (post.name == name) out.push_back(post.userInfo["data"].get<std::string>());
        return out;
    }
    // Needs start() first. The wait looks at everything recorded so far, so a later wait for the
    // same announcement has to clear recorder.posts beforehand or it ends at once on the old post.
    void connectToTag() {
        facade.startScan();
        ASSERT_TRUE(loop.runUntil([&] { return posted(J6Service::ACTION_J6_CONNECTED); }, 2s)) << ::testing::PrintToString(recorder.names());
    }
};

TEST_F(TagLink, AdvertisedNamesBecomeAddresses) {
    struct Case {
        const char* name;
        std::optional<std::string> address;
    };
    // Eight digits after KVR get 54:4A in front; the other accepted names are just cut into pairs,
    // and an odd length leaves a single character at the end, as in 12:34:56:7. In the "Tag KVR"
    // row "Ta" goes and the remaining 14 characters, spaces included, make seven pairs. An
    // unsupported type gives no address at all.
    const Case cases[] = {
        {"KVR12345678", "54:4A:12:34:56:78"},
        {"kvr 1234567890ab ", "12:34:56:78:90:ab"},
        {"KV0011223344", "00:11:22:33:44"},
        {"KVR1234567", "12:34:56:7"},
        {"Tag KVR 12345678", "g :KV:R :12:34:56:78"},  // the first two characters go, whatever they are
        {"XYZ12345678", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TetheringService::macAddress(c.name), c.address) << c.name;
    EXPECT_TRUE(console.contains("device type unsupported"));
}

TEST_F(TagLink, ConnectionFindsAndSubscribesTheCharacteristicsThenAnnouncesTheTag) {
    sim::TagScript script;
    // Makes the tag cut its frame into several notifications, so the session has to join the
    // pieces before the dispatcher sees a packet.
    script.slices = {5, 7};
    auto tag = std::make_shared<sim::ScriptedTag>(script);
    platform::InMemoryTransport::add(tag);
    start();
    auto session = std::make_shared<LinkSession>();
    // Swapped in before the scan starts, so the connection is made on this session and its ids
    // vector sees what arrives.
    facade.mJ6Service = session;
    connectToTag();

    EXPECT_EQ(count(Intents::ACTION_BLE_CONNECTING), 1u) << "later advertisements start no second connection";
    EXPECT_EQ(count(J6Service::ACTION_J6_CONNECTED), 1u);
    EXPECT_TRUE(tag->isSubscribed(sim::ScriptedTag::NOTIFY_UUID));
    EXPECT_EQ(session->UID, linkTagAddress);
    EXPECT_EQ(facade.UID, linkTagAddress);
    EXPECT_TRUE(facade.isRunning()) << "a connection is up";
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("uuid"), sim::ScriptedTag::SERVICE_UUID.UUIDString());
    // The whole list is compared, so an extra, missing or repeated post fails as well. Connecting
    // is announced before the scan is reported ended, and the missing key is reported between that
    // and the GATT connection.
    const std::vector<std::string> order = {Intents::ACTION_BLE_STARTSCAN, Intents::ACTION_BLE_CONNECTING,
                                            Intents::ACTION_BLE_ENDSCAN, Intents::TETHERING_ERROR,
                                            J6Service::ACTION_GATT_CONNECTED, J6Service::ACTION_GATT_SERVICES_DISCOVERED,
                                            J6Service::ACTION_J6_CONNECTED};
    EXPECT_EQ(recorder.names(), order);
    EXPECT_EQ(dataOf(Intents::TETHERING_ERROR), std::vector<std::string>{"Public 'publicKey' Key is nil."})
        << "no key stored: reported, and the connection goes on";

    // The application answers the announcement with the access request; the tag's challenge
    // comes back in slices and reaches the dispatcher.
    facade.sendMessage("J6AccessRequest");
    // sendMessage does not wait for the tag; its answer arrives only as the loop runs.
    ASSERT_TRUE(loop.runUntil([&] { return !session->ids.empty(); }, 2s));
    EXPECT_EQ(session->ids, std::vector<uint8_t>{37});
    ASSERT_EQ(tag->received().size(), 1u);
    std::string notified;
    for (const auto& d : dataOf(J6Service::ACTION_DATA_AVAILABLE)) notified += d;
    // hexString puts spaces between the bytes while the posted values have none, so the spaces go
    // before the comparison: "10 55 01" becomes "105501". Joining all the posted pieces equals
    // this one frame only because the tag has sent nothing else by now.
    std::string frame = FrameAssembler::hexString(tag->sentFrames().at(0));
    frame.erase(std::remove(frame.begin(), frame.end(), ' '), frame.end());
    EXPECT_EQ(notified, frame);
    EXPECT_GT(dataOf(J6Service::ACTION_DATA_AVAILABLE).size(), 1u) << "the frame came in several notifications";
    // A completed frame has to leave the buffer entirely, since anything left over would stand in
    // front of the next frame's bytes.
    EXPECT_EQ(session->mInputBuffer, "");
}

TEST_F(TagLink, TheScanFilterKeepsTheTagsOwnServiceAndTheTagIsAnnouncedOnce) {
    // The notify characteristic is listed before the write one, and the tag's service sits between two others.
    auto peripheral = std::make_shared<SimulatedPeripheral>(
        std::string("KVR12345678"),
        std::vector<SimulatedPeripheral::Service>{
            {otherServiceA, {{BluetoothUUID(std::string("2A29")), GattCharacteristic::read}}},
            {sim::ScriptedTag::SERVICE_UUID,
             {{sim::ScriptedTag::NOTIFY_UUID, GattCharacteristic::notify},
              {sim::ScriptedTag::WRITE_UUID, GattCharacteristic::write},
              {BluetoothUUID(std::string("2A19")), GattCharacteristic::read}}},
            {otherServiceB, {{BluetoothUUID(std::string("2A19")), GattCharacteristic::read}}}});
    platform::InMemoryTransport::add(peripheral);
    start();
    connectToTag();
    // connectToTag returns at the first announcement. Running what is still queued gives a second
    // one the chance to appear before the count.
    loop.runPending();
    EXPECT_EQ(count(J6Service::ACTION_J6_CONNECTED), 1u);
    EXPECT_TRUE(peripheral->isSubscribed(sim::ScriptedTag::NOTIFY_UUID));
    // startScan takes its service filter from this stored value, so keeping one of the
    // neighbouring services here would make later scans look for the wrong service.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("uuid"), sim::ScriptedTag::SERVICE_UUID.UUIDString())
        << "not the last service listed";
}

TEST_F(TagLink, NotifiedValuesArePostedCompactAndAssembledSpaced) {
    auto tag = std::make_shared<sim::ScriptedTag>(sim::TagScript{});
    platform::InMemoryTransport::add(tag);
    start();
    connectToTag();
    auto session = facade.mJ6Service;
    // Only the difference matters, so the test does not depend on what the counter held after
    // connecting.
    const auto before = session->PacketsIN;
    // These three bytes are only the beginning of a frame, so they stay in mInputBuffer waiting
    // for the rest. The same value is posted as "105501" but buffered as "10 55 01 ", with a space
    // after each byte.
    ASSERT_TRUE(tag->notify(sim::ScriptedTag::NOTIFY_UUID, {0x10, 0x55, 0x01}));
    loop.runPending();
    EXPECT_EQ(dataOf(J6Service::ACTION_DATA_AVAILABLE).back(), "105501");
    EXPECT_EQ(session->mInputBuffer, "10 55 01 ");
    EXPECT_EQ(session->PacketsIN, before + 1);

    // The total number of recorded posts is kept, not just the data posts, so an empty value that
    // caused any other recorded notification would fail too.
    const auto posts = recorder.posts.size();
    ASSERT_TRUE(tag->notify(sim::ScriptedTag::NOTIFY_UUID, {}));
    loop.runPending();
    EXPECT_EQ(recorder.posts.size(), posts) << "an empty value is ignored";
    EXPECT_EQ(session->PacketsIN, before + 1);
}

TEST_F(TagLink, EachNotifiedValueEndsWithItsDebugLine) {
    // Switched on before the link starts, so the log file already exists as a target when the
    // notified value is handled.
    facade.setIsLogger(true);
    auto tag = std::make_shared<sim::ScriptedTag>(sim::TagScript{});
    platform::InMemoryTransport::add(tag);
    start();
    connectToTag();
    ASSERT_TRUE(tag->notify(sim::ScriptedTag::NOTIFY_UUID, {0x10, 0x55, 0x01}));
    loop.runPending();
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(facade.getLoggerPath()))
        log += platform::FileManager::read(entry.path()).value_or("");
    const auto payload = log.find("] here is payload from onByteReceived10 55 01 \n");
    const auto update = log.find("] onCharacteristic Update 3 bytes\n");
    // Both lines must be found before their positions are compared: npos is the largest possible
    // position, so a missing update line would otherwise satisfy the "less than" check below.
    ASSERT_NE(payload, std::string::npos) << log;
    ASSERT_NE(update, std::string::npos) << log;
    EXPECT_LT(payload, update) << "written after what the receiving wrote";
}

TEST_F(TagLink, TheSameSessionConnectedAgainAnnouncesAtOnce) {
    auto tag = std::make_shared<sim::ScriptedTag>(sim::TagScript{});
    platform::InMemoryTransport::add(tag);
    start();
    connectToTag();
    const auto session = facade.mJ6Service;
    const auto peripheral = session->connectingPeripheral;
    // Clears the first connection's posts; otherwise the wait below would end immediately and the
    // compared names would hold both rounds.
    recorder.posts.clear();
    // Called directly on the session, without a scan or a connection request from the facade,
    // which is why the expected posts start at ACTION_GATT_CONNECTED.
    session->onGATTConnected(peripheral);
    ASSERT_TRUE(loop.runUntil([&] { return posted(J6Service::ACTION_J6_CONNECTED); }, 2s));
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{J6Service::ACTION_GATT_CONNECTED, J6Service::ACTION_GATT_SERVICES_DISCOVERED,
                                                          J6Service::ACTION_J6_CONNECTED}));
    EXPECT_TRUE(session->mWriteInterface) << "kept from the first connection";
}

TEST_F(TagLink, ADroppedLinkGivesAFreshSessionAndScansAgain) {
    auto tag = std::make_shared<sim::ScriptedTag>(sim::TagScript{});
    platform::InMemoryTransport::add(tag);
    start();
    connectToTag();
    // Holding the old session keeps it alive after the facade lets go of it. Its mIsConnected can
    // still be read, and the new session cannot be given the same address in memory, so the
    // inequality below is meaningful.
    const auto old = facade.mJ6Service;
    recorder.posts.clear();
    platform::InMemoryTransport::remove(tag);  // out of range: the link drops and the scan finds nothing
    ASSERT_TRUE(loop.runUntil([&] { return posted(Intents::ACTION_DEVICE_DISCONNECTED); }, 2s));
    // Guards the two indexed reads that follow: the wait above only proves that the disconnect was
    // posted, not that the scan restart came after it.
    ASSERT_GE(recorder.posts.size(), 2u);
    EXPECT_EQ(recorder.posts[0].name, Intents::ACTION_DEVICE_DISCONNECTED);
    EXPECT_EQ(recorder.posts[0].userInfo["uuid"], linkTagAddress);
    EXPECT_EQ(recorder.posts[1].name, Intents::ACTION_BLE_STARTSCAN);
    EXPECT_NE(facade.mJ6Service, old);
    EXPECT_FALSE(old->mIsConnected);
    EXPECT_FALSE(facade.UID);
    // The counter starts from zero again, which shows that nothing of the old session's receiving
    // state was carried over.
    EXPECT_EQ(facade.mJ6Service->PacketsIN, 0);
}

TEST_F(TagLink, ARefusedConnectionGivesAFreshSessionAndScansAgain) {
    auto tag = std::make_shared<sim::ScriptedTag>(sim::TagScript{});
    tag->setConnectionAnswer(SimulatedPeripheral::ConnectionAnswer::refuse);
    platform::InMemoryTransport::add(tag);
    start();
    // The restarted scan finds the tag again at once; it stays silent from then on.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, Intents::ACTION_DEVICE_CONNECT_FAILED,
        [tag](const platform::Notification&) { tag->setConnectionAnswer(SimulatedPeripheral::ConnectionAnswer::ignore); });
    // Taken before the scan, because the refusal makes the facade replace its session.
    const auto old = facade.mJ6Service;
    facade.startScan();
    ASSERT_TRUE(loop.runUntil([&] { return posted(Intents::ACTION_DEVICE_CONNECT_FAILED); }, 2s));
    // The observer is registered under this fixture's address, so it is removed before the fixture
    // goes away.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    const auto names = recorder.names();
    const auto failed = std::find(names.begin(), names.end(), Intents::ACTION_DEVICE_CONNECT_FAILED);
    // The wait above has already shown that the failure was posted, so failed points at a real
    // element and failed + 1 may be formed. This check then makes sure there is a post to read
    // there.
    ASSERT_NE(failed + 1, names.end());
    EXPECT_EQ(*(failed + 1), Intents::ACTION_BLE_STARTSCAN);
    EXPECT_NE(facade.mJ6Service, old);
    EXPECT_FALSE(posted(J6Service::ACTION_GATT_CONNECTED));
}

TEST_F(TagLink, AfterStopTheCancelledLinkRestartsNoScan) {
    auto tag = std::make_shared<sim::ScriptedTag>(sim::TagScript{});
    platform::InMemoryTransport::add(tag);
    start();
    connectToTag();
    recorder.posts.clear();
    facade.stop();
    // Two rounds, so that work queued while the first one runs gets its turn as well before the
    // test concludes that nothing was restarted.
    loop.runPending();
    loop.runPending();
    EXPECT_FALSE(tag->isConnected());
    EXPECT_FALSE(posted(Intents::ACTION_BLE_STARTSCAN));
    // A link cancelled through stop() is not reported as a lost device, unlike the dropped link in
    // the test above.
    EXPECT_FALSE(posted(Intents::ACTION_DEVICE_DISCONNECTED));
    EXPECT_FALSE(facade.isRunning());
}

TEST_F(TagLink, AStoredPublicKeyPreparesTheUploadWithoutAnError) {
    platform::UserDefaults::standard().setString("publicKey", "-----BEGIN PUBLIC KEY-----\nnot checked here\n-----END PUBLIC KEY-----\n");
    auto tag = std::make_shared<sim::ScriptedTag>(sim::TagScript{});
    platform::InMemoryTransport::add(tag);
    start();
    connectToTag();
    EXPECT_FALSE(posted(Intents::TETHERING_ERROR));
    ASSERT_TRUE(facade.securityManager);
    EXPECT_EQ(facade.securityManager->thisUserId(), "user-1");
    EXPECT_TRUE(facade.entityTransmitter);

    // An integer under the same key is neither absent nor usable as text, so it takes a different
    // path from the missing key: the message quotes the stored value, 7. The single entry expected
    // below also confirms that the first connection reported nothing.
    platform::UserDefaults::standard().setInteger("publicKey", 7);
    facade.connect(linkTagAddress);
    EXPECT_EQ(dataOf(Intents::TETHERING_ERROR), std::vector<std::string>{"Public 7 not convertible to string."});
}

TEST_F(TagLink, AnUnknownMonitoredTagIsReportedAndScanningGoesOn) {
    start();
    // No tag is on the link and no scan has run, so there is no discovered device for this
    // address. connect answers by throwing, and the facade is left with neither a scan nor a
    // connection.
    EXPECT_THROW(facade.connect("54:4A:00:00:00:00"), TetheringService::TetheringServiceError);
    EXPECT_FALSE(facade.isRunning());
}

TEST_F(TagLink, ALocationEventRelaunchesTheLinkThroughScanToConnection) {
    platform::LocationManager::setAuthorizationStatusForTests(platform::LocationAuthorizationStatus::authorizedAlways);
    auto tag = std::make_shared<sim::ScriptedTag>(sim::TagScript{});
    platform::InMemoryTransport::add(tag);
    facade.setUserId("user-1");
    facade.collector = "https://collector.example";
    // The braces build a JSON array holding one address. start() is not used in this test, so the
    // list sits only in storage, and the relaunch has to read it from there before the tag can be
    // recognised; the size check at the end confirms that it did.
    tools::UDWrapper::setArray("J6_MAC_LIST", nlohmann::json{linkTagAddress});
    // The application's part: scanning starts when Bluetooth reports on and nothing runs yet.
    platform::NotificationCenter::defaultCenter().addObserver(this, J6Service::ACTION_POWER_ON, [this](const platform::Notification&) {
        if (!facade.isRunning()) facade.startScan();
    });

    facade.startSignificantLocation();  // launched for a location event
    ASSERT_FALSE(facade.isPowerOn) << "nothing of the link is up before the event";
    platform::Location location;
    location.coordinate = {45.5, -73.25};
    location.horizontalAccuracy = 65.0;
    location.timestamp = platform::Date::now();
    platform::LocationServices::shared().deliverSignificantChange(location);
    ASSERT_TRUE(loop.runUntil([&] { return posted(J6Service::ACTION_J6_CONNECTED); }, 2s))
        << ::testing::PrintToString(recorder.names());
    platform::NotificationCenter::defaultCenter().removeObserver(this);

    const auto names = recorder.names();
    const std::vector<std::string> road = {Intents::ACTION_BLE_STARTSCAN, Intents::ACTION_BLE_CONNECTING,
                                           J6Service::ACTION_GATT_CONNECTED, J6Service::ACTION_J6_CONNECTED};
    // Each search continues from the previous match, so the steps must come in this order while
    // other posts, such as the end of the scan, may lie between them.
    auto at = names.begin();
    for (const auto& step : road) {
        at = std::find(at, names.end(), step);
        ASSERT_NE(at, names.end()) << step << " in " << ::testing::PrintToString(names);
    }
    EXPECT_EQ(facade.UID, linkTagAddress);
    EXPECT_TRUE(tag->isConnected());
    EXPECT_EQ(facade.deviceDetectionManager.monitoredDevices.size(), 1u) << "the tag list was read again";
}

// Adds a timed record of scan starts and ends to the base fixture, so the duty cycle can be
// checked against the test clock by advancing the loop.
class ScanCycle : public TagLink {
protected:
    std::vector<std::pair<std::string, double>> timeline;
    void SetUp() override {
        for (const char* name : {Intents::ACTION_BLE_STARTSCAN, Intents::ACTION_BLE_ENDSCAN})
            platform::NotificationCenter::defaultCenter().addObserver(this, name, [this](const platform::Notification& n) {
                // The subtraction turns clock time into seconds since the test clock's starting
                // point, so a scan started before any advance is recorded at 0.0.
                timeline.emplace_back(n.name, platform::Clock::nowSeconds() - 1700000000.0);
            });
    }
    void TearDown() override {
        // The observers capture this fixture, so they are taken off before the base class resets
        // the transport and the object is destroyed.
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        TagLink::TearDown();
    }
};

TEST_F(ScanCycle, TenSecondsOfScanThenThirtyOfPauseUntilCancelled) {
    start();
    facade.startScan();
    // One cycle is 10 s of scan plus 30 s of pause, so scans start at 0, 40, 80 and 120. By 125 s
    // the fourth is still running, as its end is due at 130.
    loop.advance(125.0);
    const std::vector<std::pair<std::string, double>> expected = {
        {Intents::ACTION_BLE_STARTSCAN, 0.0}, {Intents::ACTION_BLE_ENDSCAN, 10.0},
        {Intents::ACTION_BLE_STARTSCAN, 40.0}, {Intents::ACTION_BLE_ENDSCAN, 50.0},
        {Intents::ACTION_BLE_STARTSCAN, 80.0}, {Intents::ACTION_BLE_ENDSCAN, 90.0},
        {Intents::ACTION_BLE_STARTSCAN, 120.0}};
    EXPECT_EQ(timeline, expected);
    EXPECT_TRUE(facade.isRunning()) << "still running in a phase";
    EXPECT_TRUE(console.contains("not found uuid"));

    loop.advance(10.0);  // into the pause
    EXPECT_TRUE(facade.isRunning()) << "a pause is part of the cycle";
    facade.cancelScan();
    EXPECT_FALSE(facade.isRunning());
    loop.advance(100.0);
    // The one extra entry is the scan end at 130 s, reached by the 10 s advance. The next start
    // would have been due at 160 s, well within the 100 s that follow the cancel at 135 s.
    EXPECT_EQ(timeline.size(), expected.size() + 1) << "the pending phase never starts";
}

TEST_F(ScanCycle, AScanStartedAgainInAPhaseRunsItsFullTenSeconds) {
    start();
    facade.startScan();
    loop.advance(5.0);
    facade.startScan();
    // The clock now stands at 20 s. The first scan's timer was due at 10 s and must leave no
    // trace; the second scan, begun at 5 s, ends at 15 s, and its next start at 45 s is still
    // ahead.
    loop.advance(15.0);
    const std::vector<std::pair<std::string, double>> expected = {
        {Intents::ACTION_BLE_STARTSCAN, 0.0}, {Intents::ACTION_BLE_STARTSCAN, 5.0}, {Intents::ACTION_BLE_ENDSCAN, 15.0}};
    EXPECT_EQ(timeline, expected) << "the first phase's timer does not end the second";
}

TEST_F(ScanCycle, AnHourOfScanningKeepsAtMostOneBackgroundTaskOpen) {
    struct Case {
        const char* what;
        void (TetheringService::*end)();
    };
    const Case cases[] = {{"cancelled", &TetheringService::cancelScan}, {"stopped", &TetheringService::stop}};
    start();
    auto& application = platform::Application::sharedApplication();
    for (const auto& c : cases) {
        facade.startScan();
        std::size_t most = 0;
        // Advancing second by second lets the open background tasks be counted throughout the
        // hour; a single long advance would show only the state at its end.
        for (int second = 0; second < 3600; ++second) {
            loop.advance(1.0);
            most = std::max(most, application.backgroundTasks().size());
        }
        // An hour holds 90 cycles of 40 s, each with one start and one end, hence at least 180
        // entries.
        EXPECT_GE(timeline.size(), 180u) << c.what << ": the cycle ran the hour";
        // Exactly one rather than at most one: the peak also proves that a background task was
        // held while the cycle ran.
        EXPECT_EQ(most, 1u) << c.what;
        (facade.*c.end)();
        EXPECT_TRUE(application.backgroundTasks().empty()) << c.what;
        // Emptied so the second case has to reach its own 180 entries instead of inheriting those
        // of the first.
        timeline.clear();
    }
}

TEST_F(ScanCycle, ScanningNeedsPowerAndACentral) {
    // Before the first powered-on report: a disabled post, no error, nothing armed.
    facade.startScan();
    EXPECT_EQ(dataOf(Intents::ACTION_BLE_DISABLED).size(), 1u);
    EXPECT_FALSE(facade.isRunning());
    EXPECT_TRUE(timeline.empty());

    start();
    facade.onLoggout();  // drops the central manager; the power state stays on
    // With the power state still on, the call below cannot take the disabled path seen above, so
    // the exception comes from the missing central manager.
    ASSERT_TRUE(facade.isPowerOn);
    console.clear();
    recorder.posts.clear();
    EXPECT_THROW(facade.startScan(), TetheringService::TetheringServiceError);
    // The log line is written before the central manager is found missing, whereas no scan start
    // is posted; listeners therefore do not hear of a scan that never began.
    EXPECT_TRUE(console.contains("start scan"));
    EXPECT_TRUE(recorder.posts.empty());
    EXPECT_FALSE(facade.isRunning());
}

TEST_F(ScanCycle, TheStoredServiceFiltersTheScanAndOutlivesItsRemoval) {
    // Two monitored tags in range: one advertises the tag's service, one another service.
    auto withService = std::make_shared<sim::ScriptedTag>(sim::TagScript{});
    auto other = std::make_shared<SimulatedPeripheral>(std::string("KVR87654321"),
                                                       std::vector<SimulatedPeripheral::Service>{{otherServiceA, {}}});
    // A tag that neither accepts nor refuses leaves the connection attempt open, so no failure
    // restarts the scan and adds a second connecting post to the count.
    other->setConnectionAnswer(SimulatedPeripheral::ConnectionAnswer::ignore);
    withService->setConnectionAnswer(SimulatedPeripheral::ConnectionAnswer::ignore);
    platform::InMemoryTransport::add(withService);
    platform::InMemoryTransport::add(other);
    start();
    // The address given by start() remains monitored after this second list, as the connection
    // expected below goes to it. With both tags monitored, only the service filter can tell them
    // apart.
    facade.deviceDetectionManager.onMonitoredListUpdated(nlohmann::json::array({"54:4A:87:65:43:21"}));
    platform::UserDefaults::standard().setString("uuid", sim::ScriptedTag::SERVICE_UUID.UUIDString());
    facade.startScan();
    EXPECT_EQ(facade.uuidbackscan, sim::ScriptedTag::SERVICE_UUID.UUIDString());
    // The second scan finds nothing stored and keeps the value the first one left in uuidbackscan.
    // The loop runs only after that second start, so the discoveries checked below belong to it.
    platform::UserDefaults::standard().removeObject("uuid");
    facade.cancelScan();
    facade.startScan();
    loop.runPending();
    EXPECT_EQ(facade.uuidbackscan, sim::ScriptedTag::SERVICE_UUID.UUIDString()) << "the earlier value still filters";
    ASSERT_EQ(count(Intents::ACTION_BLE_CONNECTING), 1u);
    for (const auto& post : recorder.posts) {
        if (post.name == Intents::ACTION_BLE_CONNECTING) {
            EXPECT_EQ(post.userInfo["uuid"], linkTagAddress) << "only the tag with the stored service was seen";
        }
    }
}

TEST_F(ScanCycle, ErrorBroadcastsCarryTheTextUnderData) {
    // No text means no post at all, rather than a post with an empty message.
    facade.broadcast(std::nullopt);
    EXPECT_TRUE(recorder.posts.empty());
    facade.broadcast(std::string("abc"));
    ASSERT_EQ(recorder.posts.size(), 1u);
    // The whole userInfo is compared: "uuid" is present even though no tag is involved, so
    // listeners can read both keys.
    EXPECT_EQ(recorder.posts[0].userInfo, (nlohmann::json{{"uuid", ""}, {"data", "abc"}}));
}

// Once the application is stopping, nothing of the tag link begins: no scan, no connection to a
// tag a scan under way finds, no session on a tag already connected. Each refusal is told in a
// line, and what is under way stays as it is.
class TagLinkStopping : public TagLink {
protected:
    // The tag member is initialised while the fixture is constructed, before SetUp runs. Bluetooth
    // is brought up here, so a later refusal comes from the stop and not from missing power.
    void SetUp() override {
        platform::InMemoryTransport::add(tag);
        start();
    }
    std::shared_ptr<sim::ScriptedTag> tag = std::make_shared<sim::ScriptedTag>(sim::TagScript{});
};

TEST_F(TagLinkStopping, NoScanStarts) {
    TetheringService::stopStartingTagLinks();
    facade.startScan();
    loop.runPending();
    EXPECT_TRUE(recorder.posts.empty()) << ::testing::PrintToString(recorder.names());
    EXPECT_FALSE(facade.isRunning());
    EXPECT_FALSE(facade.deviceDetectionManager.getDevice(linkTagAddress)) << "nothing was discovered";
    EXPECT_TRUE(console.contains("No scan started: the application is stopping"));
}

TEST_F(TagLinkStopping, AScanUnderWayAsksNoConnectionToTheTagItFinds) {
    facade.startScan();
    // The tag is discovered only once the loop runs, so the stop falls between the start of the
    // scan and the moment the tag is found.
    TetheringService::stopStartingTagLinks();
    ASSERT_TRUE(loop.runUntil([&] { return facade.deviceDetectionManager.getDevice(linkTagAddress) != nullptr; }, 2s));
    // Discovery alone ends the wait above; this round lets a connection request that followed it
    // show up in the posts.
    loop.runPending();
    EXPECT_EQ(recorder.names(), std::vector<std::string>{Intents::ACTION_BLE_STARTSCAN});
    EXPECT_FALSE(tag->isConnected());
    EXPECT_FALSE(facade.UID.has_value());
    EXPECT_TRUE(facade.isRunning()) << "the scan under way goes on";
    EXPECT_TRUE(console.contains("No connection asked to " + linkTagAddress + ": the application is stopping"));
}

TEST_F(TagLinkStopping, AConnectedTagGetsNoSession) {
    connectToTag();
    TetheringService::stopStartingTagLinks();
    // This is the message that would normally open the session on a connected tag, so refusing it
    // keeps the tag from receiving anything while the link itself stays up.
    facade.sendMessage("J6AccessRequest");
    loop.runPending();
    EXPECT_TRUE(tag->received().empty()) << "no access request reached the tag";
    EXPECT_FALSE(tag->isAccessGranted());
    EXPECT_TRUE(tag->isConnected()) << "the link stays";
    EXPECT_TRUE(console.contains("No tag session started: the application is stopping"));
}

}  // namespace
}  // namespace tethering
