/*
 * Runs the queue of encrypted records against a local HTTP server: saving encrypts and stores a
 * record, a drain picks records and transmits them, and the answer decides their final status. The
 * security manager needs a user id, a public key and a secret before the controller can save, and
 * the fixture prepares all three. Tests change stored rows directly to reach states such as
 * rejected or not yet due. Answers arrive only while the run loop turns, so what a drain shows
 * right after transmitting differs from what a row holds later.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/LoopbackServer.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/entities/EncryptedEntityController.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/entities/SecurityManager.h"
#include "tools/extensions/Base64.h"
#include "tools/extensions/NumberText.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/tests/TestRsaKeys.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/TransmitFailed.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "tools/tests/RaisedFailure.h"

using namespace std::chrono_literals;
using sim::ScriptedResponse;
using tools::EncryptedEntity;
using tools::EncryptedEntityController;
using tools::EncryptedEntityTransmitter;
using tools::SecurityManager;
using tools::TestRsaKeys;
using tools::ToolsExceptions;

namespace {

using tools::testing::errorOf;

using Bytes = std::vector<uint8_t>;
// The start of the test clock in milliseconds, the unit of the stored next attempt. Tests subtract
// from it for a record that is due and add to it for one that is not.
const double controllerNowMillis = 1700000000000.0;

class EncryptedEntityControllerTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so controller and transmitter go before the server
    // and the environment they use. Keep this order when adding members.
    platform::TestEnvironment env;
    platform::Console::Capture console;
    sim::LoopbackServer server;
    platform::RunLoop& loop = platform::RunLoop::main();
    std::shared_ptr<SecurityManager> security = std::make_shared<SecurityManager>();
    std::shared_ptr<EncryptedEntityTransmitter> transmitter;
    std::unique_ptr<EncryptedEntityController> controller;

    // The controller and the tests share one security manager, so a key changed through "security"
    // later in a test also applies to the controller. The server answers 201 unless told
    // otherwise, which marks a record as sent.
    void SetUp() override {
        tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
        security->setThisUserId("user-1");
        security->setThisPublicKey(TestRsaKeys::first().publicPem());
        security->setSecretKey();
        transmitter = std::make_shared<EncryptedEntityTransmitter>(server.url("/devicelog"), std::string("token-1"));
        controller = std::make_unique<EncryptedEntityController>(security, transmitter);
        server.setDefault(ScriptedResponse::with(201));
    }
    // The resend object is shared by the whole process. Without the reset, a timer or queue maker
    // set in one test would carry over into the next.
    void TearDown() override {
        tools::TransmitFailed::resetForTests();
        tools::TransmitFailed::setEncryptedEntityQueueMaker(nullptr);
    }

    // Gives a default row when the id is unknown, so a comparison fails with a readable value and
    // no empty optional is dereferenced.
    static tools::RealmEncryptedEntity row(int32_t id) {
        tools::RealmDatabaseManager store;
        return store.getEncryptedEntity(id).value_or(tools::RealmEncryptedEntity{});
    }
    // Puts a stored row into a state of the test's choice, bypassing the controller and its retry
    // rules. The row must exist, because the look-up is dereferenced without a check.
    static void rewrite(int32_t id, const std::string& status, int64_t attempts, const std::string& nextAttempt) {
        tools::RealmDatabaseManager store;
        auto stored = *store.getEncryptedEntity(id);
        stored.status = status;
        stored.attempts = attempts;
        stored.nextAttempt = nextAttempt;
        store.update(&stored);
    }

    struct Drain {
        std::vector<int32_t> order;        // ids in the order they were handed to transmit
        std::vector<int64_t> countsAfter;  // the count right after each transmit
        std::vector<std::string> statusAfter;
        // Shared because the completions run after drain has returned its result. They increase
        // the same counter that the test waits on.
        std::shared_ptr<int> answers = std::make_shared<int>(0);
    };
    // The loop the tethering facade runs after each saved chunk.
    Drain drain() {
        Drain d;
        while (controller->getNumberOfEntitiesToSend() > 0) {
            auto next = controller->getNextEntityToTransmit();
            if (!next) break;
            // These two flags show whether the completion ran inside transmit or later from the
            // run loop. They are shared pointers because a late completion outlives this pass of
            // the loop.
            auto returned = std::make_shared<bool>(false);
            auto atOnce = std::make_shared<bool>(false);
            auto answers = d.answers;
            controller->transmit(next, [returned, atOnce, answers](int, const std::string&) {
                if (!*returned) *atOnce = true;
                ++*answers;
            });
            *returned = true;
            // The loop does not turn during the drain, so the count and status read here come from
            // before any answer. A record handed to the server is then waiting and no longer
            // counted.
            d.order.push_back(next->thisId());
            d.countsAfter.push_back(controller->getNumberOfEntitiesToSend());
            d.statusAfter.push_back(row(next->thisId()).status);
            // A completion inside transmit means that no request is under way. The same record
            // could be picked again, so the loop ends here.
            if (*atOnce) break;
        }
        return d;
    }
};

TEST_F(EncryptedEntityControllerTest, SavesALocalRecordUnderTheReturnedId) {
    const int32_t id = controller->save(std::string(R"({"log":"chunk"})"));
    auto stored = controller->getEncryptedEntity(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->thisStatus(), tools::TransmissionStatus::local);
    EXPECT_EQ(stored->thisParentId(), 0);
    EXPECT_EQ(stored->thisUserId(), "user-1");
    // The id follows the last stored one, so two saves in a row give neighbouring numbers.
    EXPECT_EQ(controller->save(std::string("second")), id + 1);
    EXPECT_TRUE(console.contains("----> Data encrypted id " + std::to_string(id) + " length " +
                                 std::to_string(stored->thisData().size())));
    EXPECT_FALSE(console.contains(stored->thisData())) << "the encrypted data is never printed";
    EXPECT_FALSE(console.contains("chunk"));
}

// Each save used to look up a key it then threw away and to open a store of its own, schema
// step included: per record, that cost more than the row itself.
TEST_F(EncryptedEntityControllerTest, SavingRecordsNeitherLooksUpKeysNorRerunsTheSchemaStep) {
    EXPECT_EQ(controller->save(std::string("first")), 0);
    // The first save may open the store and print its location and schema lines. Clearing here
    // leaves only what the next three saves print, and none of those lines may be among it.
    console.clear();
    for (int32_t expected : {1, 2, 3}) EXPECT_EQ(controller->save("chunk " + std::to_string(expected)), expected);
    EXPECT_FALSE(console.contains("Default database file location:"));
    EXPECT_FALSE(console.contains("----> In Tools RealmMigration.run()"));
    EXPECT_EQ(controller->getNumberOfEntitiesToSend(), 4);
}

TEST_F(EncryptedEntityControllerTest, RefusesToSaveWithoutDataOrReadiness) {
    EXPECT_EQ(errorOf([&] { controller->save(std::nullopt); }), R"(EncryptedEntityController(reason: "data cannot be nil."))");
    // This manager has a user id and a secret but no public key, which is enough to make the
    // controller not ready.
    auto noKey = std::make_shared<SecurityManager>();
    noKey->setThisUserId("user-1");
    noKey->setSecretKey();
    EncryptedEntityController notReady(noKey, transmitter);
    EXPECT_FALSE(notReady.isReady());
    EXPECT_EQ(errorOf([&] { notReady.save(std::string("x")); }),
              R"(EncryptedEntityController(reason: "DataController must hold an initialized security manager with user Id and public key."))");
    EXPECT_TRUE(console.contains(
        "Failed to save encrypted entity. DataController must hold an initialized security manager with user Id and public key."));
    // A refused initialisation changes nothing: the controller is still not ready afterwards. The
    // complete call below then makes the same controller usable.
    EXPECT_EQ(errorOf([&] { notReady.initSecurityManager(std::nullopt, std::string("k")); }),
              R"(EncryptedEntityController(reason: "userId cannot be nil."))");
    EXPECT_FALSE(notReady.isReady());
    notReady.initSecurityManager(std::string("user-2"), TestRsaKeys::first().publicPem());
    EXPECT_TRUE(notReady.isReady());
    EXPECT_EQ(controller->getNumberOfEntitiesToSend(), 0);

    // With both arguments absent the security manager is named, so it is checked first.
    EXPECT_EQ(errorOf([&] { EncryptedEntityController(nullptr, nullptr); }),
              R"(EncryptedEntityController(reason: "securityManager cannot be nil."))");
    EXPECT_EQ(errorOf([&] { EncryptedEntityController(security, nullptr); }),
              R"(EncryptedEntityController(reason: "entityTransmitter cannot be nil."))");
}

// A key that cannot wrap the secret once let records without secret into the queue, where the
// first of them stopped every drain.
TEST_F(EncryptedEntityControllerTest, ARecordThatCannotCarryItsSecretIsNotSaved) {
    // A valid public key of the wrong kind: the readiness check lets it pass, and the failure
    // appears only when the secret has to be wrapped.
    security->setThisPublicKey(TestRsaKeys::ecPublicPem());
    const std::string error = errorOf([&] { controller->save(std::string("chunk one")); });
    EXPECT_EQ(error.rfind("EncryptedEntityController(reason: \"Failed to save data with error EncryptedEntityController", 0), 0u)
        << error;
    EXPECT_NE(error.find("The public key is not an RSA public key"), std::string::npos) << error;
    EXPECT_EQ(error.find("chunk one"), std::string::npos);
    EXPECT_EQ(controller->getNumberOfEntitiesToSend(), 0);
    // The next key is still 0, so the refused save used up no id, and the save that follows gets
    // it.
    EXPECT_EQ(tools::EncryptedEntity::getNextKeyOfType(), 0) << "nothing stored";

    security->setThisPublicKey(TestRsaKeys::first().publicPem());
    controller->save(std::string("chunk two"));
    auto d = drain();
    EXPECT_EQ(d.order, std::vector<int32_t>{0});
    ASSERT_TRUE(loop.runUntil([&] { return *d.answers == 1; }, 5s));
    EXPECT_EQ(row(0).status, "sent");
}

// Follows one record from save to the request body and decrypts it twice, once directly with
// OpenSSL and once with the queue's own reader. The two have to agree, so a change to the format
// on both sides of the queue would still be noticed.
TEST_F(EncryptedEntityControllerTest, WhatWasSentDecryptsWithThePrivateKey) {
    const std::string payload = R"({"dataPackets":[{"id":14}],"timestamp":1700000000})";
    controller->save(payload);
    auto d = drain();
    ASSERT_TRUE(loop.runUntil([&] { return *d.answers == 1; }, 5s));
    ASSERT_EQ(server.requestCount(), 1u);
    const auto body = nlohmann::json::parse(server.requests().front().body);

    // The wrapped secret, unwrapped by OpenSSL with the private key.
    auto wrapped = tools::Base64::decode(body.at("secret").get<std::string>());
    ASSERT_TRUE(wrapped);
    EVP_PKEY* privateKey = TestRsaKeys::first().key();
    EVP_PKEY_CTX* rsaCtx = EVP_PKEY_CTX_new(privateKey, nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(rsaCtx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(rsaCtx, RSA_PKCS1_PADDING), 1);
    // The wrapped text is as long as the RSA modulus and the secret is shorter. The buffer starts
    // at the larger size and is cut to the length that the decryption reports.
    Bytes secret(wrapped->size());
    std::size_t secretLength = secret.size();
    ASSERT_EQ(EVP_PKEY_decrypt(rsaCtx, secret.data(), &secretLength, wrapped->data(), wrapped->size()), 1);
    EVP_PKEY_CTX_free(rsaCtx);
    secret.resize(secretLength);
    EXPECT_EQ(std::string(secret.begin(), secret.end()),
              platform::SecureStore::sharedInstance().string(SecurityManager::secretKeyName));

    // The event: IV, then AES-128-CBC under the first 16 bytes of the secret.
    auto event = tools::Base64::decode(body.at("event").get<std::string>());
    ASSERT_TRUE(event);
    // 16 bytes of IV plus at least one 16-byte block, because CBC padding adds a block even to
    // empty input.
    ASSERT_GE(event->size(), 32u);
    EVP_CIPHER_CTX* aesCtx = EVP_CIPHER_CTX_new();
    // The cipher reads 16 bytes of key from the secret and 16 bytes of IV from the start of the
    // event, which is why the ciphertext below begins at offset 16.
    ASSERT_EQ(EVP_DecryptInit_ex(aesCtx, EVP_aes_128_cbc(), nullptr, secret.data(), event->data()), 1);
    Bytes plain(event->size());
    int written = 0;
    int last = 0;
    ASSERT_EQ(EVP_DecryptUpdate(aesCtx, plain.data(), &written, event->data() + 16, static_cast<int>(event->size() - 16)), 1);
    // The last block is held back until here so that its padding can be checked and removed. Its
    // bytes go behind those already written, and the text length is the sum of both counts.
    ASSERT_EQ(EVP_DecryptFinal_ex(aesCtx, plain.data() + written, &last), 1);
    EVP_CIPHER_CTX_free(aesCtx);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + written + last), payload);

    // The same through the queue's own private-key side.
    SecurityManager reader;
    reader.loadPrivateKey(TestRsaKeys::first().privatePem());
    auto received = std::make_shared<EncryptedEntity>();
    received->setThisData(body.at("event").get<std::string>());
    received->setThisSecret(body.at("secret").get<std::string>());
    EXPECT_EQ(reader.decryptAES(received), payload);

    EXPECT_EQ(body.at("user_id"), "user-1");
    EXPECT_EQ(body.at("name"), "test");
    // The timestamp is sent in seconds, unlike the stored next attempt, which is in milliseconds.
    EXPECT_EQ(body.at("timestamp"), 1700000000.0);
}

// Failed records used to stay failed for good: the drain took "local" records only.
TEST_F(EncryptedEntityControllerTest, DrainSendsNewAndDueFailedRecordsInIdOrder) {
    for (int i = 0; i < 6; ++i) controller->save("chunk " + std::to_string(i));
    rewrite(1, "failed", 1, tools::NumberText::format(controllerNowMillis - 1000));   // due
    rewrite(2, "failed", 2, tools::NumberText::format(controllerNowMillis + 60000));  // not yet
    rewrite(4, "sent", 0, "0");
    rewrite(5, "rejected", 12, "0");
    // Records 0 and 3 are new and record 1 is failed and due, which makes 3. The second count
    // takes in failed records whether due or not, so it covers 1 and 2. Sent and rejected records
    // appear in neither.
    EXPECT_EQ(controller->getNumberOfEntitiesToSend(), 3);
    EXPECT_EQ(controller->getNumberOfFailedEntitiesToResend(), 2);

    auto d = drain();
    EXPECT_EQ(d.order, (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(d.countsAfter, (std::vector<int64_t>{2, 1, 0}));
    EXPECT_EQ(d.statusAfter, (std::vector<std::string>{"waiting", "waiting", "waiting"}));
    ASSERT_TRUE(loop.runUntil([&] { return *d.answers == 3; }, 5s));
    for (int32_t id : {0, 1, 3}) EXPECT_EQ(row(id).status, "sent") << id;
    EXPECT_EQ(row(2).status, "failed");
    EXPECT_EQ(server.requestCount(), 3u);

    // Once its time has come the waiting record goes out with the next drain.
    loop.advance(61.0);
    auto later = drain();
    EXPECT_EQ(later.order, std::vector<int32_t>{2});
}

// A record without its secret was picked first again and again, so the drain stopped there and
// every record behind it waited for good.
TEST_F(EncryptedEntityControllerTest, ARecordThatCannotGoDoesNotHoldBackTheOthers) {
    controller->save(std::string("a"));
    controller->save(std::string("b"));
    tools::RealmDatabaseManager store;
    auto legacy = *store.getEncryptedEntity(0);
    legacy.secret = "";  // left by an older version
    store.update(&legacy);
    // The count and the pick have to follow the same rule. If record 0 were counted, the drain
    // would see work left while no record could be handed out.
    EXPECT_EQ(controller->getNumberOfEntitiesToSend(), 1) << "only what can go is counted";
    auto d = drain();
    EXPECT_EQ(d.order, std::vector<int32_t>{1});
    EXPECT_EQ(d.countsAfter, std::vector<int64_t>{0});
    ASSERT_TRUE(loop.runUntil([&] { return *d.answers == 1; }, 5s));
    EXPECT_EQ(row(1).status, "sent");
    EXPECT_EQ(row(0).status, "local") << "kept as it is";
    EXPECT_EQ(server.requestCount(), 1u);
}

// Every count and every pick used to load each failed record, payload included, and ask the
// retry policy about it: a drain cost the number of failed records at every step.
TEST_F(EncryptedEntityControllerTest, ADrainDoesNotRecheckFailedRecordsThatAreNotDue) {
    for (int i = 0; i < 8; ++i) controller->save("chunk " + std::to_string(i));
    // Five failed records whose time is a minute away, followed by one whose time is not a number.
    // Only 6 and 7 remain for the first drain.
    for (int32_t id = 0; id < 5; ++id) rewrite(id, "failed", 3, tools::NumberText::format(controllerNowMillis + 60000));
    rewrite(5, "failed", 3, "soon");  // not a time: never due
    console.clear();
    auto d = drain();
    EXPECT_EQ(d.order, (std::vector<int32_t>{6, 7}));
    // The retry policy prints its name whenever it is asked, so the absence of that name shows
    // that no failed record was checked one by one.
    for (const auto& line : console.lines()) EXPECT_EQ(line.find("isTimeToAttempt"), std::string::npos) << line;
    ASSERT_TRUE(loop.runUntil([&] { return *d.answers == 2; }, 5s));

    loop.advance(61.0);
    auto later = drain();
    EXPECT_EQ(later.order, (std::vector<int32_t>{0, 1, 2, 3, 4})) << "due now, lowest id first";
    // Advancing the clock made records 0 to 4 due. Record 5 has no readable time, so it stays
    // failed at any clock.
    EXPECT_EQ(row(5).status, "failed");
}

TEST_F(EncryptedEntityControllerTest, UpdateQueuesTheRecordAgainWithNewData) {
    const int32_t id = controller->save(std::string("old"));
    rewrite(id, "failed", 3, "1700000060000.0");
    const std::string before = row(id).data;
    // New data starts a new life for the row: status, attempts and next attempt go back to those
    // of a fresh record under the same id, so the earlier failures no longer delay it.
    controller->update(id, std::string("new"));
    const auto after = row(id);
    EXPECT_EQ(after.status, "local");
    EXPECT_EQ(after.attempts, 0);
    EXPECT_EQ(after.nextAttempt, "0");
    EXPECT_EQ(after.parentId, 0);
    EXPECT_NE(after.data, before);

    controller->update(77, std::string("fresh"));
    EXPECT_EQ(row(77).status, "local") << "an unknown id is added";

    // User id and public key are set but no secret, so encryption fails inside update. The reason
    // names the id and the parent id and must not contain the payload.
    auto unset = std::make_shared<SecurityManager>();
    unset->setThisUserId("u");
    unset->setThisPublicKey(TestRsaKeys::first().publicPem());
    EncryptedEntityController noSecret(unset, transmitter);
    const std::string error = errorOf([&] { noSecret.update(12, std::string("payload text")); });
    EXPECT_EQ(error.rfind("EncryptedEntityController(reason: \"Failed to update encrypted entity id 12, parentId 0 with error ", 0), 0u)
        << error;
    EXPECT_EQ(error.find("payload text"), std::string::npos);
}

TEST_F(EncryptedEntityControllerTest, SetStatusTakesOnlyTheFiveTexts) {
    const int32_t id = controller->save(std::string("x"));
    auto e = controller->getEncryptedEntity(id);
    // The text is matched exactly, so a capital letter is enough to refuse it.
    EXPECT_EQ(errorOf([&] { controller->setStatus(e, std::string("Sent")); }),
              R"(EncryptedEntityController(reason: "status must be one of the available valid statuses."))");
    EXPECT_EQ(errorOf([&] { controller->setStatus(nullptr, std::string("sent")); }),
              R"(EncryptedEntityController(reason: "encryptedEntity cannot be nil."))");
    // Setting failed goes through the retry rule: 11 attempts become 12, and the twelfth failure
    // turns into rejected. The row is read back without a separate update, so setStatus stores the
    // change itself.
    e->setThisAttempts(11);
    controller->setStatus(e, std::string("failed"));
    EXPECT_EQ(row(id).status, "rejected");
    EXPECT_EQ(row(id).attempts, 12);
    controller->setStatus(e, std::string("sent"));
    EXPECT_EQ(row(id).status, "sent");
}

TEST_F(EncryptedEntityControllerTest, SendsTheNextFailedRecordOnRequest) {
    bool called = false;
    // The return value tells whether a failed record was found, not whether it was sent. With none
    // there is nothing to report, and the completion stays silent.
    EXPECT_FALSE(controller->transmitNextFailedEncryptedEntity([&](int, const std::string&) { called = true; }));
    EXPECT_FALSE(called);

    const int32_t id = controller->save(std::string("x"));
    rewrite(id, "failed", 1, "1700000060000.0");
    std::optional<int> code;
    // A record exists, so the answer is true, but its time is 60 seconds away. The completion then
    // runs inside the call with code 0 and no request is made.
    EXPECT_TRUE(controller->transmitNextFailedEncryptedEntity([&](int c, const std::string&) { code = c; }));
    EXPECT_EQ(code, 0) << "not due yet: completed at once";

    loop.advance(61.0);
    // Cleared so that the wait below ends on the server's answer and not on the 0 from the call
    // before.
    code.reset();
    EXPECT_TRUE(EncryptedEntityController::transmitNextFailedEncryptedEntity(transmitter, [&](int c, const std::string&) { code = c; }));
    ASSERT_TRUE(loop.runUntil([&] { return code.has_value(); }, 5s));
    EXPECT_EQ(code, 201);
    EXPECT_EQ(row(id).status, "sent");
}

TEST_F(EncryptedEntityControllerTest, TransmitErrorsNeverReachTheCompletion) {
    bool called = false;
    // A null record is raised to the caller and is not passed to the completion, so a caller has
    // to handle both ways. The transmitter and the controller each print the error before it
    // leaves.
    const std::string error = errorOf([&] { controller->transmit(nullptr, [&](int, const std::string&) { called = true; }); });
    EXPECT_EQ(error.rfind("EncryptedEntityController(reason: \"Failed to transmit with error EntityTransmitter", 0), 0u) << error;
    EXPECT_TRUE(console.contains("---->ERROR EntityTransmitter transmit(EncryptedEntity?, (Bool, Error?) -> Void): encryptedEntity cannot be nil."));
    EXPECT_TRUE(console.contains("---->ERROR DataController transmit(EncryptedEntity): "));
    EXPECT_FALSE(called);
    EXPECT_EQ(errorOf([&] { EncryptedEntityController::transmit(nullptr, nullptr, [](int, const std::string&) {}); }),
              R"(EncryptedEntityController(reason: "entity cannot be nil."))");
}

TEST_F(EncryptedEntityControllerTest, ClearEmptiesTheQueue) {
    controller->save(std::string("a"));
    const int32_t failed = controller->save(std::string("b"));
    rewrite(failed, "failed", 1, "0");
    controller->clearAllEncryptedEntities();
    // Both counts are checked because a new and a failed record were stored, and clearing has to
    // remove both kinds.
    EXPECT_EQ(controller->getNumberOfEntitiesToSend(), 0);
    EXPECT_EQ(controller->getNumberOfFailedEntitiesToResend(), 0);
    EXPECT_EQ(controller->getNextEntityToTransmit(), nullptr);
}

TEST_F(EncryptedEntityControllerTest, TheResendLoopSendsDueFailedRecords) {
    const int32_t id = controller->save(std::string("x"));
    // Due one second ago, so the resend loop can take it the first time its timer fires.
    rewrite(id, "failed", 1, tools::NumberText::format(controllerNowMillis - 1000));
    auto& resend = tools::TransmitFailed::sharedInstance();
    resend.startForEncryptedEntity(server.url("/devicelog"), std::string("token-1"));
    ASSERT_TRUE(resend.isTimerStarted());
    // The timer runs on the test clock, which has to be advanced to make it fire. The request
    // itself goes over a real local connection and is waited for below.
    loop.advance(5.0);
    ASSERT_TRUE(loop.runUntil([&] { return row(id).status == "sent"; }, 5s));
    // The token given when the loop was started has to arrive as a request header.
    EXPECT_EQ(server.requests().front().header("App-Token"), "token-1");
}

}  // namespace
