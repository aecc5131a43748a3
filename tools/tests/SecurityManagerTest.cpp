/*
 * Covers the path of an encrypted record. A secret is created or moved into the secure store, its
 * first 16 characters serve as the AES key for the payload, and the secret itself, wrapped with
 * the RSA public key, travels in the record beside the payload. The wrapped form is cached in the
 * user defaults with the fingerprint of the key that made it, and reading goes the other way with
 * the private key. Managers share both stores, so a second instance in a test behaves like a later
 * start. setSecretKey has to run before a text is encrypted, or encryptAES throws.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/entities/RSA.h"
#include "tools/entities/SecurityManager.h"
#include "tools/extensions/Base64.h"
#include "tools/tests/RaisedFailure.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/tests/TestRsaKeys.h"
#include "tools/vocabulary/ToolsExceptions.h"

using tools::SecurityManager;
using tools::TestRsaKeys;
using tools::ToolsExceptions;

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test its environment, a capture of the console and direct access to both stores, so a
// test can plant a state before a manager runs and inspect it afterwards. The environment is
// declared first because members are built in order and the others rely on it.
class SecurityManagerTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    platform::SecureStore& secureStore = platform::SecureStore::sharedInstance();

    // Returns a manager with user id and public key but without a secret: the tests call
    // setSecretKey themselves, since what it finds in the stores at that moment is often what they
    // check.
    std::shared_ptr<SecurityManager> manager(const TestRsaKeys& keys = TestRsaKeys::first()) {
        auto m = std::make_shared<SecurityManager>();
        m->setThisUserId("user-1");
        m->setThisPublicKey(keys.publicPem());
        return m;
    }
    std::string storedSecret() { return secureStore.string(SecurityManager::secretKeyName).value_or(""); }
    // The wrapped secret unwrapped with the private key.
    std::string unwrap(const std::string& wrapped, const TestRsaKeys& keys = TestRsaKeys::first()) {
        // Both failures, text that is not base64 and blocks the key cannot open, end as an empty
        // text. Comparing with a stored secret therefore fails visibly without a crash.
        auto blocks = tools::Base64::decode(wrapped);
        if (!blocks) return "";
        auto plain = keys.decrypt(*blocks);
        return plain ? std::string(plain->begin(), plain->end()) : "";
    }
    // The payload of an encrypted record's data under the stored secret.
    std::string payloadOf(const std::string& data) {
        auto bytes = tools::Base64::decode(data);
        // The first 16 bytes are the IV and the rest is ciphertext, so anything shorter cannot be
        // split. The markers in angle brackets keep a failure apart from a payload that is truly
        // empty.
        if (!bytes || bytes->size() < 16) return "<undecodable>";
        const std::string secret = storedSecret();
        // Rebuilds the key from the stored secret without the manager's own decryption, so a
        // mistake made alike in both of its directions would not go unnoticed. The stored secret
        // must have at least 16 characters here.
        auto plain = tools::aes128CbcDecrypt(Bytes(secret.begin(), secret.begin() + 16), Bytes(bytes->begin(), bytes->begin() + 16),
                                             Bytes(bytes->begin() + 16, bytes->end()));
        return plain ? std::string(plain->begin(), plain->end()) : "<undecryptable>";
    }
    void expectSecretNeverLogged() {
        const std::string secret = storedSecret();
        // An empty secret has to stop the check, because its empty prefix would count as contained
        // in whatever was logged. The search uses the first 16 characters, the part that serves as
        // the AES key, and sees what was logged since the last clear.
        ASSERT_FALSE(secret.empty());
        EXPECT_FALSE(console.contains(secret.substr(0, 16)));
    }
};

TEST_F(SecurityManagerTest, MakesANewSecretOnceAndKeepsItInTheSecureStore) {
    auto first = manager();
    first->setSecretKey();
    const std::string secret = storedSecret();
    EXPECT_EQ(secret.size(), SecurityManager::secretKeySize);
    EXPECT_EQ(secret.find_first_not_of(tools::RSA::randomAlphabet), std::string::npos);
    // The secret belongs in the secure store; the plain user defaults may hold its wrapped form
    // but not the secret itself.
    EXPECT_FALSE(defaults.hasKey(SecurityManager::secretKeyName));

    auto record = first->encryptAES(std::string("payload"));
    EXPECT_EQ(unwrap(record->thisSecret()), secret);
    EXPECT_EQ(payloadOf(record->thisData()), "payload");

    // A new instance has no secret in memory, so it has to pick up the stored one. Replacing it
    // would break the tie to the wrapped secret already cached.
    auto later = manager();
    later->setSecretKey();
    EXPECT_EQ(storedSecret(), secret) << "a stored secret is never replaced";
    expectSecretNeverLogged();
}

TEST_F(SecurityManagerTest, MovesALegacyPlainSecretIntoTheSecureStoreOnce) {
    // A planted value of one repeated character cannot be mistaken for a newly made secret, so
    // finding it in the secure store proves the move.
    const std::string legacy(128, 'k');
    defaults.setString(SecurityManager::secretKeyName, legacy);
    auto m = manager();
    m->setSecretKey();
    EXPECT_EQ(storedSecret(), legacy);
    EXPECT_FALSE(defaults.hasKey(SecurityManager::secretKeyName));
    EXPECT_FALSE(platform::UserDefaults::standard().stringForKey(SecurityManager::secretKeyName));

    auto before = m->encryptAES(std::string("a"));
    EXPECT_EQ(unwrap(before->thisSecret()), legacy);
    auto again = manager();
    again->setSecretKey();
    auto after = again->encryptAES(std::string("b"));
    // RSA encryption padding is random, so wrapping the same secret twice gives different texts.
    // Equal texts show that the second manager used the cached one.
    EXPECT_EQ(after->thisSecret(), before->thisSecret());
    EXPECT_EQ(payloadOf(after->thisData()), "b");

    // A plain copy left beside the stored secret (a move cut short) is dropped, not used.
    defaults.setString(SecurityManager::secretKeyName, std::string(128, 'z'));
    manager()->setSecretKey();
    EXPECT_EQ(storedSecret(), legacy);
    EXPECT_FALSE(defaults.hasKey(SecurityManager::secretKeyName));
}

TEST_F(SecurityManagerTest, ANewSecretDropsAWrappedSecretCachedForAnother) {
    // The fingerprint matches the current public key, so by that test alone the stale text would
    // look usable. Making a new secret therefore has to drop it, or records would carry a secret
    // that does not open their payload.
    defaults.setString(SecurityManager::encryptedSecretKey, "stale");
    defaults.setString(SecurityManager::encryptedSecretKeyFingerprint, *tools::RSA::fingerprint(TestRsaKeys::first().publicPem()));
    auto m = manager();
    m->setSecretKey();
    EXPECT_FALSE(defaults.hasKey(SecurityManager::encryptedSecretKey));
    auto record = m->encryptAES(std::string("x"));
    EXPECT_EQ(unwrap(record->thisSecret()), storedSecret());
}

TEST_F(SecurityManagerTest, WrapsTheSecretOnceAndAgainWhenTheKeyChanges) {
    auto m = manager();
    m->setSecretKey();
    auto first = m->encryptAES(std::string("one"));
    // The console messages tell which way was taken: this one stands for a new wrap, the one about
    // getting the stored secret for a use of the cache.
    EXPECT_TRUE(console.contains("Storing the secret..."));
    EXPECT_EQ(defaults.stringForKey(SecurityManager::encryptedSecretKey), first->thisSecret());

    // Clearing removes the first wrap's message, so what is found next belongs to the second
    // instance.
    console.clear();
    auto otherInstance = manager();
    otherInstance->setSecretKey();
    auto second = otherInstance->encryptAES(std::string("two"));
    EXPECT_TRUE(console.contains("Getting the stored secret"));
    EXPECT_FALSE(console.contains("Storing the secret..."));
    EXPECT_EQ(second->thisSecret(), first->thisSecret());

    // The same key written another way is the same key: no new wrap.
    console.clear();
    std::string oneLine;
    for (char c : TestRsaKeys::first().publicPem())
        if (c != '\n') oneLine += c;
    // The cache is tied to the fingerprint of the key and not to the text, so a key without line
    // breaks must still match.
    m->setThisPublicKey(oneLine);
    EXPECT_EQ(m->encryptAES(std::string("three"))->thisSecret(), first->thisSecret());
    EXPECT_FALSE(console.contains("Storing the secret..."));

    // The back end's new key: records must be readable with it, not with the old one.
    m->setThisPublicKey(TestRsaKeys::second().publicPem());
    // The secret stays and just its wrapping is renewed: the text differs, opens with the second
    // key and gives the same stored secret. The cache must follow, or the next record would again
    // carry the wrapping for the old key.
    auto renewed = m->encryptAES(std::string("four"));
    EXPECT_NE(renewed->thisSecret(), first->thisSecret());
    EXPECT_EQ(unwrap(renewed->thisSecret(), TestRsaKeys::second()), storedSecret());
    EXPECT_EQ(defaults.stringForKey(SecurityManager::encryptedSecretKey), renewed->thisSecret());

    // A cache left without the key it was made with is wrapped again too.
    defaults.removeObject(SecurityManager::encryptedSecretKeyFingerprint);
    auto rewrapped = m->encryptAES(std::string("five"));
    EXPECT_EQ(unwrap(rewrapped->thisSecret(), TestRsaKeys::second()), storedSecret());
    EXPECT_TRUE(defaults.hasKey(SecurityManager::encryptedSecretKeyFingerprint));
    expectSecretNeverLogged();
}

TEST_F(SecurityManagerTest, EncryptedPayloadHasTheIvThenWholeBlocks) {
    auto m = manager();
    m->setSecretKey();
    struct Case {
        std::size_t length;
        std::size_t bytes;
        std::size_t characters;
    };
    // Bytes are 16 for the IV plus the padded payload. Padding is always added, so 15 characters
    // fill one block but 16 need two: 16 + 32 = 48. For 100 it is 16 + 112 = 128. Base64 then
    // makes 4 characters of each started group of 3 bytes, so 32 bytes give 44 and 128 give 172.
    const Case cases[] = {{0, 32, 44}, {15, 32, 44}, {16, 48, 64}, {100, 128, 172}};
    for (const auto& c : cases) {
        const std::string payload(c.length, 'p');
        auto record = m->encryptAES(payload);
        EXPECT_EQ(record->thisData().size(), c.characters) << c.length;
        EXPECT_EQ(tools::Base64::decode(record->thisData())->size(), c.bytes) << c.length;
        EXPECT_EQ(payloadOf(record->thisData()), payload) << c.length;
        EXPECT_EQ(record->thisStatus(), tools::TransmissionStatus::local);
        EXPECT_EQ(record->thisUserId(), "user-1");
        // An exact match needs a clock that stands still at this time while the test runs.
        EXPECT_EQ(record->thisTimeStamp(), "1700000000.0");
    }
}

TEST_F(SecurityManagerTest, EachPayloadGetsAFreshIvAndTheSameWrappedSecret) {
    auto m = manager();
    m->setSecretKey();
    auto a = m->encryptAES(std::string("same text"));
    auto b = m->encryptAES(std::string("same text"));
    EXPECT_NE(a->thisData(), b->thisData());
    auto ivA = tools::Base64::decode(a->thisData());
    auto ivB = tools::Base64::decode(b->thisData());
    ASSERT_TRUE(ivA && ivB);
    // Different data alone could have other causes, so the IVs are compared by themselves. With
    // the same key and IV, CBC would turn equal payloads into equal ciphertext.
    EXPECT_NE(Bytes(ivA->begin(), ivA->begin() + 16), Bytes(ivB->begin(), ivB->begin() + 16));
    EXPECT_EQ(payloadOf(a->thisData()), "same text");
    EXPECT_EQ(payloadOf(b->thisData()), "same text");
    EXPECT_EQ(a->thisSecret(), b->thisSecret());
}

TEST_F(SecurityManagerTest, OnlyTheFirstSixteenKeyBytesCount) {
    SecurityManager m;
    const Bytes data{'d', 'a', 't', 'a'};
    Bytes key(32, 'A');
    Bytes otherTail = key;
    // Index 20 lies behind the 16 bytes that AES-128 uses, so both keys must encrypt alike. Each
    // result is opened with the first 16 bytes of the unchanged key.
    otherTail[20] = 'Z';
    for (const auto& k : {key, otherTail}) {
        auto encrypted = m.encryptAES(data, k);
        ASSERT_TRUE(encrypted);
        auto plain = tools::aes128CbcDecrypt(Bytes(key.begin(), key.begin() + 16), Bytes(encrypted->begin(), encrypted->begin() + 16),
                                             Bytes(encrypted->begin() + 16, encrypted->end()));
        EXPECT_EQ(plain, data);
    }
    EXPECT_FALSE(m.encryptAES(data, Bytes(15, 'A'))) << "a key shorter than 16 bytes is refused";
}

TEST_F(SecurityManagerTest, RefusesToEncryptWithoutMessageSecretOrUsableKey) {
    auto m = manager();
    // Turns the outcome into text, with "no error" for a call that passes, so a missing exception
    // appears as a plain mismatch in the comparison.
    auto reasonOf = [&](const std::optional<std::string>& message) -> std::string {
        try {
            m->encryptAES(message);
        } catch (const ToolsExceptions& e) {
            return e.description();
        }
        return "no error";
    };
    // The secret is missing at this point as well, so the answer also fixes the order: the message
    // is checked before the secret.
    EXPECT_EQ(reasonOf(std::nullopt), R"(AesEncryption(reason: "The message to encrypt cannot be nil."))");
    EXPECT_EQ(reasonOf(std::string("x")), R"(AesEncryption(reason: "You must set the secretKey before attempting AES encryption."))");

    m->setSecretKey();
    struct Case {
        const char* what;
        std::string key;
    };
    const Case cases[] = {
        {"key of another algorithm", TestRsaKeys::ecPublicPem()},
        {"text that is no key", "not a key"},
    };
    for (const auto& c : cases) {
        m->setThisPublicKey(c.key);
        const std::string reason = reasonOf(std::string("x"));
        // rfind with start position 0 can match just at the beginning, which makes this a test for
        // a prefix. The outer reason quotes the inner RSA error, whose own reason is looked for
        // next.
        EXPECT_EQ(reason.rfind("RsaEncryption(reason: \"Failed to encrypt the entity's data with error RsaEncryption", 0), 0u)
            << c.what << ": " << reason;
        EXPECT_NE(reason.find("The public key is not an RSA public key"), std::string::npos) << c.what << ": " << reason;
        // A failed wrap must leave no cache entry behind, since a later call could take it for a
        // usable one.
        EXPECT_FALSE(defaults.hasKey(SecurityManager::encryptedSecretKey)) << c.what;
    }
    tools::RealmDatabaseManager store;
    // The refused calls must not have queued a record for sending either.
    EXPECT_EQ(store.getNumberOfEntitiesToSend(), 0);
}

TEST_F(SecurityManagerTest, IsReadyWithUserIdAndPublicKeyAlone) {
    SecurityManager m;
    EXPECT_FALSE(m.isReady());
    m.setThisPublicKey(TestRsaKeys::first().publicPem());
    EXPECT_FALSE(m.isReady());
    m.setThisUserId("u");
    EXPECT_TRUE(m.isReady()) << "the secret is not part of readiness";

    SecurityManager loaded;
    try {
        loaded.loadPublicKey(std::nullopt, std::string("u"));
        // Reached when the call does not throw; without it, a missing exception would let the test
        // pass.
        FAIL();
    } catch (const ToolsExceptions& e) {
        EXPECT_EQ(e.errorCase(), ToolsExceptions::RsaPublicKey);
        EXPECT_EQ(e.reason(), "key cannot be nil.");
    }
    try {
        loaded.loadPublicKey(std::string("k"), std::nullopt);
        FAIL();
    } catch (const ToolsExceptions& e) {
        EXPECT_EQ(e.errorCase(), ToolsExceptions::UserId);
    }
    // The text k is no key at all, yet the manager becomes ready: readiness asks whether the
    // values are present, not whether the key can be read. A bad key shows up when encrypting.
    loaded.loadPublicKey(std::string("k"), std::string("u"));
    EXPECT_TRUE(loaded.isReady());
}

TEST_F(SecurityManagerTest, Base64TextHelpers) {
    SecurityManager m;
    EXPECT_EQ(SecurityManager::decodeBase64("%%%"), "");
    EXPECT_EQ(SecurityManager::decodeBase64(m.encodeToBase64(std::string("héllo"))), "héllo");
    const Bytes long_(100, 'x');
    const std::string lines = SecurityManager::convertNsDataToBase64EncodedNsString(long_);
    // Base64 output is broken into lines of 64 characters, each break being CR LF. The 100 bytes
    // give 136 characters, enough to need a break at index 64.
    EXPECT_EQ(lines.substr(64, 2), "\r\n");
    EXPECT_EQ(SecurityManager::convertDecryptedMessageDataToDecodedBase64NsString(long_), std::string(100, 'x'));
}

TEST_F(SecurityManagerTest, ThePrivateKeyReadsBackWhatWasEncrypted) {
    auto writer = manager();
    writer->setSecretKey();
    auto reader = std::make_shared<SecurityManager>();  // the back end's side: the private key alone
    reader->loadPrivateKey(TestRsaKeys::first().privatePem());
    EXPECT_EQ(reader->thisPrivateKey(), TestRsaKeys::first().privatePem());
    struct Case {
        const char* what;
        std::string payload;
        std::string expected;
    };
    // The payloads cover the edges of the way back: padding alone, a full block followed by a
    // block of padding, and characters of several bytes. The last one needs its length of 4 given,
    // because a plain literal would end at the first NUL.
    const Case cases[] = {
        {"empty payload", "", ""},
        {"one block exactly", "0123456789abcdef", "0123456789abcdef"},
        {"log chunk", R"({"dataPackets":[{"id":14,"raw":"0A0B"}],"timestamp":1700000000})",
         R"({"dataPackets":[{"id":14,"raw":"0A0B"}],"timestamp":1700000000})"},
        {"text beyond ASCII", "Zürich – 12 km ✓", "Zürich – 12 km ✓"},
        {"NUL characters are dropped", std::string("a\0b\0", 4), "ab"},
    };
    for (const auto& c : cases) {
        auto record = writer->encryptAES(c.payload);
        // Unwrapping the secret is checked on its own first, so a failure tells whether the RSA or
        // the AES half went wrong.
        EXPECT_EQ(reader->decryptRSA(record->thisSecret()), storedSecret()) << c.what;
        EXPECT_EQ(reader->decryptAES(record), c.expected) << c.what;
    }
    expectSecretNeverLogged();
}

// The back end reads the upload body's two texts with its private key alone: no record and no
// secure-store item of its own.
TEST_F(SecurityManagerTest, AnUploadedRecordReadsBackFromItsTextsWithoutAnyStore) {
    using tools::testing::errorOf;
    auto writer = manager();
    writer->setSecretKey();
    SecurityManager reader;
    auto record = writer->encryptAES(std::string("{\"metadata\":{\"UID\":\"54:4A\"}}"));
    // A missing private key is a mistake of the caller and throws, while unreadable texts further
    // down give an absent result.
    EXPECT_EQ(errorOf([&] { reader.decryptAES(record->thisData(), record->thisSecret()); }),
              R"(AesDecryption(reason: "The private key cannot be nil."))");

    reader.loadPrivateKey(TestRsaKeys::first().privatePkcs1Pem());
    const std::string longPayload(5000, 'p');
    auto longRecord = writer->encryptAES(longPayload);
    // Swaps the middle character for another one of the base64 alphabet, so the text still decodes
    // and the refusal has to come from opening the RSA block. Choosing B when the character is
    // already A guarantees a change. The text must not be empty.
    const auto garbled = [](std::string text) {
        text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
        return text;
    };
    struct Case {
        const char* what;
        std::string data;
        std::string secret;
        std::optional<std::string> expected;
    };
    // Each failing case spoils one of the two texts and keeps the other intact. AAAA is valid
    // base64 but decodes to three bytes, fewer than the 16 of an IV.
    const Case cases[] = {
        {"a record as uploaded", record->thisData(), record->thisSecret(), "{\"metadata\":{\"UID\":\"54:4A\"}}"},
        {"a payload of many blocks", longRecord->thisData(), longRecord->thisSecret(), longPayload},
        {"a secret that is not base64", record->thisData(), "%%%", std::nullopt},
        {"a secret changed on the way", record->thisData(), garbled(record->thisSecret()), std::nullopt},
        {"data without a whole IV", "AAAA", record->thisSecret(), std::nullopt},
        {"data that is not base64", "not base64", record->thisSecret(), std::nullopt},
        {"no data at all", "", record->thisSecret(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(reader.decryptAES(c.data, c.secret), c.expected) << c.what;

    // Loading replaces the former key, so the same record that opened above no longer does.
    reader.loadPrivateKey(TestRsaKeys::second().privatePem());
    EXPECT_FALSE(reader.decryptAES(record->thisData(), record->thisSecret())) << "a secret wrapped for another key";
    reader.loadPrivateKey(std::string("no key"));
    EXPECT_FALSE(reader.decryptAES(record->thisData(), record->thisSecret())) << "a private key text that is none";
    // The RSA helper's decryptString puts the private key into the secure store; this way of
    // reading must not.
    EXPECT_FALSE(secureStore.contains(tools::RSA::privateKeyTag)) << "the secure store is never touched";
    expectSecretNeverLogged();
}

TEST_F(SecurityManagerTest, AesDecryptionUndoesAesEncryption) {
    SecurityManager m;
    // 23 characters, of which the first 16 are the key; the rest is there to be ignored.
    const Bytes key = SecurityManager::convertStringToData("0123456789abcdefIGNORED");
    // The lengths lie around the block size of 16, where padding changes from filling a block to
    // adding a whole one.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 1024u}) {
        Bytes plain(length);
        for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(i * 13);
        auto encrypted = m.encryptAES(plain, key);
        ASSERT_TRUE(encrypted) << length;
        EXPECT_EQ(m.decryptAES(*encrypted, key), plain) << length;
        EXPECT_EQ(m.decryptAES(*encrypted, Bytes(key.begin(), key.begin() + 16)), plain) << "only 16 key bytes count";
    }
    // One manager, keys and directions mixed: each payload opens with its own key only.
    const Bytes other = SecurityManager::convertStringToData("fedcba9876543210");
    std::set<Bytes> ivs;
    for (int i = 0; i < 130; ++i) {
        // The other key is used for i = 0, 3, 6 and so on, the main key in between. One manager
        // thus keeps switching keys, and a key or IV left over from the call before would spoil
        // the result.
        const Bytes& k = i % 3 == 0 ? other : key;
        auto encrypted = m.encryptAES(Bytes(20, static_cast<uint8_t>(i)), k);
        ASSERT_TRUE(encrypted);
        ivs.insert(Bytes(encrypted->begin(), encrypted->begin() + 16));
        EXPECT_EQ(m.decryptAES(*encrypted, k), Bytes(20, static_cast<uint8_t>(i))) << i;
        // With the wrong key the result may be absent or consist of other bytes; both count as
        // different from the payload.
        EXPECT_NE(m.decryptAES(*encrypted, i % 3 == 0 ? key : other), Bytes(20, static_cast<uint8_t>(i))) << i;
    }
    // A set keeps equal values once, so a single repeated IV would make the count fall below 130.
    EXPECT_EQ(ivs.size(), 130u) << "a fresh IV for every payload";
    EXPECT_FALSE(m.decryptAES(Bytes(15, 0), key)) << "no whole IV";
    // 40 bytes leave 24 after the IV, one and a half blocks.
    EXPECT_FALSE(m.decryptAES(Bytes(40, 0), key)) << "not whole blocks after the IV";
    EXPECT_FALSE(m.decryptAES(*m.encryptAES(Bytes(3, 1), key), Bytes(8, 1))) << "a short key";
    EXPECT_EQ(SecurityManager::convertNsDataToData(SecurityManager::convertDataToNsData(key)), key);
}

TEST_F(SecurityManagerTest, RefusesToDecryptWithoutRecordOrKeyAndAnswersNothingForUnreadableRecords) {
    using tools::testing::errorOf;
    auto writer = manager();
    writer->setSecretKey();
    auto record = writer->encryptAES(std::string("payload"));
    SecurityManager reader;
    EXPECT_EQ(errorOf([&] { reader.decryptAES(nullptr); }), R"(AesDecryption(reason: "The entity cannot be nil."))");
    EXPECT_EQ(errorOf([&] { reader.decryptAES(record); }), R"(AesDecryption(reason: "The private key cannot be nil."))");
    // No private key is loaded yet, so this answer also shows that the message is checked before
    // the key.
    EXPECT_EQ(errorOf([&] { reader.decryptRSA(std::nullopt); }), R"(RsaMessage(reason: "message cannot be nil."))");
    EXPECT_EQ(errorOf([&] { reader.decryptRSA(std::string("x")); }),
              R"(RsaPrivateKey(reason: "A private key must be loaded before attempting decryption, see loadPrivateKey(String)."))");
    EXPECT_EQ(errorOf([&] { reader.loadPrivateKey(std::nullopt); }), R"(RsaPublicKey(reason: "key cannot be nil."))");

    reader.loadPrivateKey(TestRsaKeys::second().privatePem());
    EXPECT_FALSE(reader.decryptAES(record)) << "a secret wrapped for another key";
    reader.loadPrivateKey(TestRsaKeys::first().privatePem());
    // Built by hand with the true wrapped secret, so unwrapping works and the data alone decides
    // the outcome.
    auto broken = std::make_shared<tools::EncryptedEntity>();
    broken->setThisSecret(record->thisSecret());
    broken->setThisData("AAAA");  // three bytes: no IV
    EXPECT_FALSE(reader.decryptAES(broken));
    broken->setThisData("not base64");
    EXPECT_FALSE(reader.decryptAES(broken));
    broken->setThisData(record->thisData());
    // With the original data back in place the same entity opens, which shows that nothing else in
    // it caused the empty answers.
    EXPECT_EQ(reader.decryptAES(broken), "payload");
    expectSecretNeverLogged();
}

}  // namespace
