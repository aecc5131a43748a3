#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/entities/RSA.h"
#include "tools/entities/SecurityManager.h"
#include "tools/extensions/Base64.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/tests/TestRsaKeys.h"
#include "tools/vocabulary/ToolsExceptions.h"

using tools::SecurityManager;
using tools::TestRsaKeys;
using tools::ToolsExceptions;

namespace {

using Bytes = std::vector<uint8_t>;

class SecurityManagerTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    platform::SecureStore& secureStore = platform::SecureStore::sharedInstance();

    std::shared_ptr<SecurityManager> manager(const TestRsaKeys& keys = TestRsaKeys::first()) {
        auto m = std::make_shared<SecurityManager>();
        m->setThisUserId("user-1");
        m->setThisPublicKey(keys.publicPem());
        return m;
    }
    std::string storedSecret() { return secureStore.string(SecurityManager::secretKeyName).value_or(""); }
    // The wrapped secret unwrapped with the private key.
    std::string unwrap(const std::string& wrapped, const TestRsaKeys& keys = TestRsaKeys::first()) {
        auto blocks = tools::Base64::decode(wrapped);
        if (!blocks) return "";
        auto plain = keys.decrypt(*blocks);
        return plain ? std::string(plain->begin(), plain->end()) : "";
    }
    // The payload of an encrypted record's data under the stored secret.
    std::string payloadOf(const std::string& data) {
        auto bytes = tools::Base64::decode(data);
        if (!bytes || bytes->size() < 16) return "<undecodable>";
        const std::string secret = storedSecret();
        auto plain = tools::aes128CbcDecrypt(Bytes(secret.begin(), secret.begin() + 16), Bytes(bytes->begin(), bytes->begin() + 16),
                                             Bytes(bytes->begin() + 16, bytes->end()));
        return plain ? std::string(plain->begin(), plain->end()) : "<undecryptable>";
    }
    void expectSecretNeverLogged() {
        const std::string secret = storedSecret();
        ASSERT_FALSE(secret.empty());
        EXPECT_FALSE(console.contains(secret.substr(0, 16)));
    }
};

}  // namespace

TEST_F(SecurityManagerTest, MakesANewSecretOnceAndKeepsItInTheSecureStore) {
    auto first = manager();
    first->setSecretKey();
    const std::string secret = storedSecret();
    EXPECT_EQ(secret.size(), SecurityManager::secretKeySize);
    EXPECT_EQ(secret.find_first_not_of(tools::RSA::randomAlphabet), std::string::npos);
    EXPECT_FALSE(defaults.hasKey(SecurityManager::secretKeyName));

    auto record = first->encryptAES(std::string("payload"));
    EXPECT_EQ(unwrap(record->thisSecret()), secret);
    EXPECT_EQ(payloadOf(record->thisData()), "payload");

    auto later = manager();
    later->setSecretKey();
    EXPECT_EQ(storedSecret(), secret) << "a stored secret is never replaced";
    expectSecretNeverLogged();
}

TEST_F(SecurityManagerTest, MovesALegacyPlainSecretIntoTheSecureStoreOnce) {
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
    EXPECT_EQ(after->thisSecret(), before->thisSecret());
    EXPECT_EQ(payloadOf(after->thisData()), "b");

    // A plain copy left beside the stored secret (a move cut short) is dropped, not used.
    defaults.setString(SecurityManager::secretKeyName, std::string(128, 'z'));
    manager()->setSecretKey();
    EXPECT_EQ(storedSecret(), legacy);
    EXPECT_FALSE(defaults.hasKey(SecurityManager::secretKeyName));
}

TEST_F(SecurityManagerTest, ANewSecretDropsAWrappedSecretCachedForAnother) {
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
    EXPECT_TRUE(console.contains("Storing the secret..."));
    EXPECT_EQ(defaults.stringForKey(SecurityManager::encryptedSecretKey), first->thisSecret());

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
    m->setThisPublicKey(oneLine);
    EXPECT_EQ(m->encryptAES(std::string("three"))->thisSecret(), first->thisSecret());
    EXPECT_FALSE(console.contains("Storing the secret..."));

    // The back end's new key: records must be readable with it, not with the old one.
    m->setThisPublicKey(TestRsaKeys::second().publicPem());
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
    const Case cases[] = {{0, 32, 44}, {15, 32, 44}, {16, 48, 64}, {100, 128, 172}};
    for (const auto& c : cases) {
        const std::string payload(c.length, 'p');
        auto record = m->encryptAES(payload);
        EXPECT_EQ(record->thisData().size(), c.characters) << c.length;
        EXPECT_EQ(tools::Base64::decode(record->thisData())->size(), c.bytes) << c.length;
        EXPECT_EQ(payloadOf(record->thisData()), payload) << c.length;
        EXPECT_EQ(record->thisStatus(), tools::TransmissionStatus::local);
        EXPECT_EQ(record->thisUserId(), "user-1");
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
    auto reasonOf = [&](const std::optional<std::string>& message) -> std::string {
        try {
            m->encryptAES(message);
        } catch (const ToolsExceptions& e) {
            return e.description();
        }
        return "no error";
    };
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
        EXPECT_EQ(reason.rfind("RsaEncryption(reason: \"Failed to encrypt the entity's data with error RsaEncryption", 0), 0u)
            << c.what << ": " << reason;
        EXPECT_NE(reason.find("The public key is not an RSA public key"), std::string::npos) << c.what << ": " << reason;
        EXPECT_FALSE(defaults.hasKey(SecurityManager::encryptedSecretKey)) << c.what;
    }
    tools::RealmDatabaseManager store;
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
    loaded.loadPublicKey(std::string("k"), std::string("u"));
    EXPECT_TRUE(loaded.isReady());
}

TEST_F(SecurityManagerTest, Base64TextHelpers) {
    SecurityManager m;
    EXPECT_EQ(SecurityManager::decodeBase64("%%%"), "");
    EXPECT_EQ(SecurityManager::decodeBase64(m.encodeToBase64(std::string("héllo"))), "héllo");
    const Bytes long_(100, 'x');
    const std::string lines = SecurityManager::convertNsDataToBase64EncodedNsString(long_);
    EXPECT_EQ(lines.substr(64, 2), "\r\n");
    EXPECT_EQ(SecurityManager::convertDecryptedMessageDataToDecodedBase64NsString(long_), std::string(100, 'x'));
}
