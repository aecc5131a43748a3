/*
 * Checks how packet errors compare, how they are caught and what text they carry. Errors are
 * thrown and caught by area, each area having its own C++ type, so handlers can tell them apart.
 * The last test builds the message for a packet of the wrong type out of the packet itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "tethering/packet/DataPacket.h"
#include "tethering/packet/Errors.h"
#include "tethering/packet/ExceptionType.h"

using tethering::DataPacket;
using tethering::ExceptionType;
namespace Errors = tethering::Errors;

TEST(PacketErrors, CasesCompareEqualOnlyToThemselves) {
    EXPECT_EQ(Errors::DataPacket::wrongType, Errors::DataPacket::wrongType);
    EXPECT_NE(Errors::DataPacket::wrongType, Errors::DataPacket::decodeBaseClass);
    EXPECT_NE(Errors::DataPacket::wrongType, Errors::DataPacket::encodeBaseClass);
    EXPECT_NE(Errors::DataPacket::decodeBaseClass, Errors::DataPacket::encodeBaseClass);
    EXPECT_EQ(ExceptionType::outOfStock, ExceptionType::outOfStock);
    EXPECT_NE(ExceptionType::outOfStock, ExceptionType::nullPointError);
    // The amount is part of the comparison: two errors of the same case with 3 and 4 are
    // different.
    EXPECT_EQ(ExceptionType::insufficientFunds(3), ExceptionType::insufficientFunds(3));
    EXPECT_NE(ExceptionType::insufficientFunds(3), ExceptionType::insufficientFunds(4));
}

TEST(PacketErrors, EachAreaIsCaughtOnlyByItsOwnType) {
    // Handlers are tried from top to bottom, so an error whose type derived from one listed
    // earlier would return that earlier name and fail the test. An error that matches none leaves
    // the lambda as an exception.
    auto caughtAs = [](auto thrower) {
        try {
            thrower();
        } catch (const Errors::DataPacketConfiguration&) {
            return std::string("configuration");
        } catch (const Errors::DataPacket&) {
            return std::string("packet");
        } catch (const Errors::IMEI&) {
            return std::string("imei");
        } catch (const ExceptionType&) {
            return std::string("exception type");
        } catch (const Errors::Errors&) {
            return std::string("state");
        } catch (const Errors::Convert&) {
            return std::string("convert");
        }
        // Reached only when the thrower returns without throwing.
        return std::string("nothing");
    };
    EXPECT_EQ(caughtAs([] { throw Errors::DataPacketConfiguration::packetNotExist; }), "configuration");
    EXPECT_EQ(caughtAs([] { throw Errors::DataPacket::wrongType; }), "packet");
    EXPECT_EQ(caughtAs([] { throw Errors::IMEI::bufferIsEmpty; }), "imei");
    EXPECT_EQ(caughtAs([] { throw ExceptionType::dataPacketException("x"); }), "exception type");
    EXPECT_EQ(caughtAs([] { throw Errors::Errors::illegalState("x"); }), "state");
    EXPECT_EQ(caughtAs([] { throw Errors::Convert::valueNonPossible; }), "convert");
}

TEST(PacketErrors, MessagesTravelUnchanged) {
    // The spaces at both ends must survive, in message() as well as in what().
    EXPECT_EQ(ExceptionType::dataPacketException("  odd text ").message(), "  odd text ");
    EXPECT_STREQ(ExceptionType::dataPacketException("  odd text ").what(), "  odd text ");
    EXPECT_EQ(Errors::Errors::illegalState("state text").message(), "state text");
    EXPECT_EQ(ExceptionType::insufficientFunds(-7).coinsNeeded(), -7);
}

// The text is prefix, id, middle, type and ending joined with nothing added. The last case shows
// it: "ID:", 16383, "impossible to encode Type:", 2 and a space give "ID:16383impossible to encode
// Type:2 ".
TEST(PacketErrors, TypeFailureMessageIsBuiltFromThePacketsIdAndType) {
    struct Case { uint16_t id; uint8_t type; const char* prefix; const char* middle; const char* ending; const char* expected; };
    const Case cases[] = {
        {0, 0, "ID: ", ": impossible to decode Type: ", "", "ID: 0: impossible to decode Type: 0"},
        {25, 1, "ID:", ": impossible to decode Type:", "", "ID:25: impossible to decode Type:1"},
        {25, 1, "ID: ", " : impossible to encode Type: ", ")", "ID: 25 : impossible to encode Type: 1)"},
        {16383, 2, "ID:", "impossible to encode Type:", " ", "ID:16383impossible to encode Type:2 "},
    };
    for (const auto& c : cases) {
        // The constructor takes the type first and then the id, the reverse of their order in the
        // table and in the message.
        DataPacket packet(c.type, c.id);
        EXPECT_EQ(ExceptionType::dataPacketException(packet, c.prefix, c.middle, c.ending).message(), c.expected);
    }
}
