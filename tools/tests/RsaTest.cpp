/*
 * Exercises the RSA helper from key text to encrypted blocks and back: keys are imported from
 * several text forms, their headers stripped, and data wrapped with one half of a pair is opened
 * with the other. The pairs come from TestRsaKeys, whose own decrypt opens the output in the
 * encryption tests. Refused input comes back as an absent optional or a null pointer, so those
 * tests assert emptiness. Imported keys land in the shared secure store under one tag for public
 * and one for private keys, which is why a later import replaces an earlier one.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/entities/RSA.h"
#include "tools/extensions/Base64.h"
#include "tools/tests/TestRsaKeys.h"

using tools::TestRsaKeys;

namespace {

// The base64 body of a PEM text, without markers and line breaks.
std::string bodyOf(const std::string& pem) {
    std::string body;
    std::size_t lineStart = 0;
    while (lineStart < pem.size()) {
        auto end = pem.find('\n', lineStart);
        // The last line may have no line break. Then end becomes the size of the text, and
        // lineStart = size + 1 ends the loop after that line is taken.
        if (end == std::string::npos) end = pem.size();
        std::string line = pem.substr(lineStart, end - lineStart);
        if (line.rfind("-----", 0) != 0) body += line;
        lineStart = end + 1;
    }
    return body;
}

// Continues the search behind the inserted text, not at it. With "\n" replaced by "\r\n" at
// position 5, the new line feed sits at 6 and the search resumes at 7; resuming any earlier would
// find the same line feed again and never end. For the same reason from must not be empty.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

class RsaTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    tools::RSA rsa;
    const TestRsaKeys& keys = TestRsaKeys::first();
};

TEST_F(RsaTest, EveryTextFormOfThePublicKeyImportsTheSameKey) {
    const std::string pem = keys.publicPem();
    const std::string body = bodyOf(pem);
    const auto reference = tools::RSA::fingerprint(pem);
    // Without this stop, a helper that refused every form would pass the comparisons below, since
    // two absent fingerprints are equal.
    ASSERT_TRUE(reference);
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"markers and line breaks", pem},
        {"CR LF line breaks", replaceAll(pem, "\n", "\r\n")},
        {"body alone on one line", body},
        {"body with spaces and tabs inside", body.substr(0, 40) + " \t " + body.substr(40, 100) + "\t" + body.substr(140)},
        {"markers around a one-line body", "-----BEGIN PUBLIC KEY-----" + body + "-----END PUBLIC KEY-----"},
        {"text around the markers", "key follows\n" + pem + "trailing words"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::RSA::fingerprint(c.text), reference) << c.what;
        // Equal fingerprints alone would not show that the text also works for encryption, so each
        // form has to wrap three bytes that the matching private key can open.
        auto wrapped = rsa.encryptData(std::vector<uint8_t>{'s', 'e', 'c'}, c.text);
        ASSERT_TRUE(wrapped) << c.what;
        EXPECT_EQ(keys.decrypt(*wrapped), (std::vector<uint8_t>{'s', 'e', 'c'})) << c.what;
    }
}

TEST_F(RsaTest, TextsThatAreNoRsaPublicKeyAreRefused) {
    const std::string body = bodyOf(keys.publicPem());
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"public key of another algorithm", TestRsaKeys::ecPublicPem()},
        {"PKCS#1 form, which the import does not read", keys.publicPkcs1Pem()},
        {"private key", keys.privatePem()},
        {"cut body", body.substr(0, body.size() / 2)},
        {"not base64 at all", "this is no key"},
        {"empty text", ""},
    };
    // Fingerprint, import and encryption each take the key text on their own, so each has to
    // refuse it.
    for (const auto& c : cases) {
        EXPECT_FALSE(tools::RSA::fingerprint(c.text)) << c.what;
        EXPECT_EQ(tools::RSA::addPublicKey(c.text), nullptr) << c.what;
        EXPECT_FALSE(rsa.encryptString("secret", c.text)) << c.what;
    }
}

TEST_F(RsaTest, HeaderStripRefusesShortAndForeignBytes) {
    auto der = tools::Base64::decode(bodyOf(keys.publicPem()));
    ASSERT_TRUE(der);
    // The untouched bytes must pass first; otherwise the refusals below could come from the sample
    // and not from the single change made to it.
    ASSERT_TRUE(tools::RSA::stripPublicKeyHeader(der));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // 0x30 is the DER tag of a sequence and 0x31 that of a set, so the outermost element has the
    // wrong type while its length still fits.
    auto wrongTag = *der;
    wrongTag[0] = 0x31;
    // With the two-byte lengths of a 2048-bit key, index 16 is the last byte of the algorithm's
    // object identifier. Flipping one bit there names another algorithm and leaves all lengths
    // intact.
    auto wrongOid = *der;
    wrongOid[16] ^= 0x01;
    const Case cases[] = {
        {"empty", {}},
        {"not a sequence", wrongTag},
        {"another algorithm identifier", wrongOid},
        {"ends inside the identifier", std::vector<uint8_t>(der->begin(), der->begin() + 10)},
        {"long length running past the end", {0x30, 0x84, 0xFF}},
    };
    for (const auto& c : cases) EXPECT_FALSE(tools::RSA::stripPublicKeyHeader(c.bytes)) << c.what;
    EXPECT_FALSE(tools::RSA::stripPublicKeyHeader(std::nullopt));
}

TEST_F(RsaTest, EncryptsInBlocksOfTheKeySize) {
    const std::string pem = keys.publicPem();
    struct Case {
        std::size_t input;
        std::size_t output;
    };
    // A 2048-bit key gives blocks of 256 bytes, and PKCS#1 v1.5 padding takes at least 11 of them,
    // which leaves 245 for data. So 245 bytes fit one block, 246 need two, 490 fill two exactly
    // and 491 need a third. No input gives no block at all.
    const Case cases[] = {{0, 0}, {1, 256}, {245, 256}, {246, 512}, {490, 512}, {491, 768}};
    for (const auto& c : cases) {
        std::vector<uint8_t> input(c.input);
        // The values repeat after 256 bytes while a block holds 245, so neighbouring blocks differ
        // and a swapped or repeated block would show in the comparison.
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 + 1);
        auto output = rsa.encryptData(input, pem);
        ASSERT_TRUE(output) << c.input;
        EXPECT_EQ(output->size(), c.output) << c.input;
        if (c.input > 0) {
            EXPECT_EQ(keys.decrypt(*output), input) << c.input;
        }
    }
    EXPECT_EQ(rsa.encryptString("", pem), "");
    auto secret = rsa.randomStringOfLength(128);
    ASSERT_TRUE(secret);
    // 128 characters fit one block of 256 bytes, and base64 turns each started group of 3 bytes
    // into 4 characters: 86 groups make 344.
    EXPECT_EQ(rsa.encryptString(*secret, pem)->size(), 344u);
}

TEST_F(RsaTest, AnImportReplacesTheStoredKey) {
    auto& store = platform::SecureStore::sharedInstance();
    ASSERT_TRUE(tools::RSA::addPublicKey(keys.publicPem()));
    EXPECT_EQ(store.data(tools::RSA::publicKeyTag), tools::RSA::publicKeyBytes(keys.publicPem()));
    ASSERT_TRUE(tools::RSA::addPublicKey(TestRsaKeys::second().publicPem()));
    EXPECT_EQ(store.data(tools::RSA::publicKeyTag), tools::RSA::publicKeyBytes(TestRsaKeys::second().publicPem()));
    // The two pairs must differ, or the check after the second import would also hold if the first
    // key had stayed in place.
    EXPECT_NE(tools::RSA::publicKeyBytes(keys.publicPem()), tools::RSA::publicKeyBytes(TestRsaKeys::second().publicPem()));
}

TEST_F(RsaTest, RandomTextsUseTheAlphabetOnly) {
    const std::string alphabet = tools::RSA::randomAlphabet;
    EXPECT_EQ(alphabet.size(), 65u);
    // A set drops duplicates, so 65 entries mean that no character occurs twice and none is
    // favoured by being listed again.
    EXPECT_EQ(std::set<char>(alphabet.begin(), alphabet.end()).size(), 65u);
    auto first = rsa.randomStringOfLength(128);
    auto second = rsa.randomStringOfLength(128);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 128u);
    EXPECT_EQ(first->find_first_not_of(alphabet), std::string::npos);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(rsa.randomStringOfLength(0), "");
}

TEST_F(RsaTest, Base64OfAbsentValuesIsAbsent) {
    EXPECT_FALSE(rsa.base64_encode_data(std::nullopt));
    EXPECT_FALSE(rsa.base64_decode(std::nullopt));
    // These bytes produce both + and /, the two characters in which the standard alphabet differs
    // from the URL one, and one padding sign. The line break in the next check has to be skipped
    // when decoding.
    EXPECT_EQ(rsa.base64_encode_data(std::vector<uint8_t>{0xFB, 0xFF}), "+/8=");
    EXPECT_EQ(rsa.base64_decode("+/\r\n8="), (std::vector<uint8_t>{0xFB, 0xFF}));
}

TEST_F(RsaTest, EveryTextFormOfThePrivateKeyOpensWhatThePublicKeyWrapped) {
    const std::string pkcs8 = keys.privatePem();
    const std::string body = bodyOf(pkcs8);
    const auto wrapped = rsa.encryptString("per-install secret", keys.publicPem());
    ASSERT_TRUE(wrapped);
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"PKCS#8 with markers and line breaks", pkcs8},
        {"PKCS#8 with CR LF line breaks", replaceAll(pkcs8, "\n", "\r\n")},
        {"PKCS#8 body alone", body},
        {"PKCS#8 body with spaces and tabs inside", body.substr(0, 30) + " \t" + body.substr(30)},
        {"PKCS#1 with its own markers", keys.privatePkcs1Pem()},
        {"text around the markers", "key follows\n" + pkcs8 + "trailing words"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rsa.decryptString(wrapped, c.text), "per-install secret") << c.what;
        // Decrypting with a key text also leaves that key in the secure store, as the bare key
        // bytes and not as the text passed in.
        EXPECT_EQ(platform::SecureStore::sharedInstance().data(tools::RSA::privateKeyTag), tools::RSA::privateKeyBytes(c.text)) << c.what;
    }
    EXPECT_EQ(tools::RSA::privateKeyBytes(pkcs8), tools::RSA::privateKeyBytes(keys.privatePkcs1Pem())) << "one key, two wrappings";
}

TEST_F(RsaTest, TextsThatAreNoRsaPrivateKeyAreRefused) {
    const auto wrapped = rsa.encryptString("secret", keys.publicPem());
    const std::string body = bodyOf(keys.privatePem());
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"public key", keys.publicPem()},
        {"cut body", body.substr(0, body.size() / 2)},
        {"not base64 at all", "this is no key"},
        {"empty text", ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(tools::RSA::privateKeyBytes(c.text)) << c.what;
        EXPECT_EQ(tools::RSA::addPrivateKey(c.text), nullptr) << c.what;
        EXPECT_FALSE(rsa.decryptString(wrapped, c.text)) << c.what;
    }
    // This text is a valid private key, so here the refusal comes from the block not opening, not
    // from the import.
    EXPECT_FALSE(rsa.decryptString(wrapped, TestRsaKeys::second().privatePem())) << "another key's private half";
}

TEST_F(RsaTest, PrivateHeaderStripFindsTheKeyAndRefusesShortAndForeignBytes) {
    auto der = tools::Base64::decode(bodyOf(keys.privatePem()));
    ASSERT_TRUE(der);
    // Removing the PKCS#8 header must leave exactly the PKCS#1 form of the same key.
    EXPECT_EQ(tools::RSA::stripPrivateKeyHeader(der), tools::Base64::decode(bodyOf(keys.privatePkcs1Pem())));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The offsets hold for a 2048-bit key: the version's value is at index 6, the algorithm
    // identifier's value runs from 11 to 19, the key's octet string starts at 22 and the low byte
    // of its length is at 25. Each copy changes one byte, so each refusal has a single cause.
    auto wrongOid = *der;
    wrongOid[16] ^= 0x01;
    auto wrongVersion = *der;
    wrongVersion[6] = 0x01;
    auto longerContent = *der;
    longerContent[25] = 0xFF;  // the key's length now runs past the end
    const Case cases[] = {
        {"empty", {}},
        {"another algorithm identifier", wrongOid},
        {"another version", wrongVersion},
        {"content longer than the input", longerContent},
        {"ends before the key", std::vector<uint8_t>(der->begin(), der->begin() + 23)},
        {"long length running past the end", {0x30, 0x84, 0xFF}},
    };
    for (const auto& c : cases) EXPECT_FALSE(tools::RSA::stripPrivateKeyHeader(c.bytes)) << c.what;
    EXPECT_FALSE(tools::RSA::stripPrivateKeyHeader(std::nullopt));
}

TEST_F(RsaTest, DecryptsBlockByBlockWithEveryByteKept) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> twoBlocks(300);
    // Each fifth byte is zero, so with 245 bytes to a block the second one begins with a zero at
    // index 245. Code that took leading zeros for padding would lose it.
    for (std::size_t i = 0; i < twoBlocks.size(); ++i) twoBlocks[i] = static_cast<uint8_t>(i % 5 == 0 ? 0 : i);
    const Case cases[] = {
        {"zero bytes inside and at both ends", {0x00, 0x41, 0x00, 0x00, 0x42, 0x00}},
        {"one block exactly", std::vector<uint8_t>(245, 0x7F)},
        {"two blocks with zero bytes", twoBlocks},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        auto wrapped = tools::RSA::encryptData(c.bytes, keys.publicPem());
        ASSERT_TRUE(wrapped) << c.what;
        EXPECT_EQ(tools::RSA::decryptData(*wrapped, keys.privatePem()), c.bytes) << c.what;
        // The same bytes now go the other way, made with the private key and opened with the
        // public one. Both directions split alike, so the sizes have to agree.
        auto signedBlocks = tools::RSA::encryptDataPrivateKey(c.bytes, keys.privatePem());
        ASSERT_TRUE(signedBlocks) << c.what;
        EXPECT_EQ(signedBlocks->size(), wrapped->size()) << c.what;
        EXPECT_EQ(tools::RSA::decryptDataPublicKey(*signedBlocks, keys.publicPem()), c.bytes) << c.what;
    }
}

TEST_F(RsaTest, BlocksWhosePaddingDoesNotHoldAreRefused) {
    auto wrapped = tools::RSA::encryptData(std::vector<uint8_t>{1, 2, 3}, keys.publicPem());
    auto signedBlocks = tools::RSA::encryptDataPrivateKey(std::vector<uint8_t>{1, 2, 3}, keys.privatePem());
    ASSERT_TRUE(wrapped && signedBlocks);
    auto shortened = *wrapped;
    // 255 bytes are no whole number of 256-byte blocks.
    shortened.pop_back();
    EXPECT_FALSE(tools::RSA::decryptData(shortened, keys.privatePem())) << "a cut block";
    // Blocks made with the private key open with the public key. Applying the private key again
    // does not undo them, and the result lacks the padding that decryption looks for.
    EXPECT_FALSE(tools::RSA::decryptData(*signedBlocks, keys.privatePem())) << "signed blocks are no encrypted ones";
    EXPECT_FALSE(tools::RSA::decryptDataPublicKey(*wrapped, keys.publicPem())) << "encrypted blocks are no signed ones";
    EXPECT_FALSE(rsa.decryptString("not base64 at all!", keys.privatePem()));
    // A text that comes out as bytes that are no UTF-8 is no text.
    auto binary = rsa.base64_encode_data(tools::RSA::encryptData(std::vector<uint8_t>{0xFF, 0xFE}, keys.publicPem()));
    EXPECT_FALSE(rsa.decryptString(binary, keys.privatePem()));
    EXPECT_EQ(rsa.decryptStringPublicKey(rsa.encryptStringPrivateKey("signed text", keys.privatePem()), keys.publicPem()),
              "signed text");
}

}  // namespace
