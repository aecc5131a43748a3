// The device session object, its protocol stack, its notification names and its send path.
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/application/Application.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/api/Intents.h"
#include "tethering/link/J6Utils.h"
#include "tethering/service/TetheringService.h"
#include "tethering/session/J6Service.h"
#include "tethering/tests/NotificationRecorder.h"
#include "tethering/tests/SimulatedTag.h"
#include "platform/foundation/Notification.h"
#include <nlohmann/json.hpp>

namespace tethering {
namespace {

using testing::NotificationRecorder;

TEST(J6ServiceSession, StartsFromTheInitialValuesWithItsOwnLinkedStack) {
    platform::TestEnvironment env;
    // The recorder listens before the session exists, so a post made during construction would be
    // caught.
    NotificationRecorder recorder({J6Service::ACTION_BLE_DATA_OUT, J6Service::ACTION_GATT_CONNECTED,
                                   J6Service::ACTION_J6_CONNECTED});
    // The keys are taken before the session is created; one added or removed by its construction
    // would show in the comparison at the end.
    const auto defaultsBefore = platform::UserDefaults::standard().keys();

    J6Service session;
    EXPECT_FALSE(session.mIsConnected);
    EXPECT_TRUE(session.UID.empty());
    EXPECT_TRUE(session.version.empty());
    EXPECT_TRUE(session.log.empty());
    EXPECT_TRUE(session.mInputBuffer.empty());
    EXPECT_TRUE(session.buffer.empty());
    EXPECT_EQ(session.PacketsIN, 0);
    EXPECT_EQ(session.LogDataIN, 0);
    EXPECT_EQ(session.areaLogBytesToDownload, 0);
    EXPECT_EQ(session.lastFotaBlockSent, 0);
    EXPECT_EQ(session.OTAFILE, "V4R46");
    EXPECT_EQ(session.otaBlocks, nlohmann::json::array());
    EXPECT_EQ(session.LOG_RETRIEVE_INTERVAL, 60.0);
    EXPECT_EQ(session.mConnectionState, J6Service::J6Service_STATE::STATE_CONNECTED);
    EXPECT_EQ(session.mJ6State, J6Service::J6Service_J6STATUS::J6_STATUS_IDLE);
    EXPECT_FALSE(session.logTimer) << "no timer is scheduled";

    // The two layers point at each other, transport below and application above. The outer ends
    // are null, so a walk along the stack stops there.
    EXPECT_EQ(session.tranProtocol().getUpperProtocolLayer(), &session.appProtocol());
    EXPECT_EQ(session.tranProtocol().getLowerProtocolLayer(), nullptr);
    EXPECT_EQ(session.appProtocol().getLowerProtocolLayer(), &session.tranProtocol());
    EXPECT_EQ(session.appProtocol().getUpperProtocolLayer(), nullptr);

    // Two sessions at once must not share layers, or the bytes of one link would reach the other's
    // protocol state.
    J6Service other;
    EXPECT_NE(&other.appProtocol(), &session.appProtocol());
    EXPECT_NE(&other.tranProtocol(), &session.tranProtocol());

    EXPECT_TRUE(recorder.posts.empty()) << "creation posts nothing";
    EXPECT_EQ(platform::UserDefaults::standard().keys(), defaultsBefore) << "creation changes no setting";
    EXPECT_TRUE(platform::Application::sharedApplication().backgroundTasks().empty());
}

// Once the application is stopping the access request, which opens a session, is refused and
// answered as not written; what answers a session under way still goes.
TEST(J6ServiceSession, AStopRefusesOnlyTheRequestThatOpensASession) {
    platform::TestEnvironment env;
    NotificationRecorder recorder({J6Service::ACTION_BLE_DATA_OUT});
    J6Service session;
    // The stop is a static call on the service and not on this session, so it takes effect for a
    // session that already exists.
    TetheringService::stopStartingTagLinks();
    EXPECT_FALSE(session.sendMessage("J6AccessRequest"));
    EXPECT_TRUE(recorder.posts.empty()) << "nothing written";
    // No peripheral is connected here, so true and the post tell that the message passed the send
    // path, not that a tag received it.
    EXPECT_TRUE(session.sendMessage("ChangeStatus"));
    EXPECT_FALSE(recorder.posts.empty());
}

TEST(J6ServiceSession, DisconnectingBeforeAnyConnectionOnlyClearsFields) {
    platform::TestEnvironment env;
    J6Service session;
    // The flag is set by hand, since no connection was made and there is no peripheral to let go
    // of.
    session.mIsConnected = true;
    session.onGATTDisconnected();
    EXPECT_FALSE(session.mIsConnected);
}

// The expected names are spelled out as literals and not built from the constants. Observers
// subscribe by the whole text, so a tidied-up name would silently cut them off.
TEST(NotificationVocabulary, NamesAreExactIrregularitiesIncluded) {
    struct Case {
        const char* member;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"ACTION_BLE_DATA_IN has a blank before _IN", J6Service::ACTION_BLE_DATA_IN, "com.halvorn.j6.ACTION_BLE_DATA _IN"},
        {"ACTION_J6_LOG_DATA_RX ends in RECEIVED", J6Service::ACTION_J6_LOG_DATA_RX,
         "com.halvorn.j6.action.ACTION_J6_LOG_DATA_RECEIVED"},
        {"session names without action", J6Service::ACTION_J6_CONNECTED, "com.halvorn.j6.ACTION_J6_CONNECTED"},
        {"protocol names with action", J6Service::ACTION_J6_END_CONFIGURATION,
         "com.halvorn.j6.action.ACTION_J6_END_CONFIGURATION"},
        {"error names drop TETHERING_", Intents::TETHERING_ERROR, "com.halvorn.tethering.ERROR"},
        {"wrong key", Intents::TETHERING_WRONG_AES_KEY, "com.halvorn.tethering.WRONG_AES_KEY"},
        {"facade names with action", Intents::ACTION_DEVICE_DISAPPEARED,
         "com.halvorn.tethering.action.ACTION_DEVICE_DISAPPEARED"},
        {"key constant", J6Service::EXTRAS_DEVICE_ADDRESS, "DEVICE_ADDRESS"},
        {"intents key", Intents::EXTRA_USER_ID, "userId"},
    };
    // The member text is printed on failure, because two long names that differ in a blank are
    // hard to tell apart.
    for (const auto& c : cases) EXPECT_EQ(c.name, c.expected) << c.member;
}

TEST(NotificationVocabulary, PostsCarryUuidAndDataAlwaysAndTheBlankMatters) {
    platform::TestEnvironment env;
    NotificationRecorder recorder({J6Service::ACTION_J6_CONNECTED, J6Service::ACTION_BLE_DATA_IN});
    // A second recorder listens under the regular spelling and must stay empty, which shows that
    // names are matched exactly.
    NotificationRecorder withoutBlank({"com.halvorn.j6.ACTION_BLE_DATA_IN"});
    J6Service session;

    // Without further arguments both keys are still posted with empty texts, so an observer can
    // read them without testing whether they exist.
    session.broadcastUpdate(J6Service::ACTION_J6_CONNECTED);
    session.broadcastUpdate(J6Service::ACTION_BLE_DATA_IN, "AA:BB");
    ASSERT_EQ(recorder.posts.size(), 2u);
    EXPECT_EQ(recorder.posts[0].userInfo, (nlohmann::json{{"uuid", ""}, {"data", ""}}));
    // The sender is the address of the session, which lets an observer tell the posts of several
    // sessions apart.
    EXPECT_EQ(recorder.posts[0].sender, platform::Sender(static_cast<const void*>(&session)));
    EXPECT_EQ(recorder.posts[1].userInfo, (nlohmann::json{{"uuid", "AA:BB"}, {"data", ""}}));
    EXPECT_TRUE(withoutBlank.posts.empty()) << "the name without its blank is another name";
}

// The access request (id 37) as a request: word 94 00 in the message 55 23 06 .. E4, framed
// with 10 55 01 00 .. 10 03 and the CRC-32 of those bytes, low byte first.
const std::vector<uint8_t> accessRequestFrame{0x10, 0x55, 0x01, 0x00, 0x55, 0x23, 0x06, 0x94, 0x00,
                                              0xE4, 0x10, 0x03, 0x32, 0xB6, 0x8A, 0xFD};

TEST(SendPath, APacketBecomesTheFrameOfAOnePacketMessage) {
    platform::TestEnvironment env;
    J6Service session;
    // The message checksum E4 is the XOR of 55 23 06 94 00. The message holds no 10, so nothing is
    // doubled and the frame is 4 + 6 + 2 + 4 = 16 bytes.
    EXPECT_EQ(session.getPacket(getPacketFromString("J6AccessRequest")), accessRequestFrame);
    EXPECT_TRUE(session.buffer.empty()) << "building a frame changes no field";
}

// A session whose peripheral and write characteristic are those of a connected simulated tag.
class SendPathToATag : public ::testing::Test {
protected:
    // The tag has to be in the transport before the scan starts, and the loop has to run after it,
    // because discoveries are delivered from the loop. The peripheral can be connected only once
    // it has been found.
    void SetUp() override {
        platform::InMemoryTransport::add(tag);
        loop.runPending();
        central.scanForPeripherals(std::nullopt, {});
        loop.runPending();
        central.stopScan();
        // The first element is read next, so setup ends here unless exactly one tag was found.
        ASSERT_EQ(recorder.discovered.size(), 1u);
        peripheral = recorder.discovered[0];
        testing::connectAndDiscover(central, peripheral);
        // The test fills in the peripheral and the characteristic itself, so the send path is
        // tried without the session's own way of connecting.
        session->connectingPeripheral = peripheral;
        session->cbWriteChar = testing::characteristic(peripheral, testing::SimulatedTag::write);
        ASSERT_TRUE(session->cbWriteChar);
    }

    // The order matters: the central takes the address of the recorder, so the recorder is
    // declared before it and destroyed after it.
    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::RunLoop& loop = platform::RunLoop::main();
    std::shared_ptr<testing::SimulatedTag> tag = std::make_shared<testing::SimulatedTag>();
    testing::DiscoveryRecorder recorder;
    platform::CentralManager central{&recorder, nullptr, {}};
    std::shared_ptr<platform::Peripheral> peripheral;
    std::shared_ptr<J6Service> session = std::make_shared<J6Service>();
};

// Counts the peripheral's write confirmations, which come only for writes with response.
class WriteConfirmations : public platform::PeripheralDelegate {
public:
    int confirmed = 0;
    void peripheralDidWriteValueFor(const std::shared_ptr<platform::Peripheral>&,
                                    const std::shared_ptr<platform::GattCharacteristic>&,
                                    const std::optional<platform::BluetoothError>& error) override {
        // A failed write also calls back, so it is left out of the count.
        if (!error) ++confirmed;
    }
};

// Posts and console lines appear while sendMessage runs, whereas the bytes reach the tag when the
// loop runs. The test therefore checks the first two before it pumps the loop.
TEST_F(SendPathToATag, ANamedPacketIsOneWriteOfItsFrameAnnouncedTwice) {
    NotificationRecorder out({J6Service::ACTION_BLE_DATA_OUT});
    auto confirmations = std::make_shared<WriteConfirmations>();
    peripheral->setDelegate(confirmations);
    // Both buffers get recognisable contents, so that a send that clears or fills them would be
    // noticed at the end.
    session->buffer = {1, 2};
    session->mInputBuffer = "01 02 ";
    EXPECT_TRUE(session->sendMessage("J6AccessRequest"));
    // One send makes two posts, so an observer that counts posts counts double.
    ASSERT_EQ(out.posts.size(), 2u);
    for (const auto& post : out.posts) {
        EXPECT_EQ(post.userInfo, (nlohmann::json{{"uuid", ""}, {"data", ""}}));
        EXPECT_EQ(post.sender, platform::Sender(static_cast<const void*>(session.get())));
    }
    const auto lines = console.lines();
    // A search that may match at position 0 only is a test for the start of the line; the rest of
    // the line is left open.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Debug the request twice - J6", 0) == 0; }),
              2);
    loop.runPending();
    // Comparing the whole list checks the number of writes as well as the bytes: two posts, but
    // one write.
    EXPECT_EQ(tag->writes, (std::vector<std::vector<uint8_t>>{accessRequestFrame}));
    EXPECT_EQ(confirmations->confirmed, 1) << "written with response";
    EXPECT_EQ(session->buffer, (std::vector<uint8_t>{1, 2})) << "sending by name leaves the buffers alone";
    EXPECT_EQ(session->mInputBuffer, "01 02 ");
}

TEST_F(SendPathToATag, AnyFrameGoesOutWholeInOneWrite) {
    std::vector<uint8_t> longFrame(300);
    // The values wrap after 255, so byte 256 is 0 again, and a lost or moved piece of the frame
    // would change the comparison.
    for (std::size_t i = 0; i < longFrame.size(); ++i) longFrame[i] = static_cast<uint8_t>(i);
    session->WriteToJ6(longFrame);
    loop.runPending();
    EXPECT_EQ(tag->writes, (std::vector<std::vector<uint8_t>>{longFrame})) << "longer than a link packet, still one write";

    // The long frame is removed first, so the count below covers the next send alone.
    tag->writes.clear();
    // An unknown name is no failure for the send path: the call answers true and one frame goes
    // out.
    EXPECT_TRUE(session->sendMessage("NoSuchPacket"));
    loop.runPending();
    EXPECT_EQ(tag->writes.size(), 1u) << "whatever the message layer gives for an unknown class is written";
}

TEST_F(SendPathToATag, AfterTheLinkWentNothingIsWrittenButTheWriteIsStillAnnounced) {
    NotificationRecorder out({J6Service::ACTION_BLE_DATA_OUT});
    // The link is dropped before the send although SetUp had connected it, so it is the disconnect
    // that keeps the bytes from the tag.
    session->onGATTDisconnected();
    EXPECT_TRUE(session->sendMessage("J6AccessRequest"));
    loop.runPending();
    // The result and both posts are the same as for a real write. Neither proves that bytes left,
    // so code that needs to know has to look elsewhere.
    EXPECT_EQ(out.posts.size(), 2u);
    EXPECT_TRUE(tag->writes.empty());
}

// Type 3 is turned down while the packet is built. The caller gets false and no exception, and
// since that happens before the announcement, neither a post nor the debug line appears.
TEST(SendPath, ARefusedTypeSendsNothing) {
    platform::TestEnvironment env;
    platform::Console::Capture console;
    NotificationRecorder recorder({J6Service::ACTION_BLE_DATA_OUT});
    J6Service session;
    EXPECT_FALSE(session.sendMessage("J6AccessRequest", 3));
    EXPECT_TRUE(recorder.posts.empty());
    EXPECT_FALSE(console.contains("Debug the request twice - J6"));
}

}  // namespace
}  // namespace tethering
