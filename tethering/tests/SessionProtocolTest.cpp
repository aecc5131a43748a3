// The session protocol packet by packet: each of the tag's packets goes in as a frame, and the
// answer is read back from the frame the session writes, with the tag's own frame reader.
#include <gtest/gtest.h>

#include <variant>

#include "platform/application/Application.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/tag/TagAccessKey.h"
#include "sim/tag/TagFrameReader.h"
#include "sim/tag/TagPacket.h"
#include "tethering/api/Intents.h"
#include "tethering/link/J6Application.h"
#include "tethering/link/J6Transport.h"
#include "tethering/packet/Packets.h"
#include "tethering/service/TetheringService.h"
#include "tethering/session/J6Service.h"
#include "tethering/session/J6SessionProtocol.h"
#include "tethering/tests/NotificationRecorder.h"
#include "tethering/tests/PacketTypes.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/entities/SecurityManager.h"
#include "tools/extensions/DataExtension.h"
#include "tools/realm/RealmEncryptedEntity.h"
#include "tools/tests/TestRsaKeys.h"

namespace tethering {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::NotificationRecorder;

// The same sixteen bytes as tagKeyText below. The session is given the text, while the expected
// answer is computed from these bytes, so the two must change together.
const Bytes protocolTagKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
const std::string tagKeyText = "2b7e151628aed2a6abf7158809cf4f3c";

// A session that keeps what it writes to the tag.
class ProtocolSession : public J6Service {
public:
    // Grows in the order of the writes. receive() takes its size as a mark, and the timer tests
    // clear it between steps to count afresh.
    std::vector<Bytes> writes;
    void WriteToJ6(const Bytes& dataRawArray) override {
        // The base still does its own work, so the override adds a record and takes nothing away.
        J6Service::WriteToJ6(dataRawArray);
        writes.push_back(dataRawArray);
    }
};

// The frame text of one packet of the tag, as the receive path hands it over.
std::string tagFrame(uint16_t id, uint8_t type, const Bytes& payload) {
    auto packets = std::make_shared<Packets>();
    packets->addDataPacket(std::make_shared<sim::TagPacket>(id, type, payload));
    // The two layers point at each other, upper to lower and lower to upper, and both links are
    // set before transmitt() is called. Both are locals, which is enough because the frame is
    // turned into text before they go.
    J6Application message;
    J6Transport framing(false);
    message.setLowerProtocolLayer(&framing);
    framing.setUpperProtocolLayer(&message);
    message.setTransmittContent(packets);
    // If the layers give no bytes, the result is the text of an empty frame rather than an
    // exception.
    return tools::DataExtension::toHexStringAES(message.transmitt().value_or(Bytes{}));
}

// Low byte first: 300 is 0x012C and becomes {0x2C, 0x01}.
Bytes u16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// The parameter write of `id` with `values`, as the tag reads it.
Bytes parameterWrite(uint16_t id, const Bytes& values) {
    // After two fixed bytes come the parameter id, a zero and the number of value bytes, each as
    // two bytes, and then the values. parameterWrite(4, {0xFF, 0x0F}) gives 21 00 04 00 00 00 02
    // 00 FF 0F.
    Bytes packet = {0x21, 0x00};
    for (auto part : {u16(id), u16(0), u16(static_cast<uint16_t>(values.size()))})
        packet.insert(packet.end(), part.begin(), part.end());
    packet.insert(packet.end(), values.begin(), values.end());
    return packet;
}

// The tag's acknowledgement of a parameter write: the write's own payload.
Bytes parameterAck(uint16_t id, const Bytes& values) {
    Bytes write = parameterWrite(id, values);
    // Leaves off the two leading bytes, because tagFrame() gets the packet id separately.
    // parameterAck(3, {0x03}) is 03 00 00 00 01 00 03.
    return Bytes(write.begin() + 2, write.end());
}

// Holds one session together with the recorder, console and loop that show what it did. A typical
// test calls receive() with a tag packet, compares the packets returned, and then looks at
// session->log and the recorded posts. The session keeps its place in the configuration between
// calls, so the order of receive() calls within a test matters.
class SessionProtocol : public ::testing::Test {
protected:
    // The announcement of each packet is expected to carry this value as its uuid.
    SessionProtocol() { session->UID = "12:34:56:78"; }

    // Gives the tag's packet to the session; answers the packets it wrote, as the tag reads them.
    std::vector<Bytes> receive(uint16_t id, uint8_t type, const Bytes& payload) {
        // Marks where this call's writes begin, so packets written by earlier calls are not
        // returned again.
        const auto before = session->writes.size();
        frame = tagFrame(id, type, payload);
        session->onFrameReceived(frame);
        std::vector<Bytes> packets;
        for (auto k = before; k < session->writes.size(); ++k) {
            // Each write must be one complete frame that the tag's own reader accepts. A refused
            // frame fails the test and is left out of the result, but the remaining writes are
            // still read.
            auto read = sim::TagFrameReader::read(session->writes[k]);
            if (auto* why = std::get_if<std::string>(&read)) {
                ADD_FAILURE() << "tag refuses the frame: " << *why;
                continue;
            }
            packets.push_back(std::get<Bytes>(read));
        }
        return packets;
    }

    // Collects the "data" texts of the posts with this name, in the order they were posted. A post
    // without data gives an empty string, so one such post yields {""}, while no post at all
    // yields an empty vector.
    std::vector<std::string> data(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& post : posts.posts)
            if (post.name == name) out.push_back(post.userInfo.value("data", ""));
        return out;
    }

    // Declared first, so it is built before the session and the recorder and destroyed after them.
    // Members that rely on the platform's shared objects belong below it.
    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::RunLoop& loop = platform::RunLoop::main();
    std::shared_ptr<ProtocolSession> session = std::make_shared<ProtocolSession>();
    std::string frame;
    // data() sees just what this recorder kept. A notification whose absence is checked has to be
    // in this list, or the check would pass without proving anything.
    NotificationRecorder posts{{Intents::ACTION_DEVICE_DATA_RX, Intents::TETHERING_WRONG_AES_KEY,
                                J6Service::ACTION_J6_AUTHENTICATING, J6Service::ACTION_J6_AUTHENTICATED,
                                J6Service::ACTION_J6_START_CONFIGURATION, J6Service::ACTION_J6_PROGRESS_CONFIGURATION,
                                J6Service::ACTION_J6_END_CONFIGURATION, J6Service::ACTION_J6_LOG_DATA_AVAILABLE,
                                J6Service::ACTION_J6_LOG_DATA_RX, J6Service::ACTION_J6_LOG_DATA_COMPLETE,
                                J6Service::ACTION_BLE_DATA_OUT, Intents::TETHERING_ERROR}};
};

// The facade's encrypted upload as a connection prepares it.
void prepareUpload(TetheringService& facade) {
    // The user id goes both to the facade here and to the security manager below, and the two must
    // name the same user.
    facade.setUserId("user-1");
    facade.UID = "12:34:56:78";
    auto security = std::make_shared<tools::SecurityManager>();
    security->setThisUserId(std::string("user-1"));
    security->setThisPublicKey(tools::TestRsaKeys().publicPem());
    // Called once the user and the public key are in place.
    security->setSecretKey();
    facade.securityManager = security;
    // Takes the address and token from the facade as they are at this moment, so a later change in
    // the facade needs a new transmitter.
    facade.entityTransmitter = std::make_shared<tools::EncryptedEntityTransmitter>(facade.url(), facade.appToken());
}

int storedRecords() {
    int count = 0;
    // Probes ids 0 to 20 one by one, adding 1 for each record found. A test that stores records
    // under higher ids needs a wider range here.
    for (int32_t id = 0; id <= 20; ++id) count += tools::RealmEncryptedEntity::createEncryptedEntityFromDb(id) != nullptr;
    return count;
}

// A chunk of the log: handle, remaining count, size, then the records.
Bytes chunk(uint8_t handle, uint8_t remaining) {
    // The size 0x10, 0x00 is 16, low byte first, and must match the sixteen record bytes added
    // below. The acknowledgement repeats the handle and this size.
    Bytes payload = {handle, remaining, 0x10, 0x00};
    for (uint8_t b : {0x55, 0x61, 0x12, 0x10, 0x27, 0x00, 0x00, 0x26, 0x00, 0x01, 0x02, 0x34, 0x55, 0x21, 0x02, 0x76})
        payload.push_back(b);
    return payload;
}

// A ping and an unknown packet are both announced, though neither is answered. The ping has no
// payload, so its JSON is an empty object.
TEST_F(SessionProtocol, EveryPacketIsAnnouncedFirstWithItsJson) {
    EXPECT_TRUE(receive(36, STATUS, {}).empty()) << "a ping is not answered";
    EXPECT_EQ(session->log, "Pong!");
    EXPECT_TRUE(receive(19, STATUS, Bytes(18, 0x01)).empty());
    ASSERT_EQ(posts.names().at(0), Intents::ACTION_DEVICE_DATA_RX);
    const auto announced = data(Intents::ACTION_DEVICE_DATA_RX);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0], "{}");
    // A line break followed by two spaces and a quote shows up just when the JSON is written over
    // several lines with indentation.
    EXPECT_NE(announced[1].find("\n  \""), std::string::npos) << "indented JSON: " << announced[1];
    EXPECT_EQ(posts.posts[0].userInfo["uuid"], "12:34:56:78");
    EXPECT_EQ(session->log, "Unhandled packet of type 19 \n");
    // Set after the unhandled packet, which is among those that get saved. The terminal identity,
    // which is not saved, leaves it false.
    EXPECT_TRUE(session->isDebug);
}

// What the fuzz targets count with: the branch each packet took, by its id.
std::vector<std::pair<int, std::string>> observedBranches;

TEST_F(SessionProtocol, TheDispatchObserverHearsTheBranchEachPacketTook) {
    // The lambda captures nothing and reaches its list at namespace scope. That list outlives a
    // single test, which is why it is cleared before the first packet.
    J6SessionProtocol::setDispatchObserver([](uint8_t id, const char* branch) { observedBranches.emplace_back(id, branch); });
    observedBranches.clear();
    receive(36, STATUS, {});
    receive(4, GET, {0x01, 0x02});
    receive(19, STATUS, Bytes(18, 0x01));
    receive(38, STATUS, {0x00});
    receive(2, STATUS, {1, 2, 3, 46, 4, 0, 0, 0, 0});
    receive(38, STATUS, {0x00});  // the road has moved on
    // The observer is static and would go on hearing packets of later tests. The ping that follows
    // proves it is gone: seven packets are received, but six branches are expected.
    J6SessionProtocol::setDispatchObserver(nullptr);
    receive(36, STATUS, {});
    // The two packets of type 38 take different branches. The first is the current step, while the
    // second arrives after the version has moved the session on, so it is reported as an earlier
    // step.
    const std::vector<std::pair<int, std::string>> expected = {
        {36, "Ping"}, {4, "ChangeStatus"}, {19, "unhandled"}, {38, "J6ChallengeResponse"}, {2, "SwVersion"}, {38, "earlier step"}};
    EXPECT_EQ(observedBranches, expected);
}

// The expected answer comes from the simulated tag's own computation over the same key and
// challenge, so session and tag have to agree on the result.
TEST_F(SessionProtocol, ChallengeIsAnsweredWithTheMacOfTheStoredKey) {
    platform::SecureStore::sharedInstance().setString("AESK", tagKeyText);
    const Bytes challenge = {0x0A, 0x0B, 0x0C, 0x0D};
    const auto written = receive(37, STATUS, challenge);
    Bytes expected = {0x99, 0x00};
    const auto mac = sim::TagAccessKey::expectedResponse(protocolTagKey, challenge);
    expected.insert(expected.end(), mac.begin(), mac.end());
    ASSERT_EQ(written, std::vector<Bytes>{expected});
    // One post whose data is missing or empty; data() gives the same result for both.
    EXPECT_EQ(data(J6Service::ACTION_J6_AUTHENTICATING), std::vector<std::string>{""});
    EXPECT_TRUE(data(Intents::TETHERING_WRONG_AES_KEY).empty());
    EXPECT_TRUE(console.contains("J6DATA Challenge is 0a0b0c0d"));
    // Neither the key nor the answer may reach the console in hex, whereas the challenge itself
    // may be logged, as checked just above.
    const auto macText = tools::DataExtension::toHexStringAES(mac);
    for (const auto& line : console.lines()) {
        EXPECT_EQ(line.find(tagKeyText), std::string::npos) << "key in a log line: " << line;
        EXPECT_EQ(line.find(macText), std::string::npos) << "answer in a log line: " << line;
    }
}

// The key lies in the plain settings alone when the challenge arrives. That same challenge is
// already answered with it, and afterwards the key is found in the secure store and no longer in
// the settings.
TEST_F(SessionProtocol, KeyLeftInPlainSettingsIsMovedToTheSecureStore) {
    platform::UserDefaults::standard().setString("AESK", tagKeyText);
    EXPECT_EQ(receive(37, STATUS, {1, 2, 3, 4}).size(), 1u);
    EXPECT_EQ(platform::SecureStore::sharedInstance().string("AESK"), tagKeyText);
    EXPECT_FALSE(platform::UserDefaults::standard().objectForKey("AESK"));
}

// A missing, a short and an empty key all end the same way: the wrong-key notice is posted and no
// packet goes out. The short key has 30 hex digits, which make 15 bytes instead of 16.
TEST_F(SessionProtocol, WithoutAUsableKeyNothingIsSent) {
    struct Case { const char* what; std::optional<std::string> key; };
    const Case cases[] = {
        {"no key stored", std::nullopt},
        {"key of 15 bytes", tagKeyText.substr(0, 30)},
        {"empty key", std::string()},
    };
    for (const auto& c : cases) {
        // Removed first so the key of the previous case cannot stay behind. For the case without a
        // key nothing is stored afterwards.
        platform::SecureStore::sharedInstance().remove("AESK");
        if (c.key) platform::SecureStore::sharedInstance().setString("AESK", *c.key);
        posts.posts.clear();
        EXPECT_TRUE(receive(37, STATUS, {1, 2, 3, 4}).empty()) << c.what;
        EXPECT_EQ(data(Intents::TETHERING_WRONG_AES_KEY), std::vector<std::string>{"response is 0 or empty"}) << c.what;
        // Authentication is announced even though no answer can be given, so a listener may see
        // this post followed by no exchange with the tag.
        EXPECT_EQ(data(J6Service::ACTION_J6_AUTHENTICATING).size(), 1u) << c.what;
    }
}

// Both verdict bytes get the same version request and the same announcement. The second verdict is
// still answered because no version has arrived in between, so the session has not left this step.
TEST_F(SessionProtocol, VerdictOfTheTagLeadsToTheVersionRequestWhateverItSays) {
    for (uint8_t verdict : {0x00, 0x01}) {
        EXPECT_EQ(receive(38, STATUS, {verdict}), std::vector<Bytes>{Bytes({0x08, 0x00})});
        EXPECT_EQ(session->log, "Requesting version number...\n");
    }
    EXPECT_EQ(data(J6Service::ACTION_J6_AUTHENTICATED).size(), 2u);
}

// A repeated version packet is answered again as long as the write of parameter 3 has not been
// acknowledged. The fourth payload byte, 46, is what appears as the version text.
TEST_F(SessionProtocol, VersionActivatesTheTagEachTimeItComes) {
    const Bytes version = {1, 2, 3, 46, 4, 0, 0, 0, 0};
    for (int n = 1; n <= 2; ++n) {
        EXPECT_EQ(receive(2, STATUS, version), std::vector<Bytes>{parameterWrite(3, {0x03})});
        EXPECT_EQ(session->version, "46");
        EXPECT_EQ(session->log, "Activating device...\n");
        EXPECT_EQ(data(J6Service::ACTION_J6_START_CONFIGURATION).size(), static_cast<std::size_t>(n));
    }
    // The start is announced after the write went out.
    const auto names = posts.names();
    // Guards the index below, which would wrap around with fewer than two names.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.back(), J6Service::ACTION_J6_START_CONFIGURATION);
    EXPECT_EQ(names[names.size() - 2], J6Service::ACTION_BLE_DATA_OUT);
}

// The answer is a write of parameter 20 with the value 0x00.
TEST_F(SessionProtocol, StatusChangeTurnsHeadingChangeOn) {
    EXPECT_EQ(receive(4, GET, {0x00, 0x01}), std::vector<Bytes>{parameterWrite(20, {0x00})});
    // The start and the end of the log are compared, not the status details between them. The
    // closing text is 26 characters long, counting the line break.
    EXPECT_EQ(session->log.rfind("Status Info received :", 0), 0u);
    EXPECT_EQ(session->log.substr(session->log.size() - 26), "Turning heading change ON\n");
}

// Each acknowledgement makes the session write the next parameter, in the order 3, 4, 5, 7, 16,
// 17, 21, 23, 26, 27, and the last one leads to the log area request. The rows must stay in this
// order, since the session remembers how far it has come. In the table, a null progress means no
// progress post and empty next bytes mean no write. Parameters 20 and 99 start nothing and leave
// the log empty.
TEST_F(SessionProtocol, ParameterAcknowledgementsWalkTheConfiguration) {
    struct Step { uint16_t acked; Bytes ackValues; const char* progress; Bytes next; const char* log; };
    const Step steps[] = {
        {3, {0x03}, "8", parameterWrite(4, {0xFF, 0x0F}), "Disable Crash Threshold1.\n"},
        {4, {0xFF, 0x0F}, "16", parameterWrite(5, {0xFF, 0x0F}), "Disable Crash Threshold2.\n"},
        {5, {0xFF, 0x0F}, "35", parameterWrite(7, {0xFF, 0x0F}), "Disable Crash Threshold3\n"},
        {7, {0xFF, 0x0F}, "35", parameterWrite(16, {0x01}), "Disable Crash Threshold3\n"},
        {16, {0x01}, "45", parameterWrite(17, {0x0F, 0x00}), "Wake up period to 5 minutes\n"},
        {17, {0x0F, 0x00}, "55", parameterWrite(21, {0x00, 0x05, 0x05, 0x00}),
         "Turn on heading change reporting (Parameter 20, value 0x00)\n"},
        {21, {0x00, 0x05, 0x05, 0x00}, "60", parameterWrite(23, {0xC8, 0x00}), "Periodic reporting at ignition off\n"},
        {23, {0xC8, 0x00}, "75",
         parameterWrite(26, {0xB0, 0x04, 0x50, 0xFB, 0x05, 0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F}),
         "Trip distance store every 2000 meters (Parameter 23, value 0xC8, 0x00)\n"},
        {26, {0xB0, 0x04}, "80", parameterWrite(27, {0x01}), "Split big packets\n"},
        {27, {0x01}, nullptr, Bytes{0x80, 0x00}, "Requesting Area Log Information...\n"},
        {20, {0x00}, nullptr, Bytes{}, ""},
        {99, {0x00}, nullptr, Bytes{}, ""},
    };
    for (const auto& step : steps) {
        // Cleared for each row, so the progress and end checks below see the posts of this step
        // alone.
        posts.posts.clear();
        const auto written = receive(8, STATUS, parameterAck(step.acked, step.ackValues));
        const std::string what = "acknowledged " + std::to_string(step.acked);
        EXPECT_EQ(written, step.next.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{step.next}) << what;
        EXPECT_EQ(session->log, step.log) << what;
        EXPECT_EQ(data(J6Service::ACTION_J6_PROGRESS_CONFIGURATION),
                  step.progress ? std::vector<std::string>{step.progress} : std::vector<std::string>{})
            << what;
        // Acknowledging parameter 27 posts the end of the configuration with "100" in place of a
        // progress value.
        EXPECT_EQ(data(J6Service::ACTION_J6_END_CONFIGURATION),
                  step.acked == 27 ? std::vector<std::string>{"100"} : std::vector<std::string>{})
            << what;
    }
}

// Walks the session from the verdict through the version to parameters 3 and 4, which leaves it
// waiting for the acknowledgement of parameter 5. Answers to steps before the last write must then
// neither send nor announce progress, or the configuration would run backwards.
TEST_F(SessionProtocol, ALateAnswerToAStepLeftBehindSendsNothing) {
    const Bytes version = {1, 2, 3, 46, 4, 0, 0, 0, 0};
    ASSERT_EQ(receive(38, STATUS, {0x00}).size(), 1u);
    ASSERT_EQ(receive(2, STATUS, version).size(), 1u);
    ASSERT_EQ(receive(8, STATUS, parameterAck(3, {0x03})).size(), 1u);
    ASSERT_EQ(receive(8, STATUS, parameterAck(4, {0xFF, 0x0F})), std::vector<Bytes>{parameterWrite(5, {0xFF, 0x0F})});
    // The walk above made the same posts that are checked for absence below, so they have to be
    // dropped first.
    posts.posts.clear();
    struct Case {
        const char* what;
        uint16_t id;
        Bytes payload;
    };
    const Case cases[] = {
        {"the verdict on the access again", 38, {0x00}},
        {"the version again", 2, version},
        {"the acknowledgement of parameter 3 again", 8, parameterAck(3, {0x03})},
    };
    for (const auto& c : cases) EXPECT_TRUE(receive(c.id, STATUS, c.payload).empty()) << c.what;
    EXPECT_TRUE(data(J6Service::ACTION_J6_AUTHENTICATED).empty());
    EXPECT_TRUE(data(J6Service::ACTION_J6_START_CONFIGURATION).empty());
    EXPECT_TRUE(data(J6Service::ACTION_J6_PROGRESS_CONFIGURATION).empty()) << "the progress shown never goes back";
    // The acknowledgement of parameter 4 once more repeats the step the road stands at.
    EXPECT_EQ(receive(8, STATUS, parameterAck(4, {0xFF, 0x0F})), std::vector<Bytes>{parameterWrite(5, {0xFF, 0x0F})});
    EXPECT_EQ(receive(8, STATUS, parameterAck(5, {0xFF, 0x0F})), std::vector<Bytes>{parameterWrite(7, {0xFF, 0x0F})});
}

// The report holds three values of four bytes, low byte first. The second is 0x1388, or 5000, and
// the third 0x03E8, or 1000; the announced 4000 octets are their difference.
TEST_F(SessionProtocol, LogAreaReportAsksForTheLogAndStartsTheTimer) {
    Bytes area;
    for (auto part : {Bytes{0x00, 0x00, 0x10, 0x00}, Bytes{0x88, 0x13, 0x00, 0x00}, Bytes{0xE8, 0x03, 0x00, 0x00}})
        area.insert(area.end(), part.begin(), part.end());
    session->mInputBuffer = "10 55 01";  // left over from the tag's earlier bytes
    EXPECT_EQ(receive(32, STATUS, area), std::vector<Bytes>{Bytes({0x31, 0x00})});
    EXPECT_EQ(data(J6Service::ACTION_J6_LOG_DATA_AVAILABLE), std::vector<std::string>{"4000 octets to transmit"});
    EXPECT_EQ(session->mInputBuffer, "") << "cleared before LogStart";
    EXPECT_EQ(session->log, "AREA LOG INFO\n");
    // The checks below dereference the timer, so the test stops here if there is none.
    ASSERT_TRUE(session->logTimer);
    EXPECT_TRUE(session->logTimer->isValid());
    EXPECT_EQ(session->logTimer->interval(), 180.0);
    EXPECT_TRUE(session->logTimerBackgroundTaskIdentifier);
}

// The answer is the same request for the log that an area report gets, but no retrieval timer is
// started, so nothing repeats it here.
TEST_F(SessionProtocol, TerminalIdentityAsksForTheLogSilently) {
    EXPECT_EQ(receive(0, STATUS, Bytes(8, 0x33)), std::vector<Bytes>{Bytes({0x31, 0x00})});
    EXPECT_EQ(posts.names().front(), Intents::ACTION_DEVICE_DATA_RX);
    EXPECT_FALSE(session->isDebug) << "nothing saved";
    EXPECT_FALSE(session->logTimer);
}

// The tag is to be told that a chunk has arrived only after it has been stored. Without the
// security manager storing fails, an error is posted and no acknowledgement is written, so the
// same chunk can be delivered again.
TEST_F(SessionProtocol, ChunkIsAcknowledgedOnlyOnceTheQueueHoldsIt) {
    auto& facade = TetheringService::sharedInstance();
    facade.UID = "12:34:56:78";
    // No connection prepared the upload: the queue cannot take the chunk, so the tag keeps it.
    EXPECT_TRUE(receive(14, SET, chunk(4, 3)).empty());
    EXPECT_EQ(data(J6Service::ACTION_J6_LOG_DATA_RX), std::vector<std::string>{"0"});
    ASSERT_EQ(data(Intents::TETHERING_ERROR).size(), 1u);
    EXPECT_NE(data(Intents::TETHERING_ERROR)[0].find("securityManager cannot be nil."), std::string::npos);
    EXPECT_EQ(storedRecords(), 0);
    EXPECT_EQ(session->log, "Got log data... sending ack.3 to go.\n");

    // The same chunk again once the upload is ready: the first record of the queue is acknowledged.
    prepareUpload(facade);
    posts.posts.clear();
    // The acknowledgement repeats the handle 4 and the size 0x10, 0x00 of the chunk after its own
    // two leading bytes.
    EXPECT_EQ(receive(14, SET, chunk(4, 3)), std::vector<Bytes>{Bytes({0x35, 0x00, 0x04, 0x10, 0x00})});
    EXPECT_EQ(storedRecords(), 1);
    EXPECT_TRUE(data(Intents::TETHERING_ERROR).empty()) << ::testing::PrintToString(data(Intents::TETHERING_ERROR));
    // Counts both deliveries, including the one that could not be stored.
    EXPECT_EQ(session->LogDataIN, 2);
    EXPECT_EQ(session->log, "Got log data... sending ack.3 to go.\n");
}

TEST_F(SessionProtocol, SavedPacketsCarryTheVersionAndUnhandledOnesTheirError) {
    // Must come before the packets, because a record can be stored only with the security manager
    // in place.
    prepareUpload(TetheringService::sharedInstance());
    receive(2, STATUS, {1, 2, 3, 46, 4, 0, 0, 0, 0});
    receive(8, STATUS, parameterAck(20, {0x00}));
    receive(19, STATUS, Bytes(18, 0x01));
    EXPECT_TRUE(receive(36, STATUS, {}).empty());
    EXPECT_EQ(storedRecords(), 3) << "version, parameter status and the unhandled packet; not the ping";
}

// A chunk of size zero carries no records, so it is acknowledged without a prepared upload. It
// posts the completion instead of received data.
TEST_F(SessionProtocol, EmptyChunkEndsTheLogAndIsAcknowledged) {
    // Both counters start above zero so that the reset to 0 can be seen.
    session->LogDataIN = 4;
    session->LogDataLAST_IN = 3;
    const auto written = receive(14, SET, {0x07, 0x00, 0x00, 0x00});
    EXPECT_EQ(written, std::vector<Bytes>{Bytes({0x35, 0x00, 0x07, 0x00, 0x00})});
    EXPECT_EQ(data(J6Service::ACTION_J6_LOG_DATA_COMPLETE), std::vector<std::string>{"100"});
    EXPECT_TRUE(data(J6Service::ACTION_J6_LOG_DATA_RX).empty());
    EXPECT_EQ(session->LogDataIN, 0);
    EXPECT_EQ(session->LogDataLAST_IN, 0);
    EXPECT_EQ(session->log, "Got log data... sending ack.0 to go.\n");
}

// Each tick compares LogDataIN with LogDataLAST_IN. At 0 and 0 nothing has come, so the log is
// requested again; at 1 and 0 the tick just copies the count; at 1 and 1 the download has stalled
// once more and a second request goes out.
TEST_F(SessionProtocol, RetrievalTimerRestartsAStalledDownloadOnly) {
    session->mIsConnected = true;
    Bytes area(12, 0x00);
    receive(32, STATUS, area);
    // Drops the request that the area report itself caused, so the sizes below count the timer's
    // writes.
    session->writes.clear();

    loop.advance(180.0);  // nothing since the start: LogStart again
    EXPECT_EQ(session->writes.size(), 1u);
    session->LogDataIN = 1;  // a chunk came in this period
    loop.advance(180.0);
    EXPECT_EQ(session->writes.size(), 1u) << "a tick right after a chunk only takes the count";
    EXPECT_EQ(session->LogDataLAST_IN, 1);
    loop.advance(180.0);
    EXPECT_EQ(session->writes.size(), 2u);

    // The counts now differ, 5 against 1, so a tick that ignored the link would show itself by
    // copying the 5.
    session->mIsConnected = false;
    session->LogDataIN = 5;
    loop.advance(180.0);
    EXPECT_EQ(session->writes.size(), 2u);
    EXPECT_EQ(session->LogDataLAST_IN, 1) << "a tick without the link changes nothing";
    EXPECT_TRUE(console.contains("Retrieve LOGDATA return -> device not connected"));
}

TEST_F(SessionProtocol, RearmingReplacesTheTimerAndDisconnectEndsItsTask) {
    auto& application = platform::Application::sharedApplication();
    session->mIsConnected = true;
    receive(32, STATUS, Bytes(12, 0x00));
    // Kept aside because the session replaces its own timer on the second report, and the old one
    // must be checked afterwards.
    const auto firstTimer = session->logTimer;
    const auto firstTask = *session->logTimerBackgroundTaskIdentifier;
    receive(32, STATUS, Bytes(12, 0x00));
    EXPECT_FALSE(firstTimer->isValid());
    EXPECT_NE(*session->logTimerBackgroundTaskIdentifier, firstTask);
    // Exactly one task is left: arming again has to end the old background task as well as begin a
    // new one, or tasks would pile up with each report.
    EXPECT_EQ(application.backgroundTasks(), std::vector<platform::Application::BackgroundTaskIdentifier>{
                                                 *session->logTimerBackgroundTaskIdentifier});
    session->writes.clear();
    loop.advance(180.0);
    EXPECT_EQ(session->writes.size(), 1u) << "one LogStart per tick, not one per report";

    session->onGATTDisconnected();
    // The session still holds the timer object after the disconnect; it is merely no longer valid.
    EXPECT_FALSE(session->logTimer->isValid());
    EXPECT_TRUE(application.backgroundTasks().empty());
}

// The timer and its task are set up here without mIsConnected being set. When the system ends the
// background time, the identifier must be cleared too, so that an ended task is not taken for a
// running one.
TEST_F(SessionProtocol, ExpiredBackgroundTimeEndsTheTask) {
    receive(32, STATUS, Bytes(12, 0x00));
    auto& application = platform::Application::sharedApplication();
    ASSERT_EQ(application.backgroundTasks().size(), 1u);
    application.expireBackgroundTasks();
    EXPECT_TRUE(application.backgroundTasks().empty());
    EXPECT_FALSE(session->logTimerBackgroundTaskIdentifier);
}

}  // namespace
}  // namespace tethering
