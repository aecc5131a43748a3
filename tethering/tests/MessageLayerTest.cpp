// The tag's message layer over the shipped packet configuration: send, receive, refusals.
#include <any>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/device/Parameters.h"
#include "tethering/datapacket/device/Ping.h"
#include "tethering/datapacket/logs/Reset.h"
#include "tethering/link/J6Application.h"
#include "tethering/link/J6Transport.h"
#include "tethering/link/J6Utils.h"
#include "tethering/tests/LinkBytes.h"

namespace tethering {
namespace {

using link_bytes::Bytes;
using link_bytes::withChecksum;

// The packets keep the type they are created with, which is GET for SwVersion.
std::shared_ptr<Packets> contentOf(std::initializer_list<const char*> classNames) {
    auto packets = std::make_shared<Packets>();
    for (const char* name : classNames) packets->addDataPacket(getPacketFromString(name));
    return packets;
}

// Each test gets a fresh layer with captured console output. Members are built in the order they
// are declared, so the environment and the capture exist before the layer and outlive it.
class MessageLayer : public ::testing::Test {
protected:
    // An empty result becomes nullptr, so a dropped message can be tested like a pointer. A result
    // holding another type would make any_cast throw and fail the test.
    std::shared_ptr<Packets> received(const Bytes& message) {
        auto result = layer.receive(message);
        return result.has_value() ? std::any_cast<std::shared_ptr<Packets>>(result) : nullptr;
    }

    platform::TestEnvironment env;
    platform::Console::Capture console;
    J6Application layer;
};

TEST_F(MessageLayer, SendsOnePacketAsMessageAndAsFrame) {
    layer.setTransmittContent(contentOf({"SwVersion"}));  // id 2, GET: word 08 00
    // The length byte 0x06 is 3 << 1: two packet bytes plus the checksum. The checksum is the XOR
    // of the bytes before it: 55 ^ 23 ^ 06 ^ 08 ^ 00 = 78.
    EXPECT_EQ(layer.transmitt(), (Bytes{0x55, 0x23, 0x06, 0x08, 0x00, 0x78}));

    J6Transport transport(false);
    // Once a lower layer is set, transmitt() returns the framed bytes instead of the bare message.
    // The content set above is still there, so it need not be set again.
    layer.setLowerProtocolLayer(&transport);
    transport.setUpperProtocolLayer(&layer);
    const auto frame = layer.transmitt();
    ASSERT_TRUE(frame.has_value());
    // This transport has no upper layer, so it hands back the unframed message bytes, which must
    // equal the message sent without a transport.
    J6Transport plain(false);
    const auto messages = plain.receiveAll(*frame);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(std::any_cast<Bytes>(messages[0]), (Bytes{0x55, 0x23, 0x06, 0x08, 0x00, 0x78}));
}

TEST_F(MessageLayer, LongContentUsesTheTwoByteLength) {
    std::initializer_list<const char*> one = {"SwVersion"};
    auto content = std::make_shared<Packets>();
    // With the checksum the length is 129, just past the 127 that a one-byte length can hold.
    for (int k = 0; k < 64; ++k) content->addDataPacket(getPacketFromString(*one.begin()));  // 128 packet bytes
    layer.setTransmittContent(content);
    const auto message = layer.transmitt().value();
    ASSERT_EQ(message.size(), 2u + 2u + 128u + 1u);
    EXPECT_EQ(message[2], 0x03);  // (129 << 1) | 1 = 0x0103, low byte first
    EXPECT_EQ(message[3], 0x01);
    EXPECT_EQ(Application::readLength(message, 2)->value, 129);
}

TEST_F(MessageLayer, SendRefusals) {
    layer.setTransmittContent(std::make_shared<Packets>());
    // A refusal is an optional that holds an empty byte vector, not an empty optional; callers
    // that test only has_value() would miss it.
    EXPECT_EQ(layer.transmitt(), Bytes{});
    EXPECT_TRUE(console.contains("nil is returned"));

    auto unknown = std::make_shared<Packets>();
    auto packet = std::make_shared<DataPacket>();
    // 999 fits the 14 bits a packet word has for the id, so the refusal comes from looking it up
    // in the configuration.
    packet->setID(999);
    unknown->addDataPacket(packet);
    layer.setTransmittContent(unknown);
    EXPECT_EQ(layer.transmitt(), Bytes{});
    EXPECT_TRUE(console.contains("Error: Packet with id = 999 doesn't exist."));
}

TEST_F(MessageLayer, ReceivesPacketsWithAndWithoutImei) {
    // Reset: id 9, STATUS, two payload bytes; word 26 00.
    auto noImei = received(withChecksum({0x55, 0x23, 0x0A, 0x26, 0x00, 0x01, 0x02}));
    ASSERT_TRUE(noImei);
    ASSERT_EQ(noImei->getDataPackets().size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<Reset>(noImei->getDataPackets()[0]), nullptr);
    // The length byte 0x0A is 5 << 1: two word bytes, two payload bytes and the checksum.
    EXPECT_EQ(layer.getLenght(), 5);

    const Bytes imei = {0x35, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x03};
    // Control 0x03 lacks the 0x20 bit of 0x23, so eight IMEI bytes follow the length. The length
    // stays 0x0A although the message grew, because it does not count the IMEI.
    Bytes withImei = {0x55, 0x03, 0x0A};
    withImei.insert(withImei.end(), imei.begin(), imei.end());
    withImei.insert(withImei.end(), {0x26, 0x00, 0x01, 0x02});
    auto carrying = received(withChecksum(withImei));
    ASSERT_TRUE(carrying);
    EXPECT_EQ(carrying->getDataPackets().size(), 1u);
    EXPECT_EQ(layer.getRawIMEI(), imei);

    // Two-byte length: 05 01 is 0x82, too long for these bytes.
    EXPECT_EQ(received(withChecksum({0x55, 0x23, 0x05, 0x01, 0x26, 0x00, 0x01, 0x02})), nullptr);
    // The length is 0x0105 >> 1 = 0x82. It is stored before the message is refused, so the getter
    // may report the length of a dropped message.
    EXPECT_EQ(layer.getLenght(), 0x82);
}

TEST_F(MessageLayer, RefusedAndStoppedMessages) {
    struct Case {
        const char* what;
        Bytes message;
        size_t packets;  // 0: nothing yielded
        const char* line;
    };
    // Packets decoded before a bad one are kept, those after it are lost. In the 0x16 cases the
    // length is 11: a Reset (4 bytes), the bad word (2), another Reset (4) and the checksum, and
    // only the first Reset comes out. FE FF is id 16383 with type 2, and 24 00 is id 9 with type
    // 0. In the last case one payload byte is present where two are configured.
    const std::vector<Case> cases = {
        {"checksum mismatch", {0x55, 0x23, 0x0A, 0x26, 0x00, 0x01, 0x02, 0x00}, 0, "Message dropped: checksum does not match"},
        {"length past the data", withChecksum({0x55, 0x23, 0x20, 0x26, 0x00, 0x01, 0x02}), 0, "Message dropped: length"},
        {"not a message", {0x54, 0x23, 0x0A}, 0, ""},
        {"unknown id stops the message", withChecksum({0x55, 0x23, 0x16, 0x26, 0x00, 0x01, 0x02, 0xFE, 0xFF, 0x26, 0x00, 0x01, 0x02}), 1,
         "Data packet: 16383 not found"},
        {"type not foreseen stops the message", withChecksum({0x55, 0x23, 0x16, 0x26, 0x00, 0x01, 0x02, 0x24, 0x00, 0x26, 0x00, 0x01, 0x02}), 1,
         "Data packet: 9 type: GET not foreseen"},
        {"type 3", withChecksum({0x55, 0x23, 0x0A, 0x27, 0x00, 0x01, 0x02}), 0, "Data packet: 9 type: 3 not valid"},
        {"payload shorter than configured", withChecksum({0x55, 0x23, 0x08, 0x26, 0x00, 0x01}), 0,
         "J6Application receive() Required iCont >= pDataReceived iCount 2 1"},
    };
    for (const auto& c : cases) {
        // Without this, a line left by an earlier case could satisfy the check of a later one.
        console.clear();
        auto packets = received(c.message);
        // A missing result and an empty packet list both count as 0, so the table does not tell
        // them apart.
        EXPECT_EQ(packets ? packets->getDataPackets().size() : 0u, c.packets) << c.what;
        EXPECT_TRUE(*c.line == 0 || console.contains(c.line)) << c.what;
    }
}

TEST_F(MessageLayer, FramedMessageReachesTheLayerThroughTheTransport) {
    J6Transport transport(false);
    transport.setUpperProtocolLayer(&layer);
    layer.setLowerProtocolLayer(&transport);
    J6Transport sender(false);
    // The sender has no upper layer, so its content is the finished message bytes and it only adds
    // the framing.
    sender.setTransmittContent(withChecksum({0x55, 0x23, 0x0A, 0x26, 0x00, 0x01, 0x02}));
    // The transport passes each unframed message up and returns one entry per message, holding
    // what the upper layer made of it: packets here, not bytes.
    const auto results = std::any_cast<std::vector<std::any>>(transport.receive(sender.transmitt().value()));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::any_cast<std::shared_ptr<Packets>>(results[0])->getDataPackets().size(), 1u);
}

TEST_F(MessageLayer, PacketWithoutPayloadIsReceivedEmpty) {
    // The keep-alive answer: Ping, id 36, configured with no payload; word 90 00 (GET) or 92 00 (STATUS).
    for (uint8_t low : {uint8_t{0x90}, uint8_t{0x92}}) {
        // The length 0x06 covers only the word and the checksum, so the packet must be accepted
        // with no bytes left for a payload.
        auto packets = received(withChecksum({0x55, 0x23, 0x06, low, 0x00}));
        ASSERT_TRUE(packets) << int(low);
        ASSERT_EQ(packets->getDataPackets().size(), 1u) << int(low);
        const auto ping = std::dynamic_pointer_cast<Ping>(packets->getDataPackets()[0]);
        ASSERT_TRUE(ping) << int(low);
        // The low two bits of the word are the type: 0x90 & 3 = 0 and 0x92 & 3 = 2.
        EXPECT_EQ(ping->getType(), low & 3) << int(low);
    }
    // Beside another packet, and through the framing layer.
    J6Transport transport(false);
    // Receiving needs only this upward link; the layer's lower link is used for sending.
    transport.setUpperProtocolLayer(&layer);
    J6Transport sender(false);
    // Length 7 is Ping (2), Reset (4) and the checksum. If Ping took even one payload byte, the
    // Reset word would be read from the wrong place.
    sender.setTransmittContent(withChecksum({0x55, 0x23, 0x0E, 0x92, 0x00, 0x26, 0x00, 0x01, 0x02}));
    const auto results = transport.receiveAll(sender.transmitt().value());
    ASSERT_EQ(results.size(), 1u);
    const auto packets = std::any_cast<std::shared_ptr<Packets>>(results[0])->getDataPackets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<Ping>(packets[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<Reset>(packets[1]));
}

TEST_F(MessageLayer, VariableSizePacketEndsWhereItsHeaderSays) {
    // Parameters status (id 8, word 22 00): parameter 0x0102 at offset 0 with 3 values, then a Reset.
    const Bytes parameters = {0x22, 0x00, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC};
    const Bytes reset = {0x26, 0x00, 0x02, 0x01};
    // (11 + 4 + 1) << 1 = 0x20. The one-byte form holds only while the sum stays at 127 or less.
    Bytes message = {0x55, 0x23, static_cast<uint8_t>((parameters.size() + reset.size() + 1) << 1)};
    message.insert(message.end(), parameters.begin(), parameters.end());
    message.insert(message.end(), reset.begin(), reset.end());
    auto packets = received(withChecksum(message));
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->getDataPackets().size(), 2u);
    const auto values = std::dynamic_pointer_cast<Parameters>(packets->getDataPackets()[0]);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->getParamId(), 0x0102);
    EXPECT_EQ(values->getSize(), 3);
    EXPECT_EQ(values->getValues(), (Bytes{0xAA, 0xBB, 0xCC}));
    // The Reset decodes correctly only if Parameters took exactly the three values its count
    // gives.
    const auto after = std::dynamic_pointer_cast<Reset>(packets->getDataPackets()[1]);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->toString(), "Reset: [Device= Optional(2), Operation= Optional(1) ]");
}

TEST_F(MessageLayer, GenericSendRefusesALengthItsFieldCannotHold) {
    struct Case {
        size_t packets;  // two bytes each
        bool sent;
    };
    // The two-byte field has 15 bits for the length, at most 32767. 16383 packets make 32766 bytes
    // and fit; 16384 make 32768 and do not.
    const Case cases[] = {{16383, true}, {16384, false}};
    for (const auto& c : cases) {
        Application generic;
        auto content = std::make_shared<Packets>();
        for (size_t k = 0; k < c.packets; ++k) content->addDataPacket(getPacketFromString("SwVersion"));
        generic.setTransmittContent(content);
        console.clear();
        const auto message = generic.transmitt();
        ASSERT_TRUE(message.has_value()) << c.packets;
        // Start byte, control byte, two-byte length, the IMEI's binary form, packets; no checksum unless asked for.
        const size_t whole = 2 + 2 + content->getImei()->getImeiBinary().size() + 2 * c.packets;
        EXPECT_EQ(message->size(), c.sent ? whole : 0u) << c.packets;
        if (!c.sent) {
            EXPECT_TRUE(console.contains("Message too long: 32768 packet bytes")) << c.packets;
        } else {
            // The generic layer counts the packet bytes alone, without the IMEI or a checksum.
            EXPECT_EQ(Application::readLength(*message, 2)->value, 32766) << c.packets;
        }
    }
}

}  // namespace
}  // namespace tethering
