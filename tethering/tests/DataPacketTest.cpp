/*
 * Pins how a packet packs its id and type into one 16-bit word, the id shifted left by two and the
 * type in the low two bits, and how the base class answers when a subclass overrides nothing. Two
 * small subclasses exercise the extension points: one codes real fields through FieldReader and
 * FieldWriter, the other replaces only the accessors. The type must be set before coding, because
 * the field-carrying subclass decides from it whether to decode or encode at all. The fixture
 * captures console output, since some outcomes show up as logged lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/packet/DataPacket.h"
#include "tethering/packet/Errors.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"
#include <nlohmann/json.hpp>

using tethering::DataPacket;
using tethering::ExceptionType;
namespace Errors = tethering::Errors;

namespace {

// A packet class in the shape the catalogue uses: STATUS carries a 16-bit and a 32-bit field.
class TwoFieldPacket : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 25;
    TwoFieldPacket() { setID(MY_ID); }

    std::string className() const override { return "TwoFieldPacket"; }

    void decode(std::span<const uint8_t> payload) override {
        // The type is checked before the payload is touched, so a wrong type gives this message
        // whatever the payload's length.
        if (getType() != DP_TYPE_STATUS)
            throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
        tethering::FieldReader in(payload, *this);
        // Two bytes for the first field plus four for the second. Longer payloads pass and their
        // tail is left unread.
        in.require(6);
        // Both values go into locals first, so the members change only once reading has succeeded.
        const uint16_t a = in.u16();
        const uint32_t b = in.u32();
        mA = a;
        mB = b;
    }

    std::vector<uint8_t> encode() const override {
        if (getType() != DP_TYPE_STATUS)
            throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to encode Type: ", ")");
        return tethering::FieldWriter(*this).u16(mA).u32(mB).take();
    }

    uint16_t mA = 0;
    uint32_t mB = 0;

protected:
    void listFields(Fields& fields) const override { fields.forClass<TwoFieldPacket>().add("mA", mA).add("mB", mB); }
};

// Reads its word from elsewhere: shows that the base goes through the overridable accessors.
class ShiftedWordPacket : public DataPacket {
public:
    // 0x0091 is 36 * 4 + 1, in agreement with the two accessors below, while the word set up by
    // the base constructor stays 0. A base method that read the stored word would therefore give a
    // different answer.
    uint16_t getDataPacket() const override { return 0x0091; }
    int16_t getID() const override { return 36; }
    uint8_t getType() const override { return DP_TYPE_SET; }
};

class DataPacketTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

TEST_F(DataPacketTest, FreshPacketHasWordZeroAndTheThreeBaseEntries) {
    DataPacket packet;
    EXPECT_EQ(packet.getDataPacket(), 0);
    EXPECT_EQ(packet.getID(), 0);
    EXPECT_EQ(packet.getType(), 0);
    auto payload = packet.toDictionaryPayLoad();
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->dump(), R"({"dataPacket":0,"id":0,"type":0})");
    EXPECT_EQ(packet.toDictionary(), tools::Serializable::Dictionary::object()) << "the word is no field of a class";
    EXPECT_EQ(packet.className(), "DataPacket");
}

TEST_F(DataPacketTest, PacketWordInEveryTypeAndAtTheIdLimits) {
    struct Case { const char* what; uint16_t id; uint8_t type; uint16_t word; int16_t readId; };
    // The word is id * 4 + type in 16 bits, so 36 with SET gives 145, or 0x0091. Only 14 bits
    // remain for the id: 16384 * 4 is 65536, which wraps to 0 and leaves just the type, and 65535
    // loses its top two bits and reads back as 16383.
    const Case cases[] = {
        {"id 5 status",                        5,     DataPacket::DP_TYPE_STATUS, 0x0016, 5},
        {"id 36 get",                          36,    DataPacket::DP_TYPE_GET,    0x0090, 36},
        {"id 36 set",                          36,    DataPacket::DP_TYPE_SET,    0x0091, 36},
        {"id 36 status",                       36,    DataPacket::DP_TYPE_STATUS, 0x0092, 36},
        {"largest id with set",                16383, DataPacket::DP_TYPE_SET,    0xFFFD, 16383},
        {"largest id with status",             16383, DataPacket::DP_TYPE_STATUS, 0xFFFE, 16383},
        {"16384 wraps to id 0, type kept",     16384, DataPacket::DP_TYPE_SET,    0x0001, 0},
        {"65535 wraps to 16383",               65535, DataPacket::DP_TYPE_GET,    0xFFFC, 16383},
    };
    for (const auto& c : cases) {
        DataPacket idFirst;
        idFirst.setID(c.id);
        idFirst.setType(c.type);
        // The reverse order has to give the same word, so each setter must keep the bits that
        // belong to the other.
        DataPacket typeFirst;
        typeFirst.setType(c.type);
        typeFirst.setID(c.id);
        EXPECT_EQ(idFirst.getDataPacket(), c.word) << c.what;
        EXPECT_EQ(typeFirst.getDataPacket(), c.word) << c.what << " (type set first)";
        EXPECT_EQ(idFirst.getID(), c.readId) << c.what;
        EXPECT_EQ(idFirst.getType(), c.type) << c.what;
    }
}

TEST_F(DataPacketTest, SetIdReplacesTheIdAndKeepsTheType) {
    DataPacket packet(DataPacket::DP_TYPE_STATUS, 100);
    packet.setID(7);
    // 7 * 4 + 2 is 30: the bits of id 100 must be cleared before the new ones go in, or the two
    // ids would mix.
    EXPECT_EQ(packet.getDataPacket(), 30);
    packet.setType(DataPacket::DP_TYPE_GET);
    EXPECT_EQ(packet.getDataPacket(), 28);
}

TEST_F(DataPacketTest, TypeThreeIsRefusedAndTheWordStays) {
    DataPacket packet;
    packet.setID(7);
    packet.setType(DataPacket::DP_TYPE_STATUS);
    // Drops anything logged so far, so the count at the end covers the three refusals alone.
    console.clear();
    // 3 still fits the two type bits but names no type; 4 and 255 would spill into the id bits if
    // they were merged unchecked.
    for (uint8_t bad : {uint8_t{3}, uint8_t{4}, uint8_t{255}}) {
        try {
            packet.setType(bad);
            ADD_FAILURE() << "type " << int(bad) << " accepted";
        } catch (const Errors::DataPacket& e) {
            EXPECT_EQ(e, Errors::DataPacket::wrongType);
        }
        EXPECT_EQ(packet.getDataPacket(), 0x001E);
    }
    EXPECT_EQ(console.lines(), std::vector<std::string>(3, "ERROR: exception = Type: unknown"));
}

TEST_F(DataPacketTest, TypedConstructorFailsOnAnUnknownType) {
    EXPECT_THROW(DataPacket(3, 1), Errors::DataPacket);
    EXPECT_EQ(DataPacket(DataPacket::DP_TYPE_SET, 36).getDataPacket(), 0x0091);
    // The explicit uint16_t selects the constructor that takes an id alone; the type stays 0,
    // hence 36 * 4 = 0x0090.
    DataPacket idOnly(uint16_t{36});
    EXPECT_EQ(idOnly.getDataPacket(), 0x0090);
}

TEST_F(DataPacketTest, BaseAnswersNeutrallyAndRefusesToCode) {
    DataPacket packet(DataPacket::DP_TYPE_STATUS, 12);
    EXPECT_EQ(packet.getChallenge(), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(packet.toString(), "");
    EXPECT_EQ(packet.toPayloadJSON(), std::nullopt);
    EXPECT_EQ(packet.getSizeDynamic(), 0);
    // An empty and a filled payload must fail alike, because the base refuses before length could
    // matter.
    for (const std::vector<uint8_t>& payload : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2, 3}}) {
        try {
            packet.decode(payload);
            ADD_FAILURE() << "decode reached no error";
        } catch (const Errors::DataPacket& e) {
            EXPECT_EQ(e, Errors::DataPacket::decodeBaseClass);
        }
    }
    try {
        (void)packet.encode();
        ADD_FAILURE() << "encode reached no error";
    } catch (const Errors::DataPacket& e) {
        EXPECT_EQ(e, Errors::DataPacket::encodeBaseClass);
    }
}

TEST_F(DataPacketTest, ThrowExceptionOnlyWritesALine) {
    DataPacket packet;
    // Despite its name this call returns normally after logging; without an argument it logs a
    // default text.
    EXPECT_NO_THROW(packet.throwException("something odd"));
    EXPECT_NO_THROW(packet.throwException());
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"something odd", "Unknown exception called"}));
}

TEST_F(DataPacketTest, PayloadDictionaryReadsThroughTheOverridableAccessors) {
    ShiftedWordPacket packet;
    EXPECT_EQ(packet.toDictionaryPayLoad()->dump(), R"({"dataPacket":145,"id":36,"type":1})");
}

TEST_F(DataPacketTest, PacketClassEncodesWordFirstAndDecodesOnlyAWholePayload) {
    TwoFieldPacket packet;
    packet.setType(DataPacket::DP_TYPE_STATUS);
    packet.mA = 0x0102;
    packet.mB = 0xA0B0C0D0;
    // The word comes first, 25 * 4 + 2 = 0x0066, then both fields, each with its low byte first.
    EXPECT_EQ(packet.encode(), (std::vector<uint8_t>{0x66, 0x00, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0}));
    EXPECT_EQ(packet.toDictionary().dump(), R"({"mA":258,"mB":2695938256})");

    // The seventh byte, 0xEE, lies past the six required ones and must not affect either field.
    packet.decode(std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xEE});
    EXPECT_EQ(packet.mA, 0x1234);
    EXPECT_EQ(packet.mB, 0x12345678u);

    // A short payload is refused before anything is assigned.
    try {
        // Five bytes would be enough for the first field, so assigning while reading would leave
        // 0xFFFF in mA.
        packet.decode(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        ADD_FAILURE() << "short payload accepted";
    } catch (const ExceptionType& e) {
        EXPECT_EQ(e.which(), ExceptionType::Case::dataPacketException);
        EXPECT_NE(e.message().find("ID: 25"), std::string::npos) << e.message();
    }
    EXPECT_EQ(packet.mA, 0x1234);
    EXPECT_EQ(packet.mB, 0x12345678u);

    packet.setType(DataPacket::DP_TYPE_SET);
    try {
        // Six bytes is a sufficient length, which leaves the type as the only ground for refusal.
        packet.decode(std::vector<uint8_t>(6, 0));
        ADD_FAILURE() << "unsupported type accepted";
    } catch (const ExceptionType& e) {
        EXPECT_EQ(e.message(), "ID:25: impossible to decode Type:1");
    }
    EXPECT_EQ(packet.mA, 0x1234);
    try {
        (void)packet.encode();
        ADD_FAILURE() << "unsupported type encoded";
    } catch (const ExceptionType& e) {
        EXPECT_EQ(e.message(), "ID: 25 : impossible to encode Type: 1)");
    }
}

}  // namespace
