/*
 * Checks the AES class from its parts upwards: the block cipher, the doubling step, the subkey and
 * then the challenge answer built on them. The answer is compared with one computed here through
 * OpenSSL, so an error in the class cannot hide in its own expected value. That answer is not
 * standard CMAC: it uses K2 at each challenge length and has the length of the challenge. The last
 * test covers the separate lookup of GATT attribute names.
 */
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tethering/ble/AES.h"
#include "tethering/ble/KVRGattAttributes.h"

using tethering::AES;

namespace {

// Takes two digits at a time, so "0102" gives the bytes 1 and 2; a last odd digit is dropped.
std::vector<uint8_t> hexBytes(const std::string& text) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// AES-128 of one block straight through OpenSSL, outside the class under test.
std::vector<uint8_t> rawAes(const std::vector<uint8_t>& key, const std::vector<uint8_t>& block) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Room for one block more than the input, the most an update may write.
    std::vector<uint8_t> out(32);
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // Whole blocks come out of the update itself, so no final call is needed; n is then 16 for one
    // block.
    EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), static_cast<int>(block.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

const std::vector<uint8_t> rfcKey = hexBytes("2b7e151628aed2a6abf7158809cf4f3c");
const std::vector<uint8_t> rfcK2 = hexBytes("f7ddac306ae266ccf90bc11ee46d513b");

// The tag's MAC as written down: AES of (challenge XOR leading K2 bytes, zero filled), cut to the challenge length.
std::vector<uint8_t> expectedMac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& k2,
                                 const std::vector<uint8_t>& challenge) {
    std::vector<uint8_t> block(16, 0);
    // The challenge may have at most 16 bytes, the size of block and K2. 01020304 becomes f6dfaf34
    // followed by twelve zeros: K2 is not mixed into the rest.
    for (std::size_t i = 0; i < challenge.size(); ++i) block[i] = challenge[i] ^ k2[i];
    auto enciphered = rawAes(key, block);
    return {enciphered.begin(), enciphered.begin() + static_cast<std::ptrdiff_t>(challenge.size())};
}

TEST(AccessMac, BlockCipherMatchesTheFipsExample) {
    AES aes(hexBytes("000102030405060708090a0b0c0d0e0f"));
    std::array<uint8_t, 16> block{};
    auto plain = hexBytes("00112233445566778899aabbccddeeff");
    std::copy(plain.begin(), plain.end(), block.begin());
    // The cipher works in place, so block holds the plain text before the call and the enciphered
    // text after it.
    aes.cipherLookup(block);
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.end()), hexBytes("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

TEST(AccessMac, SubkeyIsTheSecondCmacSubkey) {
    AES aes(rfcKey);
    // K2 is K1 doubled. K1 begins with fb, so its top bit is set and the fold applies: its last
    // byte de shifts to bc, and bc XOR 87 gives the 3b that ends K2.
    EXPECT_EQ(std::vector<uint8_t>(aes.subkey().begin(), aes.subkey().end()), rfcK2);
}

TEST(AccessMac, DoublingCarriesAcrossBytesAndFoldsTheTopBit) {
    struct Case { const char* what; std::string in; std::string out; };
    const Case cases[] = {
        {"no carry out of the top bit", "0000000000000000000000000000000" "1", "00000000000000000000000000000002"},
        {"a bit crosses a byte boundary", "00000000000000000000000000000080", "00000000000000000000000000000100"},
        {"the top bit folds back as 0x87", "80000000000000000000000000000000", "00000000000000000000000000000087"},
        {"L to K1 of the published example", "7df76b0c1ab899b33e42f047b91b546f", "fbeed618357133667c85e08f7236a8de"},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 16> bytes{};
        auto in = hexBytes(c.in);
        std::copy(in.begin(), in.end(), bytes.begin());
        // Doubling shifts the 16 bytes left by one bit as a single big-endian number, and a bit
        // lost at the top comes back as 0x87 in the last byte.
        AES::mul2modulo(bytes);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), hexBytes(c.out)) << c.what;
    }
}

TEST(AccessMac, AnswersTheChallengeWithTheTagConstruction) {
    AES aes(rfcKey);
    struct Case { const char* what; std::vector<uint8_t> challenge; };
    const Case cases[] = {
        {"the tag's four-byte challenge", hexBytes("01020304")},
        {"bytes with the top bit set go by bit pattern", hexBytes("fffe8081")},
        {"a full block still uses K2 and no padding", hexBytes("6bc1bee22e409f96e93d7e117393172a")},
        {"an empty challenge gives an empty answer", {}},
    };
    for (const auto& c : cases) {
        auto answer = aes.calcCMAC(c.challenge);
        EXPECT_EQ(answer.size(), c.challenge.size()) << c.what;
        // Standard CMAC would use K1 for the full block and pad the shorter ones, so these cases
        // tell the two constructions apart.
        EXPECT_EQ(answer, expectedMac(rfcKey, rfcK2, c.challenge)) << c.what;
        EXPECT_EQ(aes.calcCMAC(c.challenge), answer) << c.what << ": the same challenge answers the same";
    }
    // Standard AES-CMAC of the same full block (published example 2) is a different value.
    EXPECT_NE(aes.calcCMAC(hexBytes("6bc1bee22e409f96e93d7e117393172a")), hexBytes("070a16b46b4d4144f79bdd9dd04a287c"));
}

TEST(AccessMac, OnlyTheFirstSixteenKeyBytesCountAndBadSizesAreRefused) {
    auto longKey = rfcKey;
    longKey.insert(longKey.end(), {1, 2, 3, 4});
    // The four extra bytes must change nothing. A key of 15 bytes, in contrast, is refused by the
    // constructor, and a challenge of 17 bytes by calcCMAC, as it exceeds one block.
    EXPECT_EQ(AES(longKey).calcCMAC(hexBytes("01020304")), AES(rfcKey).calcCMAC(hexBytes("01020304")));
    EXPECT_THROW(AES(hexBytes("000102030405060708090a0b0c0d0e")), std::invalid_argument);
    EXPECT_THROW(AES(rfcKey).calcCMAC(std::vector<uint8_t>(17, 0)), std::invalid_argument);
}

TEST(GattAttributes, LooksUpExactUuidTexts) {
    using tethering::KVRGattAttributes;
    struct Case { std::string uuid; std::string expected; };
    const Case cases[] = {
        {"f000bb02-0451-4000-b000-000000000000", "Write Interface"},
        {"f000bb04-0451-4000-b000-000000000000", "Read/Notify Interface"},
        {"0000180a-0000-1000-8000-00805f9b34fb", "Device Information Service"},
        {"F000BB02-0451-4000-B000-000000000000", "fallback"},
        {KVRGattAttributes::HEART_RATE_MEASUREMENT, "fallback"},
        {"", "fallback"},
    };
    // Matching is case-sensitive: the upper-case form of a known UUID gets the fallback, as does a
    // constant of the class that has no name in the table.
    for (const auto& c : cases) EXPECT_EQ(KVRGattAttributes::lookup(c.uuid, "fallback"), c.expected) << c.uuid;
}

}  // namespace
