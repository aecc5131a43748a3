// The encrypted-record endpoint, fed by the application's record queue and the tag's log hand-off.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/backend/KeyPair.h"
#include "sim/tests/BackendFixture.h"
#include "tethering/service/TetheringService.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/entities/EncryptedEntityController.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/entities/SecurityManager.h"
#include "tools/transmission/JSONBuilder.h"

namespace sim {
namespace {

// Checks the encrypted-record endpoint in two ways: through the application's own record queue,
// and through hand-made requests whose bodies are encrypted by the same kind of writer. The
// fixture gives its security manager the back end's public key, then builds the controller on that
// manager and on a transmitter aimed at the record path. A queue test saves payloads, and
// sendNext() transmits one record and runs the main loop until the callback has filled a
// RecordOutcome. The tests then compare what the back end decrypted, counted and refused, and in
// some cases the status the queue gave the record.
struct RecordOutcome {
    bool answered = false;
    int code = 0;
};

class BackendRecords : public testing::BackendFixture {
protected:
    std::shared_ptr<tools::SecurityManager> security = std::make_shared<tools::SecurityManager>();
    // The base class has already built `backend`, so its address is known here. The token has to
    // equal the one in backendOptions(), or the records are answered with 403.
    std::shared_ptr<tools::EncryptedEntityTransmitter> transmitter =
        std::make_shared<tools::EncryptedEntityTransmitter>(backend.url(Backend::recordPath), std::string("app-token-7"));
    std::unique_ptr<tools::EncryptedEntityController> controller;

    BackendRecords() {
        security->setThisUserId("user-1");
        // The key has to be this back end's own: a record whose secret is wrapped for another key
        // is answered with 422, as the malformed-record test shows.
        security->setThisPublicKey(backend.publicKeyPem());
        security->setSecretKey();
        controller = std::make_unique<tools::EncryptedEntityController>(security, transmitter);
    }

    // Sends the next record the queue offers and waits for its answer.
    RecordOutcome sendNext() {
        // The callback shares ownership of the outcome, so an answer that comes after the wait was
        // given up still writes to living memory.
        auto outcome = std::make_shared<RecordOutcome>();
        controller->transmit(controller->getNextEntityToTransmit(), [outcome](int code, const std::string&) {
            outcome->answered = true;
            outcome->code = code;
        });
        // A method that returns a value cannot use ASSERT_TRUE, so a wait that ran out is recorded
        // as a failure and the outcome goes back with code 0.
        EXPECT_TRUE(waitUntil([&] { return outcome->answered; }));
        return *outcome;
    }

    // The upload body of a record, as the transmitter builds it.
    std::string uploadBody(tools::SecurityManager& writer, const std::string& payload) {
        auto record = writer.encryptAES(payload);
        // The text is complete JSON, so a test can parse it, change one member and post it by
        // hand.
        return tools::JSONBuilder::buildJson(record.get());
    }
};

TEST_F(BackendRecords, RecordsSentByTheQueueAreDecryptedInTheOrderSent) {
    const std::vector<std::string> payloads = {R"({"metadata":{"seq":"1"},"data_packet":{"id":14}})",
                                               R"({"metadata":{"seq":"2"},"data_packet":{"id":15,"text":"Zürich"}})",
                                               R"({"metadata":{"seq":"3"},"data_packet":{}})"};
    std::vector<int32_t> ids;
    for (const auto& payload : payloads) ids.push_back(controller->save(payload));
    // The next record is asked for after the previous one was answered, so the order of arrival is
    // the order in which the queue offers them.
    for (std::size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(sendNext().code, 201) << i;

    const auto records = backend.records();
    ASSERT_EQ(records.size(), payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        // The payload is compared as text and the document as parsed JSON; the "ü" of the second
        // payload shows that characters of more than one byte survive encryption and transport.
        EXPECT_EQ(records[i].payload, payloads[i]) << i;
        EXPECT_EQ(records[i].document, nlohmann::json::parse(payloads[i])) << i;
        EXPECT_EQ(records[i].userId, "user-1") << i;
        EXPECT_GT(records[i].timestamp, 0) << i;
    }
    // A delivered record can still be found by its id and is marked as sent.
    for (int32_t id : ids) EXPECT_EQ(controller->getEncryptedEntity(id)->thisStatus(), tools::TransmissionStatus::sent) << id;
    EXPECT_EQ(backend.counts(Endpoint::records).accepted, 3);
}

TEST_F(BackendRecords, ATagLogChunkArrivesAsTheDocumentTheTagLinkWrapped) {
    // The service is a shared instance, so the test gives it its own user, tag address, security
    // manager and transmitter before handing over a chunk.
    auto& facade = tethering::TetheringService::sharedInstance();
    facade.user_id = "user-1";
    facade.UID = "54:4A:12:34:56:78";
    facade.securityManager = security;
    facade.entityTransmitter = transmitter;
    const std::string packet = R"({"dataPacket":"J6LogData","id":14,"handle":3})";

    facade.saveLogData(1700000000123.45, "4", packet, 0, 1700000001123.45, "10 55 01 ");

    // saveLogData() gives the test no answer to wait for, so the wait is for the back end's own
    // count.
    ASSERT_TRUE(waitUntil([&] { return backend.counts(Endpoint::records).accepted == 1; }));
    const auto records = backend.records();
    ASSERT_EQ(records.size(), 1u);
    const auto& document = records[0].document;
    EXPECT_EQ(document["metadata"]["UID"], "54:4A:12:34:56:78");
    EXPECT_EQ(document["metadata"]["fetch_user_id"], "user-1");
    // The packet went in as text and has to arrive as a JSON object inside the document, not as a
    // quoted string.
    EXPECT_EQ(document["data_packet"], nlohmann::json::parse(packet));
    EXPECT_EQ(document["raw_frame"], "10 55 01 ");
}

TEST_F(BackendRecords, AMalformedRecordIsRefusedWithItsReasonAndNothingIsKept) {
    // The back end does not hold the private half of this pair, so a record from `otherWriter` is
    // well formed yet cannot be decrypted.
    KeyPair otherKeys;
    tools::SecurityManager otherWriter;
    otherWriter.setThisUserId("user-1");
    otherWriter.setThisPublicKey(otherKeys.publicPem());
    otherWriter.setSecretKey();
    // The cases that remove or change a member start from this record, so such a case has one
    // defect and its reason can be told from the others.
    const std::string valid = uploadBody(*security, R"({"metadata":{"seq":"1"}})");
    auto without = [&](const char* member) {
        auto body = nlohmann::json::parse(valid);
        body.erase(member);
        return body.dump();
    };
    auto changed = [&](const char* member, nlohmann::json value) {
        auto body = nlohmann::json::parse(valid);
        body[member] = std::move(value);
        return body.dump();
    };
    const std::vector<std::pair<std::string, std::string>> sent = {{"Content-Type", "application/json"},
                                                                   {"App-Token", "app-token-7"}};
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string reason;
    };
    // In the last case 32 base64 characters decode to 24 bytes: 16 for the IV and 8 of data, which
    // is half an AES block and cannot be decrypted.
    const Case cases[] = {
        {"no application token", valid, {{"Content-Type", "application/json"}}, 401, "no \"App-Token\" header"},
        {"another application token", valid, {{"Content-Type", "application/json"}, {"App-Token", "wrong-token-5"}}, 403,
         "\"App-Token\" is not this back end's token"},
        {"not sent as JSON", valid, {{"Content-Type", "text/plain"}, {"App-Token", "app-token-7"}}, 415,
         "the body is not sent as application/json"},
        {"a body that is not JSON", "event=x", sent, 400, "the body is not JSON"},
        {"a body that is a list", "[1]", sent, 400, "the body is not a JSON object"},
        {"no wrapped secret", without("secret"), sent, 400, "no \"secret\" member"},
        {"no encrypted data", without("event"), sent, 400, "no \"event\" member"},
        {"a time stamp that is text", changed("timestamp", "today"), sent, 400, "\"timestamp\" is not a number"},
        {"a secret wrapped for another key", uploadBody(otherWriter, "{}"), sent, 422,
         "the record does not decrypt with this back end's key"},
        {"data of half a block after the IV", changed("event", std::string(32, 'A')), sent, 422,
         "the record does not decrypt with this back end's key"},
    };
    for (const auto& c : cases) {
        const auto answer = request("POST", Backend::recordPath, c.body, c.headers);
        ASSERT_TRUE(answer.received) << c.what;
        EXPECT_EQ(answer.statusCode, c.status) << c.what;
        // The answer's message has to begin with the reason; more text may follow it.
        EXPECT_EQ(bodyOf(answer)["errors"][0]["message"].get<std::string>().rfind(c.reason, 0), 0u) << c.what;
        EXPECT_NE(lastRefusal().find("records " + std::to_string(c.status) + " refused: " + c.reason), std::string::npos)
            << c.what << ": " << lastRefusal();
    }
    // This has to come before the whole record is posted below, because that one is kept.
    EXPECT_TRUE(backend.records().empty());
    for (const auto& line : backend.refusals()) EXPECT_EQ(line.find("wrong-token-5"), std::string::npos) << line;
    EXPECT_EQ(request("POST", Backend::recordPath, valid, sent).statusCode, 201) << "the cases' base record is whole";
}

TEST_F(BackendRecords, APayloadThatIsNoJsonObjectIsRejectedAndTheQueueMarksItSo) {
    // What the tag link stores when a packet's text is no JSON object.
    const int32_t id = controller->save(std::string("Error"));
    // The text decrypts well but does not parse, so it gets the same status as a record that
    // cannot be decrypted, with another reason.
    EXPECT_EQ(sendNext().code, 422);
    EXPECT_NE(lastRefusal().find("records 422 refused: the decrypted record is not JSON"), std::string::npos) << lastRefusal();
    // The refusal reaches the queue as the status rejected, which sets the record apart from a
    // delivered one.
    EXPECT_EQ(controller->getEncryptedEntity(id)->thisStatus(), tools::TransmissionStatus::rejected);
    EXPECT_TRUE(backend.records().empty());
}

TEST_F(BackendRecords, TheReportTellsTagLogChunksAmongTheRecords) {
    const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"},
                                                                      {"App-Token", "app-token-7"}};
    // One of the two is expected to count as a tag log chunk: the first packet carries "mbHandle"
    // and a "log" list, the second has neither.
    for (const char* payload : {R"({"metadata":{"seq":"1"},"data_packet":{"mbHandle":0,"log":[]}})",
                                R"({"metadata":{"seq":"2"},"data_packet":{"msParamId":3}})"})
        EXPECT_EQ(request("POST", Backend::recordPath, uploadBody(*security, payload), headers).statusCode, 201);
    const std::string report = backend.report();
    EXPECT_NE(report.find("  encrypted records: 2 decrypted (1 of them tag log chunks), 0 sent again or refused\n"),
              std::string::npos)
        << report;
}

TEST_F(BackendRecords, ARecordSentAgainIsTakenOnce) {
    // The record is encrypted once and posted twice, so both requests carry the same bytes.
    const std::string body = uploadBody(*security, R"({"metadata":{"seq":"9"}})");
    const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"},
                                                                      {"App-Token", "app-token-7"}};
    EXPECT_EQ(request("POST", Backend::recordPath, body, headers).statusCode, 201);
    // The repeat is answered with 201 as well, so the sender can take it as delivered; the
    // duplicate shows in the count and not in the kept records.
    EXPECT_EQ(request("POST", Backend::recordPath, body, headers).statusCode, 201);
    EXPECT_EQ(backend.records().size(), 1u);
    EXPECT_EQ(backend.counts(Endpoint::records).duplicates, 1);
}

}  // namespace
}  // namespace sim
