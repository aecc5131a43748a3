// Downloaded log chunks handed to the encrypted record queue and sent to the back end.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/DeepJson.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "tethering/api/Intents.h"
#include "tethering/service/LogHandOff.h"
#include "tethering/service/TetheringService.h"
#include "tethering/tests/NotificationRecorder.h"
#include "tools/entities/EncryptedEntityController.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/entities/SecurityManager.h"
#include "tools/extensions/Base64.h"
#include "tools/tests/TestRsaKeys.h"
#include "tools/transmission/HttpClient.h"

namespace tethering {
namespace {

using namespace std::chrono_literals;
using Outcome = LogHandOff::Outcome;
using testing::NotificationRecorder;

const std::string packetJson = R"({"dataPacket":"J6LogData","id":14,"handle":3})";
const std::string frameText = "10 55 01 00 55 23 0a ";

// The tests drive the TetheringService singleton against a loopback back end. SetUp() gives it
// only a user and a tag address; a test that wants records stored or sent has to call
// prepareUpload() itself, which is how the case without a connection is made.
class LogHandOffTest : public ::testing::Test {
public:  // the case table's set-ups reach in
    platform::TestEnvironment env;
    platform::Console::Capture console;
    sim::LoopbackServer server;
    platform::RunLoop& loop = platform::RunLoop::main();
    TetheringService& facade = TetheringService::sharedInstance();
    NotificationRecorder errors{{Intents::TETHERING_ERROR}};

    void SetUp() override {
        tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
        // Requests without a scripted answer get a 201, so the uploads of these tests are answered
        // as accepted.
        server.setDefault(sim::ScriptedResponse::with(201));
        facade.user_id = "user-1";
        facade.UID = "54:4A:12:34:56:78";
    }
    // What a connection prepares.
    void prepareUpload() {
        facade.securityManager = std::make_shared<tools::SecurityManager>();
        facade.securityManager->setThisUserId(facade.user_id);
        // The public half of the test key pair whose private half decrypt() uses; with another key
        // the uploaded secret could not be unwrapped.
        facade.securityManager->setThisPublicKey(tools::TestRsaKeys::first().publicPem());
        facade.securityManager->setSecretKey();
        facade.entityTransmitter = std::make_shared<tools::EncryptedEntityTransmitter>(server.url("/2.0/j6"), std::string("token-1"));
    }
    // Texts of the posted errors in the order they were recorded; the checks on two errors rely on
    // that order.
    std::vector<std::string> errorTexts() const {
        std::vector<std::string> out;
        for (const auto& post : errors.posts) out.push_back(post.userInfo["data"].get<std::string>());
        return out;
    }
    // The plain document of an uploaded record.
    static std::string decrypt(const std::string& body) {
        // Undoes the encryption in two stages: the private RSA key unwraps `secret`, whose first
        // 16 bytes are the AES key, and `event` is 16 bytes of initialisation vector followed by
        // the AES-128-CBC ciphertext. An event of 48 bytes thus holds 32 bytes of ciphertext.
        const auto json = nlohmann::json::parse(body);
        const auto wrapped = tools::Base64::decode(json.at("secret").get<std::string>());
        const auto secret = tools::TestRsaKeys::first().decrypt(*wrapped);
        const auto event = tools::Base64::decode(json.at("event").get<std::string>());
        const std::vector<uint8_t> key(secret->begin(), secret->begin() + 16);
        const std::vector<uint8_t> iv(event->begin(), event->begin() + 16);
        const std::vector<uint8_t> cipher(event->begin() + 16, event->end());
        const auto plain = tools::aes128CbcDecrypt(key, iv, cipher);
        // A failed decryption becomes a text, so the comparison in the test fails with something
        // readable.
        return plain ? std::string(plain->begin(), plain->end()) : std::string("<does not decrypt>");
    }
};

TEST_F(LogHandOffTest, TheDocumentWrapsThePacketAndTheFrameWithTheIdentity) {
    struct Case {
        const char* what;
        std::optional<std::string> uid;
        double timestamp;
        std::string packet;
        std::string frame;
        nlohmann::json metadata;  // null: the document is the text "Error"
    };
    // The time is written as text and keeps a fraction even when whole: 12.0 gives "12.0". A tag
    // address that is not set leaves the UID member out instead of writing null. The last four
    // packet texts are not JSON objects or are nested 100,000 levels deep, and give the text Error
    // in place of a document.
    const Case cases[] = {
        {"a chunk of a connected tag", "54:4A:12:34:56:78", 1700000000123.45, packetJson, frameText,
         {{"UID", "54:4A:12:34:56:78"}, {"fetch_user_id", "user-1"}, {"version", "47"}, {"fetch_timestamp", "1700000000123.45"}}},
        {"no tag address, a whole time, no frame", std::nullopt, 12.0, packetJson, "",
         {{"fetch_user_id", "user-1"}, {"version", "47"}, {"fetch_timestamp", "12.0"}}},
        {"a packet text that is an array", "x", 1.0, "[1,2]", frameText, nullptr},
        {"an empty packet text", "x", 1.0, "", frameText, nullptr},
        {"a packet text 100,000 levels deep, its brackets hidden in texts", "x", 1.0,
         "{\"p\":" + platform::testing::deepJsonHidingBrackets(100000) + "}", frameText, nullptr},
        {"a packet text 100,000 levels deep", "x", 1.0, "{\"p\":" + platform::testing::deepJson(100000) + "}", frameText, nullptr},
    };
    for (const auto& c : cases) {
        facade.UID = c.uid;
        const std::string text = facade.getJSONPacketToSaveInDb(c.timestamp, c.packet, c.frame);
        if (c.metadata.is_null()) {
            EXPECT_EQ(text, "Error") << c.what;
            continue;
        }
        // Compared after parsing, so the order of the members in the text does not matter.
        const auto document = nlohmann::json::parse(text);
        EXPECT_EQ(document["metadata"], c.metadata) << c.what;
        EXPECT_EQ(document["data_packet"], nlohmann::json::parse(c.packet)) << c.what;
        EXPECT_EQ(document["raw_frame"], c.frame) << c.what;
        EXPECT_NE(text.find("\n  "), std::string::npos) << c.what << ": written indented";
    }
    // Even the cases that give the text Error post no TETHERING_ERROR.
    EXPECT_TRUE(errors.posts.empty());
}

TEST_F(LogHandOffTest, AChunkIsEncryptedQueuedAndSentWithEveryWaitingRecord) {
    prepareUpload();
    // A record left waiting by an earlier call goes out with this one.
    tools::EncryptedEntityController(facade.securityManager, facade.entityTransmitter).save(std::string("earlier"));

    // The version argument "4" ends up in the returned record, while the metadata of the document
    // that is sent says "47".
    const auto result = facade.saveLogData(1700000000123.45, "4", packetJson, 0, 1700000001123.45, frameText);

    EXPECT_EQ(result.outcome, Outcome::stored);
    EXPECT_TRUE(result.acknowledge());
    EXPECT_EQ(result.record.UID, "54:4A:12:34:56:78");
    EXPECT_EQ(result.record.fetch_user_id, "user-1");
    EXPECT_EQ(result.record.version, "4");
    EXPECT_EQ(result.record.raw, packetJson);
    EXPECT_EQ(result.record.frame, frameText);
    // Checked before the run loop is given time for the requests: a record stops counting as
    // waiting when it is handed over, not when the server has answered.
    EXPECT_EQ(tools::EncryptedEntityController(facade.securityManager, facade.entityTransmitter).getNumberOfEntitiesToSend(), 0)
        << "both handed to the transmitter";
    EXPECT_TRUE(errors.posts.empty());

    // Runs the loop until both requests have arrived, for at most 5 seconds. It is an ASSERT
    // because the checks below need both documents.
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 2; }, 5s));
    std::vector<std::string> documents;
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.path, "/2.0/j6");
        EXPECT_EQ(request.header("App-Token"), "token-1");
        documents.push_back(decrypt(request.body));
    }
    // The two go out on their own requests, which may arrive in either order.
    ASSERT_EQ(documents.size(), 2u);
    if (documents[0] != "earlier") std::swap(documents[0], documents[1]);
    EXPECT_EQ(documents[0], "earlier");
    const auto document = nlohmann::json::parse(documents[1]);
    EXPECT_EQ(document["data_packet"], nlohmann::json::parse(packetJson));
    EXPECT_EQ(document["raw_frame"], frameText);
    EXPECT_EQ(document["metadata"]["fetch_timestamp"], "1700000000123.45");
    EXPECT_EQ(document["metadata"]["version"], "47");
}

TEST_F(LogHandOffTest, TheResultTellsWhetherTheTagMayForgetTheChunk) {
    struct Case {
        const char* what;
        // A plain function pointer, so the set-ups are lambdas without captures and get the
        // fixture as an argument.
        void (*prepare)(LogHandOffTest&);
        std::string packet;
        std::string frame;
        Outcome outcome;
        std::vector<std::string> errors;
    };
    // Of these outcomes only storeFailed withholds the acknowledgement. The packet text "[1]"
    // counts as stored, since the text Error is queued for it. A frame with the byte 0xFF, which
    // is not valid UTF-8 and so cannot be written as JSON, is acknowledged although nothing is
    // stored.
    const Case cases[] = {
        {"stored", [](LogHandOffTest& t) { t.prepareUpload(); }, packetJson, frameText, Outcome::stored, {}},
        {"a packet text that is no object is queued as the text Error", [](LogHandOffTest& t) { t.prepareUpload(); },
         "[1]", frameText, Outcome::stored, {}},
        {"no connection made yet", [](LogHandOffTest&) {}, packetJson, frameText, Outcome::storeFailed,
         {"Failed to save log data with error EncryptedEntityController(reason: \"securityManager cannot be nil.\")."}},
        {"no transmitter", [](LogHandOffTest& t) { t.prepareUpload(); t.facade.entityTransmitter.reset(); }, packetJson,
         frameText, Outcome::storeFailed,
         {"Failed to save log data with error EncryptedEntityController(reason: \"entityTransmitter cannot be nil.\")."}},
        {"a frame text that cannot be written as JSON", [](LogHandOffTest& t) { t.prepareUpload(); }, packetJson,
         "10 \xff 03", Outcome::nothingToStore, {}},
    };
    for (const auto& c : cases) {
        // The service is shared by the cases, so what the case before prepared is dropped first;
        // otherwise the case without a connection would find a security manager and store its
        // chunk.
        facade.securityManager.reset();
        facade.entityTransmitter.reset();
        errors.posts.clear();
        c.prepare(*this);
        const auto result = facade.saveLogData(1700000000000.0, "4", c.packet, 0, 1700000001000.0, c.frame);
        EXPECT_EQ(result.outcome, c.outcome) << c.what;
        EXPECT_EQ(result.acknowledge(), c.outcome != Outcome::storeFailed) << c.what;
        // The first text ends with the reason the serialisation gave, so only its beginning is
        // compared; the `errors` column of such a case is left empty and not looked at.
        if (c.outcome == Outcome::nothingToStore) {
            const auto texts = errorTexts();
            ASSERT_EQ(texts.size(), 2u) << c.what;
            EXPECT_EQ(texts[0].rfind("Failed to serialize payload to JSON with error ", 0), 0u) << texts[0];
            EXPECT_EQ(texts[1], "JSON string to be encrypted is empty.");
        } else {
            EXPECT_EQ(errorTexts(), c.errors) << c.what;
        }
    }
}

TEST_F(LogHandOffTest, AQueueThatRefusesToStoreIsAFailure) {
    prepareUpload();
    // Has to come after prepareUpload(), which sets the user.
    facade.securityManager->setThisUserId(std::nullopt);  // the queue will not store without a user
    const auto result = facade.saveLogData(1700000000000.0, "4", packetJson, 0, 1700000001000.0, frameText);
    EXPECT_EQ(result.outcome, Outcome::storeFailed);
    ASSERT_EQ(errorTexts().size(), 1u);
    EXPECT_EQ(errorTexts()[0].rfind("Failed to save log data with error EncryptedEntityController(", 0), 0u) << errorTexts()[0];
    // Nothing was stored, so no request may have reached the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace tethering
