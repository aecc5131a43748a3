/*
 * Checks the reader and writer of packet fields against fixed byte lists. The reader walks a
 * borrowed list of bytes and moves its offset with each relative read, while the absolute reads
 * leave that offset alone; a read that does not fit throws. The writer begins with the two-byte
 * packet word and chains fields until take() gives up the bytes, and the last test feeds those
 * bytes back to a reader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tethering/packet/DataPacket.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

using tethering::DataPacket;
using tethering::ExceptionType;
using tethering::FieldReader;
using tethering::FieldWriter;

TEST(FieldReader, ReadsLittleEndianFieldsInOrder) {
    // The fields start at offsets 0, 1, 3, 7 and 15. For example, 34 12 at offset 1 gives 0x1234,
    // and the 01 at offset 7 with the 80 at offset 14 gives 0x8000000000000001.
    const std::vector<uint8_t> bytes{0xFF, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0x80, 0xAA};
    FieldReader in(bytes);
    EXPECT_EQ(in.i8(), -1);
    EXPECT_EQ(in.u16(), 0x1234);
    EXPECT_EQ(in.i32(), -2);
    EXPECT_EQ(in.u64(), 0x8000000000000001ull);
    EXPECT_EQ(in.remaining(), 1u);
    EXPECT_EQ(in.u8(), 0xAA);
    EXPECT_EQ(in.remaining(), 0u);

    FieldReader at(bytes);
    EXPECT_EQ(at.u32At(3), 0xFFFFFFFEu);
    EXPECT_EQ(at.u16At(14), 0xAA80);
    EXPECT_EQ(at.offset(), 0u) << "absolute reads do not move the offset";
    const std::vector<uint8_t> allOnes(8, 0xFF);
    EXPECT_EQ(FieldReader(allOnes).i64(), -1);
    EXPECT_EQ(FieldReader(allOnes).i16(), -1);
}

TEST(FieldReader, RefusesEveryReadPastTheEndAndStaysWhereItWas) {
    const std::vector<uint8_t> three{1, 2, 3};
    struct Case { const char* what; void (*read)(FieldReader&); };
    // The huge offsets guard against wrap-around: SIZE_MAX - 1 plus 4 wraps to 2, which a check by
    // plain addition would accept for three bytes.
    const Case cases[] = {
        {"u32 over three bytes",    [](FieldReader& r) { (void)r.u32(); }},
        {"u64 over three bytes",    [](FieldReader& r) { (void)r.u64(); }},
        {"bytes(4)",                [](FieldReader& r) { (void)r.bytes(4); }},
        {"skip(4)",                 [](FieldReader& r) { r.skip(4); }},
        {"require(4)",              [](FieldReader& r) { r.require(4); }},
        {"requireExactly(2)",       [](FieldReader& r) { r.requireExactly(2); }},
        {"u16At at the last byte",  [](FieldReader& r) { (void)r.u16At(2); }},
        {"u8At far past the end",   [](FieldReader& r) { (void)r.u8At(SIZE_MAX); }},
        {"u32At with a huge offset", [](FieldReader& r) { (void)r.u32At(SIZE_MAX - 1); }},
        {"bytes(SIZE_MAX)",         [](FieldReader& r) { (void)r.bytes(SIZE_MAX); }},
    };
    for (const auto& c : cases) {
        // A fresh reader for each case starts at 0, so an offset other than 0 afterwards means the
        // refused read moved it.
        FieldReader in(three);
        EXPECT_THROW(c.read(in), ExceptionType) << c.what;
        EXPECT_EQ(in.offset(), 0u) << c.what;
    }
    // Asking for zero bytes is met even by an empty payload; only a real read is refused.
    FieldReader empty(std::span<const uint8_t>{});
    EXPECT_THROW((void)empty.u8(), ExceptionType);
    EXPECT_NO_THROW(empty.require(0));
    EXPECT_NO_THROW(empty.requireExactly(0));
}

TEST(FieldReader, RefusalNamesThePacket) {
    DataPacket packet(DataPacket::DP_TYPE_STATUS, 42);
    const std::vector<uint8_t> one{1};
    FieldReader in(one, packet);
    try {
        (void)in.u16();
        FAIL() << "no refusal";
    } catch (const ExceptionType& e) {
        EXPECT_EQ(e.which(), ExceptionType::Case::dataPacketException);
        // The ID and type come from the packet given to the reader; without it the reader could
        // not name them.
        EXPECT_EQ(e.message(), "ID: 42 Type: 2 : payload of 1 bytes has no 2 bytes at offset 0");
    }
}

TEST(FieldWriter, WritesThePacketWordThenFieldsLowByteFirst) {
    DataPacket packet(DataPacket::DP_TYPE_SET, 36);
    std::vector<uint8_t> extra{0xDE, 0xAD};
    auto bytes = FieldWriter(packet).u8(0x01).i16(-2).u32(0x11223344).bytes(extra).zeros(2).i64(-1).take();
    // The word 0x91 0x00 is 36 * 4 + 1, low byte first: the id sits above the lowest two bits.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x91, 0x00, 0x01, 0xFE, 0xFF, 0x44, 0x33, 0x22, 0x11, 0xDE, 0xAD, 0, 0,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // What the writer puts down, the reader gets back.
    FieldReader in(std::span<const uint8_t>(bytes).subspan(2), packet);
    // The reader was given the bytes after the two-byte packet word, so its offset 0 is the first
    // field.
    EXPECT_EQ(in.u8(), 0x01);
    EXPECT_EQ(in.i16(), -2);
    EXPECT_EQ(in.u32(), 0x11223344u);
}
