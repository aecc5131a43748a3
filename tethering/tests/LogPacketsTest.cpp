// Byte layouts, type checks, refused payloads and text forms of the log download and firmware
// update packets.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/logs/AreaLogInfo.h"
#include "tethering/datapacket/logs/Debug.h"
#include "tethering/datapacket/logs/DebugWithDumpData.h"
#include "tethering/datapacket/logs/Flash.h"
#include "tethering/datapacket/logs/FotaBlockData.h"
#include "tethering/datapacket/logs/FotaBlockRequest.h"
#include "tethering/datapacket/logs/FotaManagement.h"
#include "tethering/datapacket/logs/J6LogData.h"
#include "tethering/datapacket/logs/LogAck.h"
#include "tethering/datapacket/logs/LogData.h"
#include "tethering/datapacket/logs/LogStart.h"
#include "tethering/datapacket/logs/LoggingLevel.h"
#include "tethering/datapacket/logs/Reset.h"
#include "tethering/datapacket/logs/SwVersion.h"
#include "tethering/packet/Errors.h"
#include "tethering/tests/PacketErrorText.h"
#include "tethering/tests/PacketTypes.h"
#include <nlohmann/json.hpp>

namespace tethering {
namespace {

using testing::packetError;

using Bytes = std::vector<uint8_t>;
using Make = std::function<std::shared_ptr<DataPacket>()>;

// Builds no packet itself: it returns a function that constructs a T from copies of the arguments
// each time it is called. The tables can thus hold packets of different classes, and a constructor
// runs only when the loop reaches its case.
template <typename T, typename... Args>
Make make(Args... args) {
    return [=] { return std::make_shared<T>(args...); };
}

// As make(), but for packets that need setters: the packet is constructed with the type, then
// `fill` sets its fields. Each call gives a new packet, so one use cannot leave fields behind for
// the next.
template <typename T>
Make with(uint8_t type, std::function<void(T&)> fill) {
    return [=] {
        auto packet = std::make_shared<T>(type);
        fill(*packet);
        return packet;
    };
}

Bytes join(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Bytes that go up by one from `first` and wrap at 256, so a shifted or cut copy is noticed:
// counting(3, 5) is 5, 6, 7, and counting(256, 1) runs from 1 to 255 and ends with 0.
Bytes counting(std::size_t count, uint8_t first = 0) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// What a packet shows of itself: its text form and its JSON members.
std::string state(const DataPacket& packet) { return packet.toString() + " " + packet.toDictionary().dump(); }

class LogPackets : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

// The first two bytes are the packet word, low byte first: the id shifted left by two plus the
// type (get 0, set 1, status 2). A log start is id 12 of type set, so 12 * 4 + 1 = 49 = 0x31. The
// payload follows, and its longer numbers also have the low byte first: size 300 is 0x012C and is
// sent as 2C 01.
TEST_F(LogPackets, EncodeToTheirByteLayouts) {
    struct Case {
        const char* what;
        Make packet;
        Bytes bytes;
    };
    const Case cases[] = {
        {"area log request", make<AreaLogInfo>(GET), {0x80, 0x00}},
        {"area log request made without a type", make<AreaLogInfo>(), {0x80, 0x00}},
        {"log start", make<LogStart>(SET), {0x31, 0x00}},
        {"acknowledgement of handle 7, size 300",
         with<LogAck>(SET, [](LogAck& p) { p.setHandle(7); p.setSize(300); }), {0x35, 0x00, 0x07, 0x2C, 0x01}},
        {"acknowledgement of the largest size", with<LogAck>(SET, [](LogAck& p) { p.setSize(65535); }),
         {0x35, 0x00, 0x00, 0xFF, 0xFF}},
        {"acknowledgement made without a type is still encoded", make<LogAck>(), {0x34, 0x00, 0x00, 0x00, 0x00}},
        {"update start", with<FotaManagement>(SET, [](FotaManagement& p) {
             // An update packet is the word 0x59, 0x00 (id 22, set), then the update code, a flag
             // byte and four bytes of CRC. Start is code 0, so the whole payload is zeros.
             p.setTypeFota(FotaManagement::FOTA_SOFTWARE_UPDATE_START); }), {0x59, 0x00, 0, 0, 0, 0, 0, 0}},
        {"update stop", with<FotaManagement>(SET, [](FotaManagement& p) {
             p.setTypeFota(FotaManagement::FOTA_SOFTWARE_UPDATE_STOP); }), {0x59, 0x00, 2, 0, 0, 0, 0, 0}},
        {"update end with the launch flag and the CRC 0x12345678",
         with<FotaManagement>(SET, [](FotaManagement& p) {
             p.setTypeFota(FotaManagement::FOTA_SOFTWARE_UPDATE_END);
             // 305419896 is 0x12345678 and travels low byte first as 78 56 34 12.
             p.setCrc32(305419896);
             p.setLaunchBootLoader(true); }), {0x59, 0x00, 0x01, 0x01, 0x78, 0x56, 0x34, 0x12}},
        {"update end with all flags; only the low 32 bits of the CRC travel",
         with<FotaManagement>(SET, [](FotaManagement& p) {
             p.setTypeFota(FotaManagement::FOTA_SOFTWARE_UPDATE_END);
             // The value needs 33 bits: the top 1 is cut off and 0x12345678 is left, the same four
             // bytes as in the case above.
             p.setCrc32(0x1'1234'5678);
             p.setLaunchBootLoader(true);
             // The launch flag alone gave 0x01; these two add the bits 0x02 and 0x04 between them,
             // which makes the flag byte 0x07.
             p.setRestoreAreaParam(true);
             p.setEraseAreaLog(true); }), {0x59, 0x00, 0x01, 0x07, 0x78, 0x56, 0x34, 0x12}},
        {"flags and CRC of a start are not sent", with<FotaManagement>(SET, [](FotaManagement& p) {
             // No update code is set here, so it stays at 0, the start. The flags and the CRC are
             // held by the packet, yet the payload is zeros: in this table they travel with the
             // end code alone.
             p.setCrc32(99);
             p.setLaunchBootLoader(true);
             p.setEraseAreaLog(true); }), {0x59, 0x00, 0, 0, 0, 0, 0, 0}},
        {"update fail code is still encoded", with<FotaManagement>(SET, [](FotaManagement& p) {
             // A code such as 4 (fail) or 5 (restart) does not make encode() throw: the code goes
             // out, followed by five zeros.
             p.setTypeFota(FotaManagement::FOTA_SOFTWARE_UPDATE_FAIL); }), {0x59, 0x00, 4, 0, 0, 0, 0, 0}},
        {"update restart code is still encoded", with<FotaManagement>(SET, [](FotaManagement& p) {
             p.setTypeFota(FotaManagement::FOTA_SOFTWARE_UPDATE_RESTART); }), {0x59, 0x00, 5, 0, 0, 0, 0, 0}},
        {"update packet of type status is still encoded", make<FotaManagement>(STATUS), {0x5A, 0x00, 0, 0, 0, 0, 0, 0}},
        {"version request", make<SwVersion>(GET), {0x08, 0x00}},
        {"version of type status: the packet word alone", make<SwVersion>(STATUS), {0x0A, 0x00}},
        {"version of type set: the packet word alone", make<SwVersion>(SET), {0x09, 0x00}},
        {"reset of the accelerometer by hardware", with<Reset>(STATUS, [](Reset& p) {
             p.setDevice(Reset::RESET_DEVICE_TRIAX);
             p.setOperation(Reset::RESET_OPERATION_HW); }), {0x26, 0x00, 0x02, 0x01}},
        {"reset codes outside the tables", with<Reset>(STATUS, [](Reset& p) {
             p.setDevice(9);
             p.setOperation(200); }), {0x26, 0x00, 0x09, 0xC8}},
        {"flash erase of everything", with<Flash>(GET, [](Flash& p) {
             p.setDevOperation(Flash::FLASH_ERASE_EXT_ALL_AND_RESET); }), {0x28, 0x00, 0xFF}},
        {"fresh flash", make<Flash>(GET), {0x28, 0x00, 0x00}},
        {"logging level request", make<LoggingLevel>(GET), {0xB0, 0x00}},
        {"logging levels left unchanged", [] {
             // Made without a type and given one afterwards, because the two ways of construction
             // differ: without a type the packet starts with sixteen levels of 9, with a type it
             // has no levels and encodes sixteen zeros.
             auto p = std::make_shared<LoggingLevel>();
             p->setType(SET);
             return p;
         }, join({0xB1, 0x00}, Bytes(16, 9))},
        {"logging levels never given are sent as zeros", make<LoggingLevel>(SET), join({0xB1, 0x00}, Bytes(16, 0))},
        {"three logging levels, then zeros",
         with<LoggingLevel>(SET, [](LoggingLevel& p) { p.setLoggingLevel({1, 2, 3}); }),
         join({0xB1, 0x00, 1, 2, 3}, Bytes(13, 0))},
        {"debug packets encode to nothing", make<Debug>(STATUS), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.packet()->encode(), c.bytes) << c.what;
}

TEST_F(LogPackets, RefuseToEncodeWhatTheApplicationDoesNotSend) {
    struct Case {
        const char* what;
        Make packet;
        std::string text;
    };
    // Refusing means throwing: encode() has to raise a packet error with exactly this text. The
    // texts differ from class to class in their spacing and in a closing bracket, and are compared
    // as they stand.
    const Case cases[] = {
        {"area log answer", make<AreaLogInfo>(STATUS), "ID: 32: impossible to encode Type: 2"},
        {"log start made without a type", make<LogStart>(), "ID: 12 : impossible to encode Type: 0)"},
        {"block request", make<FotaBlockRequest>(), "ID: 23 : impossible to encode Type: 0"},
        {"block data of type get", make<FotaBlockData>(), "ID: 24 : impossible to encode Type: 0)"},
        {"block data without data, before the configuration is read", make<FotaBlockData>(SET),
         "ID: 24 : no data to send"},
        {"reset of type get", with<Reset>(GET, [](Reset& p) { p.setDevice(1); p.setOperation(1); }),
         "ID:9: impossible to encode Type:0"},
        {"reset of type set", with<Reset>(SET, [](Reset& p) { p.setDevice(1); p.setOperation(1); }),
         "ID:9: impossible to encode Type:1"},
        {"flash of type set", make<Flash>(SET), "ID: 10 : impossible to encode Type: 1)"},
        {"logging level answer", make<LoggingLevel>(STATUS), "ID:44: impossible to encode Type:2"},
        {"debug dump", make<DebugWithDumpData>(STATUS), "ID: 46 : impossible to encode Type: 2)"},
        // A size that does not fit the 16-bit field would acknowledge another amount.
        {"acknowledgement of a size above 16 bits", with<LogAck>(SET, [](LogAck& p) { p.setSize(65536); }),
         "ID: 13: size out of range: 65536"},
        {"acknowledgement of a negative size", with<LogAck>(SET, [](LogAck& p) { p.setSize(-1); }),
         "ID: 13: size out of range: -1"},
        {"reset whose codes were never set", make<Reset>(STATUS), "ID:9: device or operation not set"},
    };
    for (const auto& c : cases) {
        // Built outside the lambda, so a constructor that throws is not taken for a refused
        // encode.
        auto packet = c.packet();
        EXPECT_EQ(packetError([&] { (void)packet->encode(); }), c.text) << c.what;
    }
}

TEST_F(LogPackets, RefuseToDecodeOtherTypesAndKeepTheirFields) {
    struct Case {
        const char* what;
        Make packet;
        Bytes payload;
        std::string text;
    };
    // Several cases first set a field to a value the payload would change, such as flash operation
    // 2 against a payload of 3. A decode that writes before it checks the type is then caught by
    // the comparison of the states.
    const Case cases[] = {
        {"area log request", with<AreaLogInfo>(GET, [](AreaLogInfo& p) { p.setUsedSize(5); }), Bytes(12, 1),
         "ID: 32: impossible to decode Type: 0"},
        {"log start of type status", make<LogStart>(STATUS), {}, "ID: 12 : impossible to decode Type: 2)"},
        {"log start of type set", make<LogStart>(SET), {1, 2}, "ID: 12 : impossible to decode Type: 1)"},
        {"block request of type status", with<FotaBlockRequest>(STATUS, [](FotaBlockRequest& p) {
             p.setBlockRequested(9); }), {0x03, 0x2A, 0x00, 0x01, 0x00, 0x00}, "ID: 23 : impossible to decode Type: 2)"},
        {"block data of type set", make<FotaBlockData>(SET), Bytes(8, 0), "ID: 24 : impossible to decode Type: 1)"},
        {"block data of type status", make<FotaBlockData>(STATUS), {}, "ID: 24 : impossible to decode Type: 2)"},
        {"reset of type get", with<Reset>(GET, [](Reset& p) { p.setDevice(4); }), {2, 1},
         "ID:9: impossible to decode Type:0"},
        {"reset of type set", make<Reset>(SET), {2, 1}, "ID:9: impossible to decode Type:1"},
        {"flash of type get", with<Flash>(GET, [](Flash& p) { p.setDevOperation(2); }), {3},
         "ID: 10 : impossible to decode Type: 0)"},
        {"logging level of type get", make<LoggingLevel>(GET), Bytes(16, 1), "ID:44: impossible to decode Type:0"},
        {"debug dump of type set", with<DebugWithDumpData>(SET, [](DebugWithDumpData& p) { p.setPktCnt(3); }),
         Bytes(261, 7), "ID: 46 : impossible to decode Type: 1)"},
    };
    for (const auto& c : cases) {
        auto packet = c.packet();
        const std::string before = state(*packet);
        EXPECT_EQ(packetError([&] { packet->decode(c.payload); }), c.text) << c.what;
        EXPECT_EQ(state(*packet), before) << c.what;
    }
}

TEST_F(LogPackets, RefuseShortPayloadsAndKeepTheirFields) {
    struct Case {
        const char* what;
        Make packet;
        Bytes payload;
    };
    // The area log answer needs 12 bytes, the version 9, the reset 2 and the debug packet 4. The
    // dump needs 5 bytes of header plus the length of its own buffer: 5 + 256 = 261 as
    // constructed, so 260 are refused, and 5 + 10 = 15 with a 10-byte buffer, so 14 are refused.
    const Case cases[] = {
        {"area log answer of 11 bytes", with<AreaLogInfo>(STATUS, [](AreaLogInfo& p) { p.setSentAcked(3); }),
         Bytes(11, 0xFF)},
        {"version of 8 bytes", make<SwVersion>(STATUS), Bytes(8, 0x11)},
        {"reset of one byte", with<Reset>(STATUS, [](Reset& p) { p.setOperation(1); }), {2}},
        {"flash without payload", with<Flash>(STATUS, [](Flash& p) { p.setDevOperation(2); }), {}},
        {"debug of 3 bytes", make<Debug>(STATUS), {1, 0, 2}},
        {"debug of another type, 1 byte", make<Debug>(GET), {1}},
        {"debug dump one byte short", make<DebugWithDumpData>(STATUS), Bytes(260, 1)},
        {"debug dump shorter than a 10-byte dump buffer",
         with<DebugWithDumpData>(STATUS, [](DebugWithDumpData& p) { p.setDumpData(Bytes(10, 0)); }), Bytes(14, 1)},
    };
    for (const auto& c : cases) {
        auto packet = c.packet();
        const std::string before = state(*packet);
        EXPECT_FALSE(packetError([&] { packet->decode(c.payload); }).empty()) << c.what;
        EXPECT_EQ(state(*packet), before) << c.what;
    }
}

TEST_F(LogPackets, DecodeTheirPayloads) {
    struct Case {
        const char* what;
        Make packet;
        Bytes payload;
        const char* members;  // the JSON members after the decode
    };
    // Numbers are read low byte first and as unsigned: 00 10 00 00 is 0x1000 = 4096, 34 12 is
    // 0x1234 = 4660, and four bytes of FF give 4294967295 instead of -1. The area log answer
    // accepts a byte too many: its second payload has 13 where 12 are read.
    const Case cases[] = {
        {"area log sizes", make<AreaLogInfo>(STATUS), {0x00, 0x10, 0, 0, 0x00, 0x04, 0, 0, 0x00, 0x01, 0, 0},
         R"({"mlAreaLogSize":4096,"mlUsedSize":1024,"mlSentAcked":256})"},
        {"area log sizes are unsigned", make<AreaLogInfo>(STATUS), join(Bytes(4, 0xFF), Bytes(9, 0)),
         R"({"mlAreaLogSize":4294967295,"mlUsedSize":0,"mlSentAcked":0})"},
        {"version", make<SwVersion>(STATUS), {0x01, 0x02, 0x03, 0x04, 0x78, 0x56, 0x34, 0x12, 0x01},
         R"({"product":1,"transport":2,"application":3,"label":4,"ver":305419896,"bank":1})"},
        {"version number is unsigned", make<SwVersion>(STATUS), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0},
         R"({"product":0,"transport":0,"application":0,"label":0,"ver":4294967295,"bank":0})"},
        {"version of ten bytes: the tenth is ignored", make<SwVersion>(STATUS), {9, 8, 7, 6, 5, 0, 0, 0, 4, 3},
         R"({"product":9,"transport":8,"application":7,"label":6,"ver":5,"bank":4})"},
        {"version of another type is still read", make<SwVersion>(GET), {1, 1, 1, 1, 1, 0, 0, 0, 1},
         R"({"product":1,"transport":1,"application":1,"label":1,"ver":1,"bank":1})"},
        {"reset", make<Reset>(STATUS), {0x02, 0x01}, R"({"mbDevice":2,"mbOperation":1})"},
        {"flash: the second byte is ignored", make<Flash>(STATUS), {0x03, 0x7F}, R"({"mbDevOperation":3})"},
        {"flash operation outside the table", make<Flash>(STATUS), {0x00}, R"({"mbDevOperation":0})"},
        {"logging levels: the first 16 of 20", make<LoggingLevel>(STATUS), counting(20),
         R"({"loggingLevel":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})"},
        {"logging levels: 3 bytes give 3 levels", make<LoggingLevel>(STATUS), {5, 0, 9},
         R"({"loggingLevel":[5,0,9]})"},
        {"logging levels: an empty payload gives none", make<LoggingLevel>(STATUS), {}, R"({"loggingLevel":[]})"},
        {"debug code and datum", make<Debug>(STATUS), {0x01, 0x00, 0x34, 0x12},
         R"({"MY_ID":35,"miDbgCode":1,"miDbgData":4660})"},
        {"debug values are unsigned", make<Debug>(STATUS), {0xFF, 0xFF, 0xFF, 0xFF},
         R"({"MY_ID":35,"miDbgCode":65535,"miDbgData":65535})"},
        {"debug of another type is still read", make<Debug>(GET), {0x02, 0x00, 0x00, 0x00},
         R"({"MY_ID":35,"miDbgCode":2,"miDbgData":0})"},
        {"block request for block 42 in bank 1", make<FotaBlockRequest>(), {0x03, 0x2A, 0x00, 0x01, 0x00, 0x00},
         R"({"blockRequested":42,"bank":1})"},
        {"block request: the last two bytes are not read", make<FotaBlockRequest>(GET),
         {0x03, 0xFF, 0xFF, 0x00, 0x77, 0x77}, R"({"blockRequested":65535,"bank":0})"},
        {"update completed", make<FotaManagement>(STATUS), {0x81},
         R"({"mbTypeFota":129,"molaunchBootLoader":false,"morestoreAreaParam":false,"moeraseAreaLog":false,"micrc32":0})"},
        {"update accepted: further bytes ignored", make<FotaManagement>(STATUS), {0x80, 0xFF, 0xFF},
         R"({"mbTypeFota":128,"molaunchBootLoader":false,"morestoreAreaParam":false,"moeraseAreaLog":false,"micrc32":0})"},
        {"an unknown answer code is kept", make<FotaManagement>(STATUS), {0x85},
         R"({"mbTypeFota":133,"molaunchBootLoader":false,"morestoreAreaParam":false,"moeraseAreaLog":false,"micrc32":0})"},
        {"an empty answer changes nothing", with<FotaManagement>(STATUS, [](FotaManagement& p) { p.setTypeFota(2); }),
         {},
         R"({"mbTypeFota":2,"molaunchBootLoader":false,"morestoreAreaParam":false,"moeraseAreaLog":false,"micrc32":0})"},
    };
    for (const auto& c : cases) {
        auto packet = c.packet();
        // An exception here would fail the test, so the table also shows which types are let
        // through: the version and the debug packet read a payload for type get too, although they
        // log it.
        packet->decode(c.payload);
        // Compared as text, so the order of the members counts as well as their values.
        EXPECT_EQ(packet->toDictionary().dump(), c.members) << c.what;
    }
}

TEST_F(LogPackets, DebugDumpCopiesAsManyBytesAsItsBuffer) {
    // The header has five bytes: the dump type 0x1234 low byte first, the signature 0xAB and the
    // counts 3 and 9. The 256 dump bytes follow, which makes 261 in all.
    const Bytes payload = join({0x34, 0x12, 0xAB, 3, 9}, counting(256, 1));
    DebugWithDumpData dump(STATUS);
    dump.decode(payload);
    EXPECT_EQ(dump.getDumpType(), 0x1234);
    EXPECT_EQ(dump.getSignature(), 0xAB);
    EXPECT_EQ(dump.getPktCnt(), 3);
    EXPECT_EQ(dump.getPktTotCnt(), 9);
    EXPECT_EQ(dump.getDumpData(), Bytes(payload.begin() + 5, payload.end()));

    DebugWithDumpData longer(STATUS);
    longer.decode(join(payload, Bytes(39, 0xEE)));
    EXPECT_EQ(longer.getDumpData(), dump.getDumpData()) << "bytes after the dump are ignored";

    DebugWithDumpData shortBuffer(STATUS);
    // The buffer set beforehand decides how much is copied: with 10 bytes the decode takes payload
    // bytes 5 to 14 and leaves the other 246.
    shortBuffer.setDumpData(Bytes(10, 0));
    shortBuffer.decode(payload);
    EXPECT_EQ(shortBuffer.getDumpData(), Bytes(payload.begin() + 5, payload.begin() + 15));
}

TEST_F(LogPackets, ShowThemselvesAsText) {
    // Wraps a packet maker so that the packet is also decoded from `payload` before it is
    // returned. Both are captured by copy, since the returned function outlives this call.
    auto decoded = [](Make make, Bytes payload) {
        return [=] {
            auto packet = make();
            packet->decode(payload);
            return packet;
        };
    };
    struct Case {
        const char* what;
        Make packet;
        std::string text;
    };
    // A field without a value prints as nil and one that was given a value as Optional(n), while
    // some classes print the plain number. The uneven blanks and brackets belong to the expected
    // texts: the comparison is exact.
    const Case cases[] = {
        {"fresh area log", make<AreaLogInfo>(), "AreaLogInfo [AreaLogSize= nil, UsedSize= nil, SentAcked= nil]"},
        {"decoded area log",
         decoded(make<AreaLogInfo>(STATUS), {0x00, 0x10, 0, 0, 0x00, 0x04, 0, 0, 0x00, 0x01, 0, 0}),
         "AreaLogInfo [AreaLogSize= Optional(4096), UsedSize= Optional(1024), SentAcked= Optional(256)]"},
        {"log start", make<LogStart>(), "LogStart"},
        {"acknowledgement", with<LogAck>(SET, [](LogAck& p) { p.setHandle(7); p.setSize(300); }),
         "LogAck [Handle= 7 , Size= 300]"},
        {"update end", with<FotaManagement>(SET, [](FotaManagement& p) {
             p.setTypeFota(FotaManagement::FOTA_SOFTWARE_UPDATE_END);
             p.setCrc32(305419896);
             p.setLaunchBootLoader(true); }),
         " [typeFota= 1 launchBootLoader= true restoreAreaParam= false  eraseAreaLog= false crc32= 305419896]"},
        {"block request", decoded(make<FotaBlockRequest>(), {0x03, 0x2A, 0x00, 0x01, 0x00, 0x00}),
         "FotaBlockData[blockRequested=42(),bank=1]"},
        {"fresh block data", make<FotaBlockData>(), "FotaBlockData[blockRequested=nil,offset=nil,mode=nil]"},
        {"block data as the session fills it", with<FotaBlockData>(SET, [](FotaBlockData& p) {
             p.setBlockRequested(7);
             p.setOffset(7);
             // BLOCK_HOLE is mode 0, which still prints as Optional(0) because it has been set; a
             // fresh packet prints nil.
             p.setMode(FotaBlockData::FOTA_SOFTWARE_UPDATE_MODE_BLOCK_HOLE);
             p.setData(Bytes(3, 1)); }),
         "FotaBlockData[blockRequested=Optional(7),offset=Optional(7),mode=Optional(0)]"},
        {"version", decoded(make<SwVersion>(STATUS), {0x01, 0x02, 0x03, 0x04, 0x78, 0x56, 0x34, 0x12, 0x01}),
         "SwVersion: [Product= 1,  Transport= 2, Application= 3,  Label= 4, Ver= 305419896, Bank= 1]"},
        {"fresh reset", make<Reset>(), "Reset: [Device= nil, Operation= nil ]"},
        {"decoded reset", decoded(make<Reset>(STATUS), {0x02, 0x01}), "Reset: [Device= Optional(2), Operation= Optional(1) ]"},
        {"flash", make<Flash>(), "Flash"},
        {"logging levels left unchanged", make<LoggingLevel>(),
         "LoggingLevel [Levels= 09090909090909090909090909090909 ]"},
        {"fresh debug", make<Debug>(), "Debug  [DbgCode= nil , DbgData= nil ]"},
        {"decoded debug", decoded(make<Debug>(STATUS), {0x01, 0x00, 0x34, 0x12}),
         "Debug  [DbgCode= Optional(1) , DbgData= Optional(4660) ]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.packet()->toString(), c.text) << c.what;

    std::string zeros;
    // A fresh dump packet already has 256 zero bytes, and each is printed as a 0 and a blank on a
    // line of its own, so the expected text is built in a loop.
    for (int i = 0; i < 256; ++i) zeros += "0 \n";
    EXPECT_EQ(DebugWithDumpData().toString(),
              "DebugWithDumpData[DumpType=0,Signature=0, PktCnt=0, PktTotCnt=0data [\n" + zeros + "]");
}

TEST_F(LogPackets, LogAndGoOnWhereTheyOnlyReport) {
    struct Case {
        const char* what;
        std::function<void()> action;
        std::string line;
    };
    // In these cases the packet writes a log line and mostly carries on. The log start is the odd
    // one out: it throws as well, and packetError() is there to catch that so the logged line can
    // still be checked. The answer 0x85 is 133, the number in its line.
    const Case cases[] = {
        {"acknowledgement made without a type", [] { (void)LogAck().encode(); },
         "ID: 13: impossible to encode Type: 0"},
        {"received acknowledgement", [] { LogAck(STATUS).decode(Bytes{1, 2, 3}); },
         "ID: 13: impossible to decode Type: 2"},
        {"log start of another type", [] { (void)packetError([] { (void)LogStart(GET).encode(); }); },
         "ID: 12 : impossible to encode Type: 0)"},
        {"update packet of type status", [] { (void)FotaManagement(STATUS).encode(); }, "Unknown exception called"},
        {"update restart", [] {
             FotaManagement p(SET);
             p.setTypeFota(FotaManagement::FOTA_SOFTWARE_UPDATE_RESTART);
             (void)p.encode();
         }, "Unknown exception called"},
        {"update answer of type set", [] { FotaManagement(SET).decode(Bytes{0x80}); }, "Unknown exception called"},
        {"empty update answer", [] { FotaManagement(STATUS).decode(Bytes{}); }, "Unknown exception called"},
        {"update answer to a restart", [] { FotaManagement(STATUS).decode(Bytes{0x85}); }, "Fota type not valid=133"},
        {"update answer 0", [] { FotaManagement(STATUS).decode(Bytes{0x00}); }, "Fota type not valid=0"},
        {"version of type status sent", [] { (void)SwVersion(STATUS).encode(); },
         "ERROR: ID: 2 : impossible to encode Type: 2"},
        {"version answer of another type", [] { SwVersion(GET).decode(Bytes(9, 0)); },
         "ERROR: ID: 2 : impossible to decode Type: 0"},
        {"version answer of ten bytes", [] { SwVersion(STATUS).decode(Bytes(10, 0)); }, "ERROR: ID: 2 : size to large"},
        {"debug of another type", [] { Debug(GET).decode(Bytes{2, 0, 0, 0}); }, "ID: 35 : impossible to decode Type: 0"},
        {"debug sent", [] { (void)Debug(SET).encode(); }, "ID: 35 : impossible to encode Type: 1"},
        {"empty logging level list", [] { LoggingLevel(SET).setLoggingLevel({}); }, "setLoggingLevel: logLevel == []"},
    };
    for (const auto& c : cases) {
        // Without this a line logged by an earlier case, such as the repeated "Unknown exception
        // called", would satisfy the check.
        console.clear();
        c.action();
        EXPECT_TRUE(console.contains(c.line)) << c.what;
    }
    // The counterpart to the table: a known answer code (0x81, which is 129) must log nothing at
    // all.
    console.clear();
    FotaManagement(STATUS).decode(Bytes{0x81});
    EXPECT_TRUE(console.lines().empty()) << "a valid answer is not reported";
}

TEST_F(LogPackets, AcknowledgementDecodeChangesNothing) {
    LogAck ack(SET);
    ack.setHandle(7);
    ack.setSize(300);
    // Read with the layout that encode() writes, these bytes would give handle 1 and size 0x0302 =
    // 770; the packet has to keep 7 and 300.
    ack.decode(Bytes{1, 2, 3});
    EXPECT_EQ(ack.getHandle(), 7);
    EXPECT_EQ(ack.getSize(), 300);
}

TEST_F(LogPackets, BlockRequestRefusesBadRequestsAndKeepsItsFields) {
    struct Case {
        const char* what;
        Bytes payload;
        std::string text;
    };
    // A request is exactly 6 bytes: the code 3, the block number low byte first, the bank (0 or 1)
    // and two bytes that are not read but must be there. Apart from the empty payload, each case
    // breaks one of these rules and keeps the others, so the text tells which check refused it.
    const Case cases[] = {
        {"bank 2", {0x03, 0x2A, 0x00, 0x02, 0x00, 0x00}, "ID: 23 :invalid bank request"},
        {"request code 4", {0x04, 0x2A, 0x00, 0x00, 0x00, 0x00}, "ID: 23 :: invalid block request type"},
        {"5 bytes", {0x03, 0x2A, 0x00, 0x00, 0x00}, "ID: 23 :  payload size wrong"},
        {"7 bytes", {0x03, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00}, "ID: 23 :  payload size wrong"},
        {"no bytes", {}, "ID: 23 : no data to decode"},
    };
    for (const auto& c : cases) {
        FotaBlockRequest request;
        // Block 5 and bank 1 differ from the 42 and the banks 0 and 2 in the payloads, so a partly
        // written request is noticed.
        request.setBlockRequested(5);
        request.setBank(1);
        EXPECT_EQ(packetError([&] { request.decode(c.payload); }), c.text) << c.what;
        EXPECT_EQ(request.getBlockRequested(), 5) << c.what;
        EXPECT_EQ(request.getBank(), 1) << c.what;
    }
}

TEST_F(LogPackets, SettersKeepTheirLimits) {
    struct ModeCase {
        uint8_t given;
        uint8_t stored;
    };
    // Modes 0 and 1 are kept; the others tried here, 2 and 255, are stored as 0 without an error.
    for (const ModeCase c : {ModeCase{0, 0}, ModeCase{1, 1}, ModeCase{2, 0}, ModeCase{255, 0}}) {
        FotaBlockData block;
        block.setMode(c.given);
        EXPECT_EQ(block.getMode(), c.stored) << "mode " << int(c.given);
    }
    LoggingLevel levels(SET);
    levels.setLoggingLevel(counting(17));
    EXPECT_EQ(levels.getLoggingLevel(), counting(16)) << "17 levels keep the first 16";
    levels.setLoggingLevel(counting(16, 1));
    EXPECT_EQ(levels.getLoggingLevel(), counting(16, 1));
    // An empty list is stored as empty: the sixteen levels set just before do not stay.
    levels.setLoggingLevel({});
    EXPECT_EQ(levels.getLoggingLevel(), Bytes{});
}

TEST_F(LogPackets, ConstructorsRefuseAnUnknownType) {
    // 3 is the first number after status (2) and would still fit the two type bits of the packet
    // word, so the constructor is the place that has to refuse it.
    const std::vector<std::pair<const char*, std::function<void()>>> constructors = {
        {"AreaLogInfo", [] { AreaLogInfo p(3); }},       {"LogStart", [] { LogStart p(3); }},
        {"LogAck", [] { LogAck p(3); }},                 {"FotaManagement", [] { FotaManagement p(3); }},
        {"FotaBlockRequest", [] { FotaBlockRequest p(3); }}, {"FotaBlockData", [] { FotaBlockData p(3); }},
        {"SwVersion", [] { SwVersion p(3); }},           {"Reset", [] { Reset p(3); }},
        {"Flash", [] { Flash p(3); }},                   {"LoggingLevel", [] { LoggingLevel p(3); }},
        {"Debug", [] { Debug p(3); }},                   {"DebugWithDumpData", [] { DebugWithDumpData p(3); }},
        {"J6LogData", [] { J6LogData p(3); }},           {"LogData", [] { LogData p(3); }},
    };
    for (const auto& [name, construct] : constructors) {
        console.clear();
        // The refusal is thrown as wrongType and also logged, and both are checked. ADD_FAILURE()
        // does not leave the loop, so one class that accepts 3 does not hide the others.
        try {
            construct();
            ADD_FAILURE() << name << " accepted type 3";
        } catch (const Errors::DataPacket& error) {
            EXPECT_EQ(error, Errors::DataPacket::wrongType) << name;
        }
        EXPECT_TRUE(console.contains("ERROR: exception = Type: unknown")) << name;
    }
}

TEST_F(LogPackets, FreshPacketsCarryTheirIdsAndSerialiseTheirOwnMembers) {
    struct Case {
        const char* what;
        Make packet;
        int id;
        const char* members;
    };
    // Members that have no value yet are left out of the JSON, so a fresh reset gives {}, while
    // fields that start at 0 are written. Block data shows an empty data list but no block, offset
    // or mode. A logging level made with a type has no levels, unlike one made without.
    const Case cases[] = {
        {"area log", make<AreaLogInfo>(), 32, "{}"},
        {"log start", make<LogStart>(), 12, "{}"},
        {"acknowledgement", make<LogAck>(), 13, R"({"MY_ID":13,"mbHandle":0,"miSize":0})"},
        {"block request", make<FotaBlockRequest>(), 23, R"({"blockRequested":0,"bank":0})"},
        {"block data", make<FotaBlockData>(), 24, R"({"data":[]})"},
        {"version", make<SwVersion>(), 2,
         R"({"product":0,"transport":0,"application":0,"label":0,"ver":0,"bank":0})"},
        {"reset", make<Reset>(), 9, "{}"},
        {"flash", make<Flash>(), 10, R"({"mbDevOperation":0})"},
        {"debug", make<Debug>(), 35, R"({"MY_ID":35})"},
        {"logging level made with a type", make<LoggingLevel>(SET), 44, "{}"},
    };
    for (const auto& c : cases) {
        auto packet = c.packet();
        EXPECT_EQ(packet->getID(), c.id) << c.what;
        EXPECT_EQ(packet->getSizeDynamic(), 0) << c.what;
        EXPECT_EQ(packet->toDictionary().dump(), c.members) << c.what;
    }
}

// Block data takes its length from the packet configuration resource.
class BlockData : public LogPackets {
protected:
    // Points the resource lookup at a configuration of our own that gives id 24 `row`.
    void useConfiguration(const std::string& row) {
        const auto folder = env.dataDirectory() / "resources";
        std::filesystem::create_directories(folder);
        // The stream is a temporary: it is closed, and the file complete, at the end of this
        // statement, before the configuration is read again.
        std::ofstream(folder / "dataPacketConfiguration.xml")
            << "<DataPacketConfiguration>\n" << row << "\n</DataPacketConfiguration>\n";
        // The order matters: first the file, then the variable, then the reset. The reset makes
        // the configuration be read again at its next use; without it one loaded by an earlier
        // case would stay in force.
        setenv("CORVANE_RESOURCES", folder.c_str(), 1);
        platform::SingletonResets::runAll();
    }
    // Runs after each test, also one that never called useConfiguration(), where removing the
    // unset variable does nothing. The reset drops the test's own configuration, so it does not
    // reach later tests.
    void TearDown() override {
        unsetenv("CORVANE_RESOURCES");
        platform::SingletonResets::runAll();
    }

    // A set packet for block 7 with offset 7 and `dataBytes` bytes counting up from 1. A wrong
    // length is accepted here; it is encode() that checks it against the configuration.
    static std::shared_ptr<FotaBlockData> block(std::size_t dataBytes) {
        auto packet = std::make_shared<FotaBlockData>(SET);
        packet->setBlockRequested(7);
        packet->setOffset(7);
        packet->setMode(FotaBlockData::FOTA_SOFTWARE_UPDATE_MODE_BLOCK_HOLE);
        packet->setData(counting(dataBytes, 1));
        return packet;
    }
};

TEST_F(BlockData, ShippedConfigurationCarries128ByteBlocks) {
    const Bytes encoded = block(128)->encode();
    ASSERT_EQ(encoded.size(), 136u);
    // 0x61 is id 24 of type set (24 * 4 + 1 = 97). After the word and the byte 0x83 come the block
    // 7 and the offset 7, two bytes each with the low byte first, and the mode 0; the data starts
    // at byte 8.
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 8), (Bytes{0x61, 0x00, 0x83, 0x07, 0x00, 0x07, 0x00, 0x00}));
    EXPECT_EQ(Bytes(encoded.begin() + 8, encoded.end()), counting(128, 1));
    // The length must match exactly: one byte less and one byte more are both refused, neither
    // padded nor cut.
    for (std::size_t wrong : {127u, 129u})
        EXPECT_EQ(packetError([&] { (void)block(wrong)->encode(); }), "ID: 24 : data buffer size is incompatible")
            << wrong << " data bytes";
}

TEST_F(BlockData, LengthFollowsTheConfiguredTransmitSize) {
    struct Case {
        const char* what;
        std::string row;
        std::size_t dataBytes;
        std::string text;  // empty: encodes to the data bytes plus 8
    };
    // The configured size includes the six bytes between the packet word and the data: 22 leaves
    // 22 - 6 = 16 data bytes, and with the 2-byte word the whole packet is 16 + 8 = 24. The size
    // has to stand under tx for type set, so the 134 under rx does not help; with a missing or
    // negative size even a single data byte is refused.
    const Case cases[] = {
        {"blocks of 16 bytes", R"(<DataPacket id="24"><tx><set size="22"/></tx></DataPacket>)", 16, ""},
        {"128 bytes where 16 are configured", R"(<DataPacket id="24"><tx><set size="22"/></tx></DataPacket>)", 128,
         "ID: 24 : data buffer size is incompatible"},
        {"no transmit size for the set type", R"(<DataPacket id="24"><rx><set size="134"/></rx></DataPacket>)", 1,
         "ID: 24 : data buffer size is incompatible"},
        {"a negative transmit size", R"(<DataPacket id="24"><tx><set size="-30"/></tx></DataPacket>)", 1,
         "ID: 24 : data buffer size is incompatible"},
    };
    for (const auto& c : cases) {
        useConfiguration(c.row);
        if (c.text.empty())
            EXPECT_EQ(block(c.dataBytes)->encode().size(), c.dataBytes + 8) << c.what;
        else
            EXPECT_EQ(packetError([&] { (void)block(c.dataBytes)->encode(); }), c.text) << c.what;
    }
}

TEST_F(BlockData, AnUnconfiguredIdRaisesTheConfigurationError) {
    // The row is for id 23, so id 24 has none. That is another error than a row without a size: it
    // comes as a DataPacketConfiguration error, hence the try block here instead of packetError().
    useConfiguration(R"(<DataPacket id="23"><rx><get size="6"/></rx></DataPacket>)");
    try {
        (void)block(128)->encode();
        ADD_FAILURE() << "encoded without a configuration row";
    } catch (const Errors::DataPacketConfiguration& error) {
        EXPECT_EQ(error, Errors::DataPacketConfiguration::packetNotExist);
    }
}

}  // namespace
}  // namespace tethering
