/*
 * Checks the Parameters packet (id 8) in both directions. A status answer is decoded in two
 * passes, header first and then header with values, and the size from the first pass tells how
 * many value bytes the second needs. Encoding writes the packet word, then id, offset and size as
 * 16-bit words with the low byte first, then the values of a write. Bit 7 of the size word is the
 * check flag, which is why some sizes cannot be sent and are refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tethering/datapacket/device/Parameters.h"
#include "tethering/packet/ExceptionType.h"

using tethering::ExceptionType;
using tethering::Parameters;
using Bytes = std::vector<uint8_t>;

namespace {

Parameters status() { return Parameters(Parameters::DP_TYPE_STATUS); }

// Builds a write to parameter 4 at offset 0. The values are stored unchecked: an empty or
// oversized run is refused only when the packet is encoded.
Parameters write(Bytes values, bool check = false) {
    Parameters p(Parameters::DP_TYPE_SET);
    p.setParameter(4, 0, values, check);
    return p;
}

// Returns the text of the error that encoding raises. The fixed "<encoded>" matches no expected
// message, so a packet that encodes by mistake fails the comparison visibly.
std::string refusal(const Parameters& p) {
    try {
        (void)p.encode();
    } catch (const ExceptionType& e) {
        return e.message();
    }
    return "<encoded>";
}

// The status answer arrives in two passes: the header alone, then header and values.
TEST(Parameters, StatusIsReadHeaderFirstThenWithItsValues) {
    Parameters p = status();
    p.decode(Bytes{0x04, 0x00, 0x00, 0x00, 0x02, 0x00});
    EXPECT_EQ(p.getParamId(), 4);
    EXPECT_EQ(p.getOffset(), 0);
    EXPECT_EQ(p.getSize(), 2);
    EXPECT_FALSE(p.isDimCheck());
    EXPECT_TRUE(p.getValues().empty());
    // The dynamic size is the number of value bytes still to come, taken from the header just
    // read.
    EXPECT_EQ(p.getSizeDynamic(), 2);

    // The second pass brings the header again with the values behind it: 6 + 2 = 8 bytes.
    p.decode(Bytes{0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x0F});
    EXPECT_EQ(p.getValues(), (Bytes{0xFF, 0x0F}));
    EXPECT_EQ(p.toString(), "Parameters [id=4, offset=0, size=2, sizeChk=false]");

    // A length other than size + 6 keeps the values of the previous pass.
    p.decode(Bytes{0x09, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x02, 0x03});
    // Size 2 calls for 8 bytes, but 9 arrived: the new header is taken, while the values stay
    // those of the pass before.
    EXPECT_EQ(p.getParamId(), 9);
    EXPECT_EQ(p.getValues(), (Bytes{0xFF, 0x0F}));
}

// Only bit 7 is taken out of the size. 0x0082 gives size 2 with the flag, and 0x8080 gives 0x8000
// with the flag.
TEST(Parameters, SizeWordCarriesTheCheckFlagInBitSeven) {
    struct Case { const char* what; Bytes payload; uint16_t size; bool check; Bytes values; };
    const Case cases[] = {
        {"flag with size 2", {0x04, 0x00, 0x00, 0x00, 0x82, 0x00}, 2, true, {}},
        {"bit 15 is kept as size", {0x04, 0x00, 0x00, 0x00, 0x80, 0x80}, 0x8000, true, {}},
        {"empty status", {0x05, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, false, {}},
        {"flag and one value", {0x01, 0x00, 0x03, 0x00, 0x81, 0x00, 0x2A}, 1, true, {0x2A}},
    };
    for (const auto& c : cases) {
        Parameters p = status();
        p.decode(c.payload);
        EXPECT_EQ(p.getSize(), c.size) << c.what;
        EXPECT_EQ(p.getSizeDynamic(), c.size) << c.what;
        EXPECT_EQ(p.isDimCheck(), c.check) << c.what;
        EXPECT_EQ(p.getValues(), c.values) << c.what;
    }
}

// The first two bytes are the packet word, id * 4 + type with the low byte first: 8 * 4 = 0x20 for
// a read and 0x21 for a write. A read of 5 bytes with the check has the size byte 0x80 + 5 = 0x85.
TEST(Parameters, EncodesReadRequestsAndWrites) {
    struct Case { const char* what; Parameters packet; Bytes expected; };
    Parameters read(Parameters::DP_TYPE_GET);
    // The third argument is a plain size here, since a read request has no values to count.
    read.setParameter(20, 3, 5, true);
    Parameters braced(Parameters::DP_TYPE_SET);
    braced.setParameter(3, 0, {0x03}, false);  // a braced list is a value run, not a size
    Case cases[] = {
        {"fresh packet", Parameters(), {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"read request of a size with the check", read, {0x20, 0x00, 0x14, 0x00, 0x03, 0x00, 0x85, 0x00}},
        {"write", write({0xFF, 0x0F}), {0x21, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x0F}},
        {"write with the check", write({0xFF, 0x0F}, true), {0x21, 0x00, 0x04, 0x00, 0x00, 0x00, 0x82, 0x00, 0xFF, 0x0F}},
        {"one value from a braced list", braced, {0x21, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03}},
    };
    for (auto& c : cases) EXPECT_EQ(c.packet.encode(), c.expected) << c.what;
}

TEST(Parameters, EncodingAWriteRecordsItsValueCount) {
    Parameters p = write(Bytes(127, 0xAB), true);
    // Setting the values does not fill in the dynamic size; it is encoding that records the count.
    EXPECT_EQ(p.getSizeDynamic(), 0);
    auto bytes = p.encode();
    // 127 value bytes follow two bytes of packet word and six of header. 127 is the largest count
    // below bit 7, so the flag turns its low byte into 0xFF.
    ASSERT_EQ(bytes.size(), 127u + 8u);
    EXPECT_EQ(bytes[6], 0xFF) << "size 127 with the check flag";
    EXPECT_EQ(bytes[7], 0x00);
    EXPECT_EQ(p.getSize(), 127);
    EXPECT_EQ(p.getSizeDynamic(), 127);
}

// A size with bit 7 set would reach the tag as a smaller size with the check flag raised, and a
// count beyond 16 bits would wrap: both are refused, and the packet keeps its size.
TEST(Parameters, RefusesSizesTheSizeWordCannotCarry) {
    // 128, 255 and 384 (256 + 128) have bit 7 set. 65536 does not fit 16 bits and would wrap to 0,
    // so it gets a message of its own.
    struct Case { const char* what; Parameters packet; std::string message; };
    Parameters read128(Parameters::DP_TYPE_GET);
    read128.setParameter(1, 0, 128, false);
    Case cases[] = {
        {"no values", write({}), "ID: 8: impossible to SET parameters if array data is null"},
        {"128 values", write(Bytes(128, 1)), "ID: 8 Type: 1 : impossible to send size 128: its bit 7 is the size-check flag"},
        {"255 values", write(Bytes(255, 1)), "ID: 8 Type: 1 : impossible to send size 255: its bit 7 is the size-check flag"},
        {"384 values", write(Bytes(384, 1)), "ID: 8 Type: 1 : impossible to send size 384: its bit 7 is the size-check flag"},
        {"65536 values", write(Bytes(65536, 1)),
         "ID: 8 Type: 1 : impossible to send 65536 value bytes: the size field holds at most 65535"},
        {"read request of size 128", read128, "ID: 8 Type: 0 : impossible to send size 128: its bit 7 is the size-check flag"},
    };
    for (auto& c : cases) {
        // A successful encode records the value count as the size, so the size is read beforehand
        // to show that a refused one does not.
        const uint16_t before = c.packet.getSize();
        EXPECT_EQ(refusal(c.packet), c.message) << c.what;
        EXPECT_EQ(c.packet.getSize(), before) << c.what;
    }

    // 256 is 0x0100, sent as 00 01. The limit is therefore on bit 7 and not on sizes above 127.
    Parameters sizes256 = write(Bytes(256, 7));
    auto bytes = sizes256.encode();
    EXPECT_EQ(bytes[6], 0x00);
    EXPECT_EQ(bytes[7], 0x01) << "256 has bit 7 clear and goes through";
}

}  // namespace
