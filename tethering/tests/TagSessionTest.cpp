// A whole tag session against the scripted tag on the in-memory Bluetooth link: connection,
// access, configuration, log download into the encrypted queue, the retrieval timer restarting a
// stalled download, and firmware blocks. The frames the phone writes are checked byte for byte.
#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/InMemoryTransport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/tag/ScriptedTag.h"
#include "sim/tag/TagAccessKey.h"
#include "sim/tag/TagFrameReader.h"
#include "tethering/api/Intents.h"
#include "tethering/service/TetheringService.h"
#include "tethering/session/J6Service.h"
#include "tethering/session/LastStoredChunk.h"
#include "tethering/tests/NotificationRecorder.h"
#include "tethering/tests/QueuedDocuments.h"
#include "tools/database/Database.h"
#include "tools/database/FailedWrites.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/extensions/Base64.h"
#include "tools/realm/RealmEncryptedEntity.h"
#include "tools/tests/HeldStore.h"
#include "tools/tests/TestRsaKeys.h"

namespace tethering {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing::NotificationRecorder;

const Bytes sessionTagKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
const std::string sessionTagAddress = "54:4A:12:34:56:78";

Bytes sessionHex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    unsigned value;
    while (in >> std::hex >> value) out.push_back(static_cast<uint8_t>(value));
    return out;
}

// Every frame of a complete session, in order; the challenge response, which depends on the
// key, is checked apart.
struct Written { const char* what; const char* frame; };
const Written accessRequest = {"access request", "10 55 01 00 55 23 06 94 00 E4 10 03 32 B6 8A FD"};
const Written afterAccess[] = {
    {"version request", "10 55 01 00 55 23 06 08 00 78 10 03 B7 3D 75 1D"},
    {"parameter 3", "10 55 01 00 55 23 14 21 00 03 00 00 00 01 00 03 42 10 03 D5 F5 02 57"},
    {"parameter 4", "10 55 01 00 55 23 16 21 00 04 00 00 00 02 00 FF 0F B7 10 03 E1 66 3A 1D"},
    {"parameter 5", "10 55 01 00 55 23 16 21 00 05 00 00 00 02 00 FF 0F B6 10 03 16 D3 76 DD"},
    {"parameter 7", "10 55 01 00 55 23 16 21 00 07 00 00 00 02 00 FF 0F B4 10 03 B9 BE 9E 86"},
    {"parameter 16", "10 55 01 00 55 23 14 21 00 10 10 00 00 00 01 00 01 53 10 03 A2 9E 46 1D"},
    {"parameter 17", "10 55 01 00 55 23 16 21 00 11 00 00 00 02 00 0F 00 5D 10 03 15 1B B9 76"},
    {"parameter 21", "10 55 01 00 55 23 1A 21 00 15 00 00 00 04 00 00 05 05 00 5C 10 03 C3 93 5C A2"},
    {"parameter 23", "10 55 01 00 55 23 16 21 00 17 00 00 00 02 00 C8 00 9C 10 03 EA 19 54 55"},
    {"parameter 26",
     "10 55 01 00 55 23 2E 21 00 1A 00 00 00 0E 00 B0 04 50 FB 05 00 FF 0F FF 0F FF 0F FF 0F 77 10 03 A2 84 25 F0"},
    {"parameter 27", "10 55 01 00 55 23 14 21 00 1B 00 00 00 01 00 01 58 10 03 E4 DA C3 D8"},
    {"log area request", "10 55 01 00 55 23 06 80 00 F0 10 03 DC 8C C5 73"},
    {"LogStart", "10 55 01 00 55 23 06 31 00 41 10 03 5F 39 FE 9A"},
};
const Written chunk0Ack = {"ack of chunk 0", "10 55 01 00 55 23 0C 35 00 00 10 10 00 5F 10 03 A2 D0 AC 38"};
const Written chunk1Ack = {"ack of chunk 1", "10 55 01 00 55 23 0C 35 00 01 0C 00 42 10 03 84 A3 6C C5"};
const Written endAck = {"ack of the end", "10 55 01 00 55 23 0C 35 00 02 00 00 4D 10 03 16 7B 54 8D"};

// What the application hears of a whole session, in order.
std::vector<std::string> fullRoad() {
    return {
        std::string(J6Service::ACTION_J6_CONNECTED) + " ",
        std::string(J6Service::ACTION_J6_AUTHENTICATING) + " ",
        std::string(J6Service::ACTION_J6_AUTHENTICATED) + " ",
        std::string(J6Service::ACTION_J6_START_CONFIGURATION) + " 0",
        std::string(J6Service::ACTION_J6_PROGRESS_CONFIGURATION) + " 8",
        std::string(J6Service::ACTION_J6_PROGRESS_CONFIGURATION) + " 16",
        std::string(J6Service::ACTION_J6_PROGRESS_CONFIGURATION) + " 35",
        std::string(J6Service::ACTION_J6_PROGRESS_CONFIGURATION) + " 35",
        std::string(J6Service::ACTION_J6_PROGRESS_CONFIGURATION) + " 45",
        std::string(J6Service::ACTION_J6_PROGRESS_CONFIGURATION) + " 55",
        std::string(J6Service::ACTION_J6_PROGRESS_CONFIGURATION) + " 60",
        std::string(J6Service::ACTION_J6_PROGRESS_CONFIGURATION) + " 75",
        std::string(J6Service::ACTION_J6_PROGRESS_CONFIGURATION) + " 80",
        std::string(J6Service::ACTION_J6_END_CONFIGURATION) + " 100",
        std::string(J6Service::ACTION_J6_LOG_DATA_AVAILABLE) + " 28 octets to transmit",
        std::string(J6Service::ACTION_J6_LOG_DATA_RX) + " 0",
        std::string(J6Service::ACTION_J6_LOG_DATA_RX) + " 0",
        std::string(J6Service::ACTION_J6_LOG_DATA_COMPLETE) + " 100",
    };
}

// A scripted tag that also keeps every write exactly as it arrived, and when.
class RecordingTag : public sim::ScriptedTag {
public:
    using ScriptedTag::ScriptedTag;
    std::vector<Bytes> writes;
    std::vector<double> writeTimes;

    // Set: the link drops once the tag has taken this write, before anything it sends for it leaves.
    std::optional<Bytes> dropAfter;

protected:
    void didReceiveWrite(const platform::BluetoothUUID& characteristic, const Bytes& value) override {
        writes.push_back(value);
        writeTimes.push_back(platform::Clock::nowSeconds());
        if (!dropAfter || value != *dropAfter) return ScriptedTag::didReceiveWrite(characteristic, value);
        dropAfter.reset();
        hold();
        ScriptedTag::didReceiveWrite(characteristic, value);
        disconnect();
        release();  // nobody listens any more: what it sent is lost
    }
};

class TagSession : public ::testing::Test {
protected:
    TagSession() {
        platform::SecureStore::sharedInstance().setString("AESK", "2b7e151628aed2a6abf7158809cf4f3c");
        platform::UserDefaults::standard().setString("publicKey", tools::TestRsaKeys::first().publicPem());
        sim::TagScript script;
        script.key = sessionTagKey;
        // Two chunks of records: 16 bytes, then 12.
        script.logRecords = {sessionHex("55 61 12 10 27 00 00 26 00 01 02 34"), sessionHex("55 21 02 76"),
                             sessionHex("55 61 12 20 4E 00 00 26 00 03 04 69")};
        script.chunkBytes = 16;
        tag = std::make_shared<RecordingTag>(script);
        platform::InMemoryTransport::add(tag);
        // The application's answer to a tag that is ready: the access request.
        platform::NotificationCenter::defaultCenter().addObserver(
            this, J6Service::ACTION_J6_CONNECTED, [this](const platform::Notification&) { facade.sendMessage("J6AccessRequest"); });
    }
    ~TagSession() override {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        platform::InMemoryTransport::resetForTests();
    }

    // Start as the application does it, then scan until the tag is connected and served.
    void startTagLink() {
        facade.setUserId("user-1");
        facade.collector = "https://collector.example";
        facade.devices = std::vector<std::string>{sessionTagAddress};
        facade.runDatabaseMigrations();
        facade.onDeviceListUpdated();
        facade.initBLEServices();
        ASSERT_TRUE(loop.runUntil([&] { return facade.isPowerOn; }, 2s));
        facade.startScan();
    }

    std::vector<std::string> sessionSteps() const {
        std::vector<std::string> steps;
        for (const auto& post : posts.posts) steps.push_back(post.name + " " + post.userInfo.value("data", ""));
        return steps;
    }

    // The number of records in the encrypted queue, whatever their status.
    static int storedRecords() {
        int count = 0;
        for (int32_t id = 0; id <= 100; ++id) count += tools::RealmEncryptedEntity::createEncryptedEntityFromDb(id) != nullptr;
        return count;
    }

    // A download whose first chunk is stored and whose acknowledgement is then lost by `lose`;
    // `recover` brings the link back; returns once the log is complete.
    void downloadLosingTheFirstAcknowledgement(const std::function<void()>& lose, const std::function<void()>& recover) {
        bool chunkIn = false;
        bool lost = false;
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(&chunkIn, J6Service::ACTION_J6_LOG_DATA_RX, [&](const platform::Notification&) { chunkIn = true; });
        // The chunk is stored by now; the next write is its acknowledgement.
        center.addObserver(&lost, J6Service::ACTION_BLE_DATA_OUT, [&](const platform::Notification&) {
            if (!chunkIn || lost) return;
            lost = true;
            lose();
        });
        startTagLink();
        // The application's part: scanning starts again when Bluetooth is back.
        center.addObserver(&recover, J6Service::ACTION_POWER_ON, [this](const platform::Notification&) {
            if (!facade.isRunning()) facade.startScan();
        });
        const bool wasLost = loop.runUntil([&] { return lost; }, 5s);
        if (wasLost) recover();
        const bool complete = wasLost && loop.runUntil([&] { return tag->isLogComplete(); }, 5s);
        for (const void* observer : {static_cast<const void*>(&chunkIn), static_cast<const void*>(&lost),
                                     static_cast<const void*>(&recover)})
            center.removeObserver(observer);
        ASSERT_TRUE(wasLost);
        ASSERT_TRUE(complete) << ::testing::PrintToString(sessionSteps());
    }

    // The handles of the log chunks in the encrypted queue, in storing order.
    static std::vector<int> storedChunkHandles() {
        std::vector<int> handles;
        for (const auto& text : testing::queuedDocumentTexts(100)) {
            const auto document = nlohmann::json::parse(text, nullptr, false);
            if (!document.is_object() || !document.contains("data_packet")) {
                ADD_FAILURE() << "a queued record holds no document";
                continue;
            }
            const auto& packet = document["data_packet"];
            if (packet.is_object() && packet.contains("log") && packet.contains("mbHandle") && packet.contains("miSize"))
                handles.push_back(packet["mbHandle"].get<int>());
        }
        return handles;
    }

    void expectWrite(std::size_t index, const Written& expected) {
        ASSERT_LT(index, tag->writes.size()) << expected.what;
        EXPECT_EQ(tag->writes[index], sessionHex(expected.frame)) << expected.what;
    }

    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::RunLoop& loop = platform::RunLoop::main();
    TetheringService& facade = TetheringService::sharedInstance();
    std::shared_ptr<RecordingTag> tag;
    NotificationRecorder posts{{J6Service::ACTION_J6_CONNECTED, J6Service::ACTION_J6_AUTHENTICATING,
                                J6Service::ACTION_J6_AUTHENTICATED, J6Service::ACTION_J6_START_CONFIGURATION,
                                J6Service::ACTION_J6_PROGRESS_CONFIGURATION, J6Service::ACTION_J6_END_CONFIGURATION,
                                J6Service::ACTION_J6_LOG_DATA_AVAILABLE, J6Service::ACTION_J6_LOG_DATA_RX,
                                J6Service::ACTION_J6_LOG_DATA_COMPLETE, Intents::TETHERING_WRONG_AES_KEY}};
};

TEST_F(TagSession, RunsFromConnectionToTheEndOfTheLog) {
    startTagLink();
    ASSERT_TRUE(loop.runUntil([&] { return tag->isLogComplete(); }, 5s)) << ::testing::PrintToString(sessionSteps());

    EXPECT_TRUE(tag->isAccessGranted());
    EXPECT_TRUE(tag->rejected().empty()) << ::testing::PrintToString(tag->rejected());
    EXPECT_EQ(tag->sentAcked(), 28u);
    EXPECT_EQ(sessionSteps(), fullRoad());

    // The phone's frames, each one write.
    ASSERT_EQ(tag->writes.size(), 2u + std::size(afterAccess) + 3u);
    expectWrite(0, accessRequest);
    Bytes response = {0x99, 0x00};
    const auto mac = sim::TagAccessKey::expectedResponse(sessionTagKey, {0x0A, 0x0B, 0x0C, 0x0D});
    response.insert(response.end(), mac.begin(), mac.end());
    auto read = sim::TagFrameReader::read(tag->writes.at(1));
    ASSERT_TRUE(std::holds_alternative<Bytes>(read));
    EXPECT_EQ(std::get<Bytes>(read), response) << "challenge response";
    for (std::size_t k = 0; k < std::size(afterAccess); ++k) expectWrite(2 + k, afterAccess[k]);
    const std::size_t acks = 2 + std::size(afterAccess);
    expectWrite(acks, chunk0Ack);
    expectWrite(acks + 1, chunk1Ack);
    expectWrite(acks + 2, endAck);

    // The version report, ten parameter acknowledgements and the two chunks are in the queue.
    EXPECT_EQ(storedRecords(), 13);
    EXPECT_EQ(facade.mJ6Service->version, "46");
    EXPECT_EQ(facade.mJ6Service->LogDataIN, 0);
    EXPECT_EQ(facade.mJ6Service->LogDataLAST_IN, 0);
}

// A stop in the middle of the log download cuts nothing of the session: it goes on to the end of
// the log, each chunk stored and acknowledged. Once its link goes, no scan starts again.
TEST_F(TagSession, AStopDuringTheDownloadLetsTheSessionEndItsLogAndNoScanFollows) {
    platform::NotificationCenter::defaultCenter().addObserver(
        this, J6Service::ACTION_J6_LOG_DATA_RX, [](const platform::Notification&) { TetheringService::stopStartingTagLinks(); });
    startTagLink();
    ASSERT_TRUE(loop.runUntil([&] { return tag->isLogComplete(); }, 5s)) << ::testing::PrintToString(sessionSteps());
    ASSERT_TRUE(TetheringService::tagLinkStartsStopped()) << "closed during the download";
    EXPECT_EQ(sessionSteps(), fullRoad());
    EXPECT_EQ(tag->sentAcked(), 28u);
    EXPECT_EQ(storedRecords(), 13);

    tag->disconnect();
    loop.runPending();
    EXPECT_FALSE(facade.isRunning()) << "no scan after the link went";
    EXPECT_TRUE(console.contains("No scan started: the application is stopping"));
}

TEST_F(TagSession, ChunkThatCannotBeStoredIsNotAcknowledgedAndTheTimerFetchesItAgain) {
    // The first chunk finds the queue without its security manager; it is back right after.
    std::shared_ptr<tools::SecurityManager> stashed;
    int failures = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, J6Service::ACTION_J6_LOG_DATA_RX, [&](const platform::Notification&) {
            if (failures == 0) stashed = std::exchange(facade.securityManager, nullptr);
        });
    platform::NotificationCenter::defaultCenter().addObserver(this, Intents::TETHERING_ERROR, [&](const platform::Notification& n) {
        if (!stashed) return;
        ++failures;
        EXPECT_NE(n.userInfo.value("data", "").find("securityManager cannot be nil."), std::string::npos);
        facade.securityManager = std::exchange(stashed, nullptr);
    });
    startTagLink();
    ASSERT_TRUE(loop.runUntil([&] { return failures == 1; }, 5s));
    loop.runPending();
    const auto stalledWrites = tag->writes.size();
    const std::size_t logStart = 2 + std::size(afterAccess) - 1;
    ASSERT_EQ(stalledWrites, logStart + 1) << "the chunk was not acknowledged";
    EXPECT_FALSE(tag->isLogComplete());
    EXPECT_EQ(storedRecords(), 11);

    loop.advance(180.0);  // a chunk came since LogStart: the tick only takes the count
    loop.runPending();
    EXPECT_EQ(tag->writes.size(), stalledWrites);
    loop.advance(180.0);  // nothing since: LogStart again, and the tag sends the chunk again
    ASSERT_TRUE(loop.runUntil([&] { return tag->isLogComplete(); }, 5s));

    expectWrite(logStart, afterAccess[std::size(afterAccess) - 1]);
    expectWrite(logStart + 1, afterAccess[std::size(afterAccess) - 1]);
    expectWrite(logStart + 2, chunk0Ack);
    expectWrite(logStart + 3, chunk1Ack);
    expectWrite(logStart + 4, endAck);
    EXPECT_EQ(tag->sentAcked(), 28u);
    EXPECT_EQ(storedRecords(), 13) << "each chunk stored once";
}

// A chunk whose insert the store refuses (another program holds it) stays on the tag, which sends
// it again: nothing is lost, so nothing is counted as not stored, whether the tag sends it again in
// this session or the session ends first.
TEST_F(TagSession, AChunkTheHeldStoreRefusesStaysOnTheTagAndIsNoLoss) {
    tools::Database::setBusyTimeoutForTests(20);
    tools::Database::resetConnections();
    std::unique_ptr<tools::testing::HeldStore> held;
    int refusals = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, J6Service::ACTION_J6_LOG_DATA_RX, [&](const platform::Notification&) {
            if (refusals == 0 && !held) held = std::make_unique<tools::testing::HeldStore>(tools::Database::defaultPath());
        });
    platform::NotificationCenter::defaultCenter().addObserver(this, Intents::TETHERING_ERROR, [&](const platform::Notification& n) {
        if (!held || n.userInfo.value("data", "").find("database is locked") == std::string::npos) return;
        ++refusals;
        held.reset();
    });
    startTagLink();
    ASSERT_TRUE(loop.runUntil([&] { return refusals == 1; }, 5s));
    loop.runPending();
    EXPECT_FALSE(tag->isLogComplete()) << "the chunk was not acknowledged";
    EXPECT_TRUE(tools::FailedWrites::byKind().empty()) << "the session ended here: the tag still holds the chunk";
    const auto kept = tools::FailedWrites::kept();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].kind, "RealmEncryptedEntity");
    EXPECT_EQ(kept[0].keeper, tools::FailedWrites::Keeper::source);

    loop.advance(180.0);
    loop.advance(180.0);  // nothing since LogStart: the tag sends the chunk again
    ASSERT_TRUE(loop.runUntil([&] { return tag->isLogComplete(); }, 5s));
    EXPECT_EQ(storedRecords(), 13) << "each chunk stored once";
    EXPECT_TRUE(tools::FailedWrites::byKind().empty());
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(TagSession, AnAcknowledgementLostOnTheWayIsAskedForAgainAfterTenSeconds) {
    tag->breakNextAcknowledgementOf(4);
    startTagLink();
    const std::size_t parameter4 = 4;  // access request, challenge response, version, parameter 3
    ASSERT_TRUE(loop.runUntil([&] { return console.contains("Frame dropped: CRC-32 trailer does not match"); }, 5s));
    loop.runPending();
    ASSERT_EQ(tag->writes.size(), parameter4 + 1) << "the session waits for the acknowledgement";
    loop.advance(9.9);
    loop.runPending();
    EXPECT_EQ(tag->writes.size(), parameter4 + 1);
    loop.advance(0.1);
    ASSERT_TRUE(loop.runUntil([&] { return tag->isLogComplete(); }, 5s)) << ::testing::PrintToString(sessionSteps());

    expectWrite(parameter4, afterAccess[2]);
    expectWrite(parameter4 + 1, afterAccess[2]);
    for (std::size_t k = 3; k < std::size(afterAccess); ++k) expectWrite(parameter4 - 1 + k, afterAccess[k]);
    EXPECT_EQ(sessionSteps(), fullRoad()) << "every step once, in order";
    EXPECT_EQ(tag->sentAcked(), 28u);
}

TEST_F(TagSession, ATagThatStopsAnsweringIsAskedThreeTimesMoreThenTheLinkIsMadeAgain) {
    tag->ignoreWritesOf(4);
    NotificationRecorder link({Intents::ACTION_DEVICE_DISCONNECTED});
    startTagLink();
    const std::size_t parameter4 = 4;
    ASSERT_TRUE(loop.runUntil([&] { return tag->writes.size() == parameter4 + 1; }, 5s));
    for (std::size_t resend = 1; resend <= 3; ++resend) {
        loop.advance(10.0);
        ASSERT_TRUE(loop.runUntil([&] { return tag->writes.size() == parameter4 + 1 + resend; }, 5s)) << resend;
        EXPECT_TRUE(link.posts.empty()) << resend;
    }
    for (std::size_t k = parameter4; k < parameter4 + 4; ++k) {
        expectWrite(k, afterAccess[2]);
        EXPECT_EQ(tag->writeTimes[k] - tag->writeTimes[parameter4], 10.0 * static_cast<double>(k - parameter4)) << k;
    }

    loop.advance(10.0);  // the third resend went unanswered too
    ASSERT_TRUE(loop.runUntil([&] { return !link.posts.empty(); }, 5s));
    EXPECT_EQ(link.posts[0].userInfo["uuid"], sessionTagAddress);
    // The facade's usual road: a scan, the tag again, and the session from its start.
    ASSERT_TRUE(loop.runUntil([&] { return tag->writes.size() == 2 * (parameter4 + 1) + 3; }, 5s));
    expectWrite(parameter4 + 4, accessRequest);
    for (std::size_t k = 0; k < 3; ++k) expectWrite(parameter4 + 6 + k, afterAccess[k]);
    std::size_t connected = 0;
    for (const auto& post : posts.posts) connected += post.name == J6Service::ACTION_J6_CONNECTED;
    EXPECT_EQ(connected, 2u);
}

// Each step has its own three resends: a step answered late leaves none of its resends counted
// against the next one.
TEST_F(TagSession, AStepAnsweredAfterTwoResendsLeavesTheNextStepItsOwnThreeResends) {
    tag->ignoreNextWritesOf(4, 2);  // the write and its first resend go unanswered
    tag->ignoreWritesOf(5);
    NotificationRecorder link({Intents::ACTION_DEVICE_DISCONNECTED});
    startTagLink();
    const std::size_t parameter4 = 4;
    ASSERT_TRUE(loop.runUntil([&] { return tag->writes.size() == parameter4 + 1; }, 5s));
    loop.advance(10.0);
    ASSERT_TRUE(loop.runUntil([&] { return tag->writes.size() == parameter4 + 2; }, 5s));
    // The second resend of parameter 4 is answered; parameter 5 goes out and is never answered.
    loop.advance(10.0);
    const std::size_t parameter5 = parameter4 + 3;
    ASSERT_TRUE(loop.runUntil([&] { return tag->writes.size() == parameter5 + 1; }, 5s));
    for (std::size_t k = parameter4; k < parameter5; ++k) expectWrite(k, afterAccess[2]);
    expectWrite(parameter5, afterAccess[3]);
    for (std::size_t resend = 1; resend <= 3; ++resend) {
        loop.advance(10.0);
        ASSERT_TRUE(loop.runUntil([&] { return tag->writes.size() == parameter5 + 1 + resend; }, 5s)) << resend;
        expectWrite(parameter5 + resend, afterAccess[3]);
        EXPECT_TRUE(link.posts.empty()) << "dropped at resend " << resend << " of parameter 5";
    }
    loop.advance(10.0);  // its third resend went unanswered too
    ASSERT_TRUE(loop.runUntil([&] { return !link.posts.empty(); }, 5s));
    EXPECT_EQ(link.posts[0].userInfo["uuid"], sessionTagAddress);
}

TEST_F(TagSession, ALinkLostBetweenChunksIsMadeAgainAndEachChunkIsStoredOnce) {
    tag->dropAfter = sessionHex(chunk0Ack.frame);  // the tag has the acknowledgement of chunk 0
    NotificationRecorder link({Intents::ACTION_DEVICE_DISCONNECTED});
    startTagLink();
    ASSERT_TRUE(loop.runUntil([&] { return tag->isLogComplete(); }, 5s)) << ::testing::PrintToString(sessionSteps());
    EXPECT_EQ(link.posts.size(), 1u);
    EXPECT_EQ(storedChunkHandles(), (std::vector<int>{0, 1}));
    EXPECT_EQ(tag->sentAcked(), 28u);
}

TEST_F(TagSession, AChunkStoredWhoseAcknowledgementIsLostIsAcknowledgedAgainNotStoredTwice) {
    downloadLosingTheFirstAcknowledgement([this] { tag->disconnect(); }, [] {});
    EXPECT_EQ(storedChunkHandles(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(console.contains("J6DATA chunk 0 is stored already: acknowledged again"));
    EXPECT_EQ(tag->sentAcked(), 28u);
}

TEST_F(TagSession, BluetoothTurnedOffInADownloadAndOnAgainResumesItStoringNothingTwice) {
    downloadLosingTheFirstAcknowledgement(
        [] { platform::CentralManager::setRadioState(platform::ManagerState::poweredOff); },
        [this] {
            ASSERT_TRUE(loop.runUntil([&] { return !facade.isPowerOn; }, 5s));
            EXPECT_FALSE(tag->isConnected());
            platform::CentralManager::setRadioState(platform::ManagerState::poweredOn);
        });
    EXPECT_EQ(storedChunkHandles(), (std::vector<int>{0, 1}));
    EXPECT_EQ(tag->sentAcked(), 28u);
}

TEST(LastStoredChunkMark, OutlivesTheProcessAndKnowsOnlyTheSameChunkOfTheSameTag) {
    platform::TestEnvironment env;
    const auto digest = LastStoredChunk::digest(R"({"mbHandle":5})");
    EXPECT_EQ(digest.size(), 64u);
    LastStoredChunk::remember("54:4A:12:34:56:78", 5, digest);
    platform::UserDefaults::resetStandardForTests();  // read back from its file, as after a relaunch
    struct Case {
        const char* what;
        std::string uid;
        uint16_t handle;
        std::string digest;
        bool known;
    };
    const Case cases[] = {
        {"the same chunk of the same tag", "54:4A:12:34:56:78", 5, digest, true},
        {"another chunk under the same handle", "54:4A:12:34:56:78", 5, LastStoredChunk::digest(R"({"mbHandle":6})"), false},
        {"the same text under another handle", "54:4A:12:34:56:78", 6, digest, false},
        {"another tag", "54:4A:00:00:00:01", 5, digest, false},
    };
    for (const auto& c : cases) EXPECT_EQ(LastStoredChunk::isLastStored(c.uid, c.handle, c.digest), c.known) << c.what;
    platform::UserDefaults::standard().setObject(LastStoredChunk::defaultsKey, nlohmann::json{{"54:4A:12:34:56:78", "x"}});
    EXPECT_FALSE(LastStoredChunk::isLastStored("54:4A:12:34:56:78", 5, digest)) << "a mark of another shape";
}

TEST_F(TagSession, FirmwareBlocksAreServedOverTheLink) {
    startTagLink();
    ASSERT_TRUE(loop.runUntil([&] { return tag->isLogComplete(); }, 5s));
    auto blocks = nlohmann::json::array();
    for (uint16_t b = 1; b <= 2; ++b) {
        Bytes bytes(128, static_cast<uint8_t>(0x10 + b));  // 0x11 and 0x12; block 1 starts with the CRC
        if (b == 1) bytes[0] = 0x78, bytes[1] = 0x56, bytes[2] = 0x34, bytes[3] = 0x12;
        blocks.push_back({{"block", b}, {"data", tools::Base64::encode(bytes, false)}});
    }
    facade.mJ6Service->otaBlocks = blocks;
    const auto before = tag->received().size();

    ASSERT_TRUE(tag->requestFirmwareBlock(2));
    ASSERT_TRUE(tag->requestFirmwareBlock(3));  // beyond the image: the end of the update
    loop.runPending();
    ASSERT_EQ(tag->firmwareBlocks().count(2), 1u);
    EXPECT_EQ(tag->firmwareBlocks().at(2), Bytes(128, 0x12));
    ASSERT_EQ(tag->received().size(), before + 2);
    EXPECT_EQ(tag->received().back(), sessionHex("59 00 01 01 78 56 34 12"));
}

}  // namespace
}  // namespace tethering
