/*
 * Checks the CRC-32 step, its table and the whole-array fold against fixed values and against
 * zlib, then the XOR checksum with different sizes and seeds. Both algorithms come as a
 * single-byte step and as a fold over an array, and the CRC test also requires the two forms to
 * agree. Callers choose the seed, so the tests show what each seed yields.
 */
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "tools/math/Checksum.h"
#include "tools/math/Crc32.h"

using tools::Checksum;
using tools::Crc32;
using Bytes = std::vector<uint8_t>;

TEST(Crc32, StepMatchesTheReflectedTable) {
    struct Row { uint8_t data; uint32_t crc; uint32_t expected; };
    const Row rows[] = {
        {0x00, 0, 0},
        {0x01, 0, 0x77073096},
        {0xFF, 0, 0x2D02EF8D},
        {0x10, 0, 0x1DB71064},
        {0x00, 0x00000100, 0x00000001},  // a register with only bit 8 set just shifts down
    };
    for (const auto& r : rows)
        EXPECT_EQ(Crc32::progress(r.data, r.crc), r.expected) << "data " << int(r.data) << " crc " << r.crc;
    // Index 128 has only bit 7 set: seven shifts bring it to bit 0 and the eighth XORs the
    // polynomial in once, so this entry is the reflected polynomial itself.
    EXPECT_EQ(Crc32::crc32tab()[128], 0xEDB88320u);
}

TEST(Crc32, CalcRunsFromTheSeedWithoutComplement) {
    const std::string digits = "123456789";
    const Bytes bytes(digits.begin(), digits.end());
    EXPECT_EQ(Crc32::calc(Bytes{}, 5), 5u) << "empty array keeps the seed";
    EXPECT_EQ(Crc32::calc(bytes, 0), 0x2DFD2D88u) << "plain register from seed 0, as the framing layer uses it";
    EXPECT_EQ(Crc32::calc(bytes, 0xFFFFFFFF) ^ 0xFFFFFFFFu, 0xCBF43926u) << "standard check value";

    // The complemented form is the standard CRC-32 of zlib; the plain form is not.
    Bytes longer(1000);
    // The factor 31 is odd, so any 256 neighbouring elements take each byte value once; the first
    // ones are 7, 38 and 69.
    for (std::size_t k = 0; k < longer.size(); ++k) longer[k] = static_cast<uint8_t>(k * 31 + 7);
    // zlib complements the register at the start and at the end by itself, so its 0 corresponds to
    // the seed 0xFFFFFFFF and the final XOR on our side.
    const auto standard = static_cast<uint32_t>(::crc32(0L, longer.data(), static_cast<uInt>(longer.size())));
    EXPECT_EQ(Crc32::calc(longer, 0xFFFFFFFF) ^ 0xFFFFFFFFu, standard);
    EXPECT_NE(Crc32::calc(longer, 0), standard);

    uint32_t stepwise = 0;
    for (uint8_t b : longer) stepwise = Crc32::progress(b, stepwise);
    EXPECT_EQ(stepwise, Crc32::calc(longer, 0)) << "byte steps agree with the whole-array fold";
}

// Traced by hand: 0x55 ^ 0x23 = 0x76, and 0x76 ^ 0x04 = 0x72. The seed takes part in the XOR, so
// 0xFF turns 0x72 into 0x8D.
TEST(Checksum, FoldsBytesWithXor) {
    const Bytes bytes{0x55, 0x23, 0x04};
    struct Row { const char* what; uint8_t got; uint8_t expected; };
    const Row rows[] = {
        {"size 3", Checksum::calcXor(bytes, 3, 0), 0x72},
        {"size 2", Checksum::calcXor(bytes, 2, 0), 0x76},
        {"size 0 gives the seed", Checksum::calcXor(bytes, 0, 0), 0x00},
        {"seed 0xFF", Checksum::calcXor(bytes, 3, 0xFF), 0x8D},
        {"whole array", Checksum::calcXor(bytes, 0), 0x72},
        {"size past the end folds the array only", Checksum::calcXor(bytes, 1000, 0), 0x72},
        {"progressXor of complements", Checksum::progressXor(0xF0, 0x0F), 0xFF},
        {"progressXor of equal bytes", Checksum::progressXor(0xAA, 0xAA), 0x00},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.expected) << r.what;
}

TEST(Checksum, MessagesLongerThan255BytesFoldEveryByte) {
    // 300 bytes: with an 8-bit size the last bytes (and, at 256, all of them) would be skipped.
    Bytes message(300, 0);
    // Cut to 8 bits, 300 would be 44, and folding 44 zero bytes gives 0. The only byte that is not
    // zero therefore stands at the very end.
    message[299] = 0x5A;
    EXPECT_EQ(Checksum::calcXor(message, 0), 0x5A);
    EXPECT_EQ(Checksum::calcXor(message, message.size(), 0), 0x5A);

    Bytes exactly256(256, 0);
    exactly256[0] = 0x11;
    EXPECT_EQ(Checksum::calcXor(exactly256, 0), 0x11) << "a count of 256 is not a size of 0";
}
