// Behaviour shared by the device information, status, settings and access packets, one table
// per behaviour across the classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tethering/datapacket/device/AnalogInfo.h"
#include "tethering/datapacket/device/AnalogInfoExtended.h"
#include "tethering/datapacket/device/ChangeStatus.h"
#include "tethering/datapacket/device/DebugText.h"
#include "tethering/datapacket/device/EngineBlock.h"
#include "tethering/datapacket/device/Error.h"
#include "tethering/datapacket/device/J6AccessRequest.h"
#include "tethering/datapacket/device/J6ChallengeResponse.h"
#include "tethering/datapacket/device/LockUnlock.h"
#include "tethering/datapacket/device/LogicalStatus.h"
#include "tethering/datapacket/device/MSISDNInfo.h"
#include "tethering/datapacket/device/OrbalinConfiguration.h"
#include "tethering/datapacket/device/Parameters.h"
#include "tethering/datapacket/device/Ping.h"
#include "tethering/datapacket/device/SysInfo.h"
#include "tethering/datapacket/device/TerminalId.h"
#include "tethering/datapacket/device/TransmissionMode.h"
#include "tethering/packet/DataPacketConfiguration.h"
#include "tethering/packet/Errors.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/PacketsLog.h"
#include "tethering/tests/PacketTypes.h"
#include <nlohmann/json.hpp>

using namespace tethering;
using Bytes = std::vector<uint8_t>;
using Make = std::function<std::unique_ptr<DataPacket>()>;

namespace {

// Gives back a factory instead of a packet, so a table row can build a fresh one each time it is
// called and no state passes between uses. The packet comes from the default constructor, which
// leaves the type at GET.
template <typename P>
Make make() {
    return [] { return std::make_unique<P>(); };
}

// Like make, but with the type given to the constructor. It is captured by value because the
// factory runs long after this call has returned.
template <typename P>
Make typed(uint8_t type) {
    return [type] { return std::make_unique<P>(type); };
}

// The packet error's text, or nothing when `action` succeeds. Any other error fails the test.
std::optional<std::string> decodeError(const std::function<void()>& action) {
    try {
        action();
    } catch (const ExceptionType& e) {
        EXPECT_EQ(e.which(), ExceptionType::Case::dataPacketException);
        return e.message();
    }
    return std::nullopt;
}

// What a refused operation must leave alone: the stored fields and the text.
std::string state(const DataPacket& packet) {
    std::string text;
    try {
        // Some packets cannot give a text before a value is stored; LogicalStatus throws the
        // packet error. The fixed replacement text keeps the state before and after comparable in
        // that case too.
        text = packet.toString();
    } catch (const ExceptionType&) {
        text = "<no text>";
    }
    // The word is added because the field dictionary does not contain it; without it a changed id
    // or type would go unnoticed.
    return packet.toDictionary().dump() + " " + std::to_string(packet.getDataPacket()) + " " + text;
}

TEST(DevicePackets, FreshPacketsCarryTheirIdTypeGetAndTheirText) {
    struct Case { const char* what; Make make; int16_t id; uint16_t word; std::string className; std::string text; };
    // With type GET the word is simply id * 4: id 37 gives 148, or 0x94, and id 67 gives 268, or
    // 0x10C, which no longer fits one byte. The class name is the base one in these rows because
    // these classes do not report their own. Fields nobody has stored appear as nil in the text,
    // while Parameters starts with zeros and TerminalId with eight zero bytes.
    const Case cases[] = {
        {"access request", make<J6AccessRequest>(), 37, 0x94, "DataPacket", "Tethering.J6AccessRequest"},
        {"challenge response", make<J6ChallengeResponse>(), 38, 0x98, "DataPacket", "J6ChallengeResponse"},
        {"parameters", make<Parameters>(), 8, 0x20, "DataPacket", "Parameters [id=0, offset=0, size=0, sizeChk=false]"},
        {"ping", make<Ping>(), 36, 0x90, "DataPacket", "Ping"},
        {"transmission mode", make<TransmissionMode>(), 6, 0x18, "DataPacket", "Tethering.TransmissionMode [Mode= nil ]"},
        {"lock", make<LockUnlock>(), 7, 0x1C, "DataPacket", "LockUnlock [Mode= nil ]"},
        {"change status", make<ChangeStatus>(), 4, 0x10, "DataPacket", " [Old= nil, New= nil ]"},
        {"terminal id", make<TerminalId>(), 0, 0x00, "DataPacket", "Tethering.TerminalId [ 0000000000000000 ]"},
        {"system information", make<SysInfo>(), 11, 0x2C, "DataPacket", "SysInfo"},
        {"SIM number", make<MSISDNInfo>(), 42, 0xA8, "DataPacket", "MSISDNInfo [size= nil, MSISDN=  nil, type= nil ]"},
        {"analog", make<AnalogInfo>(), 41, 0xA4, "DataPacket", "AnalogInfo [VBattExt= nil, VBattInt= nil, temperature= nil ]"},
        {"analog extended", make<AnalogInfoExtended>(), 67, 0x10C, "DataPacket",
         "AnalogInfoExtended [VBattExt= nil, VBattInt= nil, temperature= nil ]"},
        {"engine block", make<EngineBlock>(), 17, 0x44, "DataPacket", "EngineBlock [Id= nil, Mode=  nil, Values= nil ]"},
        {"accessory slot", make<OrbalinConfiguration>(), 45, 0xB4, "DataPacket",
         "Tethering.OrbalinConfiguration [ SlotID=  nil, RfID= nil, OperStat= nil ]"},
        {"error report", make<Error>(), 3, 0x0C, "DataPacket", "Error [ErrPktID= nil, ErrCode= nil ]"},
    };
    for (const auto& c : cases) {
        auto packet = c.make();
        EXPECT_EQ(packet->getID(), c.id) << c.what;
        EXPECT_EQ(packet->getType(), GET) << c.what;
        EXPECT_EQ(packet->getDataPacket(), c.word) << c.what;
        EXPECT_EQ(packet->className(), c.className) << c.what;
        EXPECT_EQ(packet->toString(), c.text) << c.what;
        // Four zero bytes are expected from the two challenge classes as well, since nothing has
        // been decoded into them yet.
        EXPECT_EQ(packet->getChallenge(), Bytes(4, 0)) << c.what;
        EXPECT_EQ(packet->getSizeDynamic(), 0) << c.what;
    }
    // Handled outside the table because it reports its own class name and because its text raises
    // an error until a status is stored, so no text could be listed for it. The word is 16 * 4 =
    // 0x40.
    LogicalStatus status;
    EXPECT_EQ(status.getDataPacket(), 0x40);
    EXPECT_EQ(status.className(), "LogicalStatus");
}

TEST(DevicePackets, TypedConstructorsKeepTheIdAndRefuseTypeThree) {
    // Written as lambdas taking the type, since the loop varies it and J6ChallengeResponse also
    // needs a response of at least four bytes.
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<DataPacket>(uint8_t)>>> classes = {
        {"J6AccessRequest", [](uint8_t t) { return std::make_unique<J6AccessRequest>(t); }},
        {"J6ChallengeResponse", [](uint8_t t) { return std::make_unique<J6ChallengeResponse>(t, Bytes{1, 2, 3, 4}); }},
        {"Parameters", [](uint8_t t) { return std::make_unique<Parameters>(t); }},
        {"Ping", [](uint8_t t) { return std::make_unique<Ping>(t); }},
        {"TransmissionMode", [](uint8_t t) { return std::make_unique<TransmissionMode>(t); }},
        {"LockUnlock", [](uint8_t t) { return std::make_unique<LockUnlock>(t); }},
        {"LogicalStatus", [](uint8_t t) { return std::make_unique<LogicalStatus>(t); }},
        {"ChangeStatus", [](uint8_t t) { return std::make_unique<ChangeStatus>(t); }},
        {"TerminalId", [](uint8_t t) { return std::make_unique<TerminalId>(t); }},
        {"SysInfo", [](uint8_t t) { return std::make_unique<SysInfo>(t); }},
        {"MSISDNInfo", [](uint8_t t) { return std::make_unique<MSISDNInfo>(t); }},
        {"AnalogInfo", [](uint8_t t) { return std::make_unique<AnalogInfo>(t); }},
        {"AnalogInfoExtended", [](uint8_t t) { return std::make_unique<AnalogInfoExtended>(t); }},
        {"EngineBlock", [](uint8_t t) { return std::make_unique<EngineBlock>(t); }},
        {"OrbalinConfiguration", [](uint8_t t) { return std::make_unique<OrbalinConfiguration>(t); }},
        {"Error", [](uint8_t t) { return std::make_unique<Error>(t); }},
    };
    for (const auto& [name, construct] : classes) {
        // The GET packet supplies the reference id, so the table does not have to repeat the
        // numbers; the check is that choosing another type leaves the id alone.
        auto fresh = construct(GET);
        for (uint8_t type : {GET, SET, STATUS}) {
            auto packet = construct(type);
            EXPECT_EQ(packet->getType(), type) << name;
            EXPECT_EQ(packet->getID(), fresh->getID()) << name;
        }
        try {
            // The refusal comes out of the constructor as Errors::DataPacket, the same error
            // setType raises on the base class, and not as the ExceptionType used for coding
            // failures.
            construct(3);
            ADD_FAILURE() << name << " accepted type 3";
        } catch (const Errors::DataPacket& e) {
            EXPECT_EQ(e, Errors::DataPacket::wrongType) << name;
        }
    }
}

// Each class words its type refusals its own way; a refused call changes nothing.
TEST(DevicePackets, RefusedTypesGiveTheClassTextAndChangeNothing) {
    // Factory and action are kept apart so that the state can be recorded between them, after the
    // fields are filled and before the refused call.
    struct Case { const char* what; Make make; std::function<void(DataPacket&)> act; std::string message; };
    // The payload is copied into the inner lambda because the action runs only when the loop
    // reaches its row, after the braced list it came from is gone.
    auto decode = [](Bytes payload) { return [payload](DataPacket& p) { p.decode(payload); }; };
    auto encode = [](DataPacket& p) { (void)p.encode(); };
    // Changes the type after the fields are filled, so one prepared packet can be tried under
    // several types and differ in nothing else.
    auto withType = [](Make inner, uint8_t type) -> Make {
        return [inner, type] {
            auto p = inner();
            p->setType(type);
            return p;
        };
    };
    // Mode 2 is stored while the refused payload holds 1, so a decoder that assigned before
    // checking the type would be caught by the state comparison.
    auto transmission = [] {
        auto p = std::make_unique<TransmissionMode>(GET);
        p->setMode(2);
        return std::unique_ptr<DataPacket>(std::move(p));
    };
    // The type is a parameter because decode is refused for GET and encode for STATUS. The stored
    // mode 1 differs from the 0 in the refused payload.
    auto lock = [](uint8_t type) {
        return [type] {
            auto p = std::make_unique<LockUnlock>(type);
            p->setMode(1);
            return std::unique_ptr<DataPacket>(std::move(p));
        };
    };
    // Both statuses are filled, so the refused encode cannot be failing over a missing value. The
    // stored 3 would turn into 0 if a refused payload were taken over.
    auto change = [](uint8_t type) {
        return [type] {
            auto p = std::make_unique<ChangeStatus>(type);
            p->setStatus(3);
            p->setNewStatus(4);
            return std::unique_ptr<DataPacket>(std::move(p));
        };
    };
    // The stored values 1, 0 and 1 differ from the refused payload 7, 9, 10 in each position, so
    // even a partly applied decode would show.
    auto engine = [](uint8_t type) {
        return [type] {
            auto p = std::make_unique<EngineBlock>(type);
            p->setId(1);
            p->setMode(0);
            p->setValues(1);
            return std::unique_ptr<DataPacket>(std::move(p));
        };
    };
    // The operation byte is a parameter because it matters as much as the type: values from 0x80
    // up are status codes sent by the tag, lower ones are operations sent to it. The radio id
    // 305419896 is 0x12345678, whose four distinct bytes reveal any mix-up of their order.
    auto slot = [](uint8_t type, uint8_t operation) {
        return [type, operation] {
            auto p = std::make_unique<OrbalinConfiguration>(type);
            p->setSlotID(2);
            p->setRfID(305419896);
            p->setOperStat(operation);
            return std::unique_ptr<DataPacket>(std::move(p));
        };
    };
    // Both codes are present, so the refused GET encode below is due to the type and not to an
    // incomplete report.
    auto error = [](uint8_t type) {
        return [type] {
            auto p = std::make_unique<Error>(type);
            p->setErrPktID(8);
            p->setErrCode(3);
            return std::unique_ptr<DataPacket>(std::move(p));
        };
    };
    auto analog = [] {
        auto p = std::make_unique<AnalogInfo>(GET);
        p->setTemperature(20);
        return std::unique_ptr<DataPacket>(std::move(p));
    };
    // The payloads are long enough for their class, so the type, or for the accessory the
    // operation byte, is what gets refused. Accepted types are not uniform: ChangeStatus decodes
    // GET but refuses STATUS, and TerminalId encodes STATUS but refuses GET. A shared rule in the
    // base class would therefore break some rows. Messages are compared in full, since spacing and
    // punctuation differ from class to class.
    const Case cases[] = {
        {"challenge response other than SET",
         [] { return std::make_unique<J6ChallengeResponse>(GET, Bytes{1, 2, 3, 4}); }, encode,
         "ID: 38 : impossible to encode Type: 0)"},
        {"parameters decode of GET", typed<Parameters>(GET), decode({4, 0, 0, 0, 2, 0, 0xFF, 0x0F}),
         "ID:8: impossible to decode Type:0"},
        {"parameters encode of STATUS", typed<Parameters>(STATUS), encode, "ID:8impossible to encode Type:2"},
        {"ping encode of STATUS", typed<Ping>(STATUS), encode, "ID: 36 : impossible to encode Type: 2)"},
        {"transmission mode decode of GET", transmission, decode({1}), "ID:6: impossible to decode Type:0"},
        {"transmission mode encode of GET", transmission, encode, "ID:6: impossible to decode Type:0"},
        {"lock decode of GET", lock(GET), decode({0}), "ID:7: impossible to decode Type:0"},
        {"lock encode of STATUS", lock(STATUS), encode, "ID:7: impossible to decode Type:2"},
        {"change status decode of STATUS", change(STATUS), decode({0, 4}), "ID: 4: impossible to decode Type: 2"},
        {"change status decode of SET", change(SET), decode({0, 4}), "ID: 4: impossible to decode Type: 1"},
        {"change status encode of STATUS", change(STATUS), encode, "ID: 4: impossible to decode Type: 2"},
        {"terminal id decode of GET", make<TerminalId>(), decode(Bytes(8, 1)), "ID:0: impossible to decode Type:0"},
        {"terminal id encode of GET", make<TerminalId>(), encode, "ID:0: impossible to decode Type:0"},
        {"system information decode of GET", make<SysInfo>(), decode({7}), "ID:11: impossible to decode Type:0"},
        {"system information encode of STATUS", typed<SysInfo>(STATUS), encode, "ID:11: impossible to decode Type:2"},
        {"SIM number decode of SET", typed<MSISDNInfo>(SET), decode({0x81, 0}), "ID:42: impossible to decode Type:1"},
        {"SIM number encode of GET", make<MSISDNInfo>(), encode, "ID:42: impossible to decode Type:0"},
        {"analog decode of GET", analog, decode({0x0D, 0x0C, 0x19}), "ID: 41: impossible to decode Type: 0"},
        {"analog encode of SET", withType(analog, SET), encode, "ID: 41: impossible to decode Type: 1"},
        {"analog encode of STATUS", withType(analog, STATUS), encode, "ID: 41: impossible to decode Type: 2"},
        {"analog extended encode of STATUS", typed<AnalogInfoExtended>(STATUS), encode,
         "ID: 67: impossible to decode Type: 2"},
        {"engine block decode of SET", engine(SET), decode({7, 9, 10}), "ID:17: impossible to decode Type:1"},
        {"engine block encode of STATUS", engine(STATUS), encode, "ID:17: impossible to decode Type:2"},
        {"accessory decode of SET", slot(SET, 4), decode({3, 1, 0, 0, 0, 0x84}), "ID:45: impossible to decode Type:1"},
        {"accessory decode of a non-status byte", slot(STATUS, 0x84), decode({2, 0x78, 0x56, 0x34, 0x12, 2}),
         "ID: 45 : impossible to decode Type: 2 with operation status: 2 "},
        {"accessory SET with a status code", slot(SET, 0x80), encode,
         "ID: 45 : impossible to decode Type: 1 with operation status: Optional(128) "},
        {"accessory encode of STATUS", slot(STATUS, 4), encode, "ID:45: impossible to decode Type:2"},
        {"error report decode of GET", error(GET), decode({8, 0, 3, 0}), "ID:3: impossible to decode Type:0"},
        {"error report encode of STATUS", error(STATUS), encode, "ID:3: impossible to decode Type:2"},
        {"error report encode of a full GET report", error(GET), encode, "ID:3: impossible to decode Type:0"},
    };
    for (const auto& c : cases) {
        auto packet = c.make();
        // Taken after the factory has run, because the factory itself sets the type and the
        // fields.
        const std::string before = state(*packet);
        EXPECT_EQ(decodeError([&] { c.act(*packet); }), c.message) << c.what;
        EXPECT_EQ(state(*packet), before) << c.what;
    }
}

TEST(DevicePackets, DecodesTheTagsPayloads) {
    // The last column is what getSizeDynamic reports after decoding: 0 for packets of fixed
    // length, and the announced digit count for the SIM number.
    struct Case { const char* what; Make make; uint8_t type; Bytes payload; std::string text; int64_t sizeDynamic; };
    // Multi-byte values arrive low byte first: 0x34, 0x12 reads as 0x1234, or 4660, and four 0xFF
    // bytes read as 4294967295, so the radio id needs a type wider than 32 signed bits. The SIM
    // number starts with its type and a digit count. Given {0x81, 0x03} alone it still decodes and
    // reports 3, which tells the caller how many bytes are to follow; once they are there, the
    // text lists the byte values, "[51, 52, 53]", and not the characters.
    const Case cases[] = {
        {"transmission mode", make<TransmissionMode>(), STATUS, {1}, "Tethering.TransmissionMode [Mode= Optional(1) ]", 0},
        {"lock mode, further bytes ignored", make<LockUnlock>(), STATUS, {1, 9, 9}, "LockUnlock [Mode= Optional(1) ]", 0},
        {"change status", make<ChangeStatus>(), GET, {3, 4}, " [Old= Optional(3), New= Optional(4) ]", 0},
        {"change status from pre-activation", make<ChangeStatus>(), GET, {0, 4}, " [Old= Optional(0), New= Optional(4) ]", 0},
        {"terminal id keeps eight bytes of ten", make<TerminalId>(), STATUS, {1, 2, 3, 4, 5, 6, 7, 0xAB, 9, 10},
         "Tethering.TerminalId [ 01020304050607AB ]", 0},
        {"system information", make<SysInfo>(), STATUS, {7}, "SysInfo", 0},
        {"SIM number without digits", make<MSISDNInfo>(), STATUS, {0x91, 0x00},
         "MSISDNInfo [size= Optional(0), MSISDN=  Optional(\"\"), type= Optional(145) ]", 0},
        {"SIM number with digits", make<MSISDNInfo>(), STATUS, {0x81, 0x03, 0x33, 0x34, 0x35},
         "MSISDNInfo [size= Optional(3), MSISDN=  Optional(\"[51, 52, 53]\"), type= Optional(129) ]", 3},
        {"SIM number header alone on the first pass", make<MSISDNInfo>(), STATUS, {0x81, 0x03},
         "MSISDNInfo [size= Optional(3), MSISDN=  Optional(\"\"), type= Optional(129) ]", 3},
        {"analog temperature at byte 2", make<AnalogInfo>(), STATUS, {0x0D, 0x0C, 0x19},
         "AnalogInfo [VBattExt= nil, VBattInt= nil, temperature= Optional(25) ]", 0},
        {"analog extended temperature is unsigned", make<AnalogInfoExtended>(), STATUS, {0, 0, 0, 0xFF},
         "AnalogInfoExtended [VBattExt= nil, VBattInt= nil, temperature= Optional(255) ]", 0},
        {"same payload, analog reads byte 2", make<AnalogInfo>(), STATUS, {0x0D, 0x0C, 0x19, 0x07},
         "AnalogInfo [VBattExt= nil, VBattInt= nil, temperature= Optional(25) ]", 0},
        {"same payload, analog extended reads byte 3", make<AnalogInfoExtended>(), STATUS, {0x0D, 0x0C, 0x19, 0x07},
         "AnalogInfoExtended [VBattExt= nil, VBattInt= nil, temperature= Optional(7) ]", 0},
        {"engine block", make<EngineBlock>(), STATUS, {1, 0, 1},
         "EngineBlock [Id= Optional(1), Mode=  Optional(0), Values= Optional(1) ]", 0},
        {"engine block values outside the constants", make<EngineBlock>(), STATUS, {7, 9, 10},
         "EngineBlock [Id= Optional(7), Mode=  Optional(9), Values= Optional(10) ]", 0},
        {"accessory slot status", make<OrbalinConfiguration>(), STATUS, {2, 0x78, 0x56, 0x34, 0x12, 0x84},
         "Tethering.OrbalinConfiguration [ SlotID=  Optional(2), RfID= Optional(305419896), OperStat= Optional(132) ]", 0},
        {"accessory radio id is never negative", make<OrbalinConfiguration>(), STATUS, {2, 0xFF, 0xFF, 0xFF, 0xFF, 0x8C},
         "Tethering.OrbalinConfiguration [ SlotID=  Optional(2), RfID= Optional(4294967295), OperStat= Optional(140) ]", 0},
        {"error report", make<Error>(), STATUS, {8, 0, 3, 0}, "Error [ErrPktID= Optional(8), ErrCode= Optional(3) ]", 0},
        {"error report, extra bytes ignored", make<Error>(), STATUS, {0x25, 0, 0x10, 0, 0x11, 0x22},
         "Error [ErrPktID= Optional(37), ErrCode= Optional(16) ]", 0},
        {"error code beyond the table", make<Error>(), STATUS, {8, 0, 0x34, 0x12},
         "Error [ErrPktID= Optional(8), ErrCode= Optional(4660) ]", 0},
    };
    for (const auto& c : cases) {
        auto packet = c.make();
        // Must come before decode, which accepts or refuses the payload by the type in the word.
        packet->setType(c.type);
        packet->decode(c.payload);
        EXPECT_EQ(packet->toString(), c.text) << c.what;
        EXPECT_EQ(packet->getSizeDynamic(), c.sizeDynamic) << c.what;
        // Compared with a newly built packet of the same class, so neither setType nor decode may
        // disturb the id bits.
        EXPECT_EQ(packet->getID(), c.make()->getID()) << c.what << ": decoding keeps the id";
    }
}

TEST(DevicePackets, EncodesRequestsAndCommands) {
    // Joins a factory for a concrete class with a function that fills its fields. The factory
    // returns the concrete type, so the setters, which DataPacket does not offer, can be called
    // before the pointer is converted to the base type.
    auto with = [](auto packet, auto set) -> Make {
        return [packet, set] {
            auto p = packet();
            set(*p);
            return std::unique_ptr<DataPacket>(std::move(p));
        };
    };
    auto transmission = [] { return std::make_unique<TransmissionMode>(SET); };
    // SET and GET get separate factories because the mode is required for a command, whereas a
    // request is encoded without it.
    auto lockSet = [] { return std::make_unique<LockUnlock>(SET); };
    auto lockGet = [] { return std::make_unique<LockUnlock>(GET); };
    auto changeSet = [] { return std::make_unique<ChangeStatus>(SET); };
    auto engineGet = [] { return std::make_unique<EngineBlock>(GET); };
    auto engineSet = [] { return std::make_unique<EngineBlock>(SET); };
    auto slotSet = [] { return std::make_unique<OrbalinConfiguration>(SET); };
    auto slotGet = [] { return std::make_unique<OrbalinConfiguration>(GET); };
    // The radio id is taken as 64 bits, so that rows can pass values outside the unsigned 32-bit
    // range, above it as well as below zero.
    auto slot = [](int64_t rfId, uint8_t operation) {
        return [rfId, operation](OrbalinConfiguration& p) {
            p.setSlotID(2);
            p.setRfID(rfId);
            p.setOperStat(operation);
        };
    };
    struct Case { const char* what; Make make; Bytes expected; };
    // Each result begins with the packet word, low byte first: 67 * 4 = 0x10C becomes 0x0C, 0x01.
    // Unused places are still sent as zeros, so the lock command is padded to eight bytes, and an
    // engine or accessory request keeps its full length with only the id or slot filled in. The
    // radio id is cut to its low 32 bits: 4294967297 is 2^32 + 1 and goes out as 1, and -1 goes
    // out as four 0xFF bytes. 0x7F is the highest operation byte, since 0x80 would be a status
    // code.
    const Case cases[] = {
        {"access request", make<J6AccessRequest>(), {0x94, 0x00}},
        {"access request of type SET is still encoded", typed<J6AccessRequest>(SET), {0x95, 0x00}},
        {"challenge response", [] { return std::make_unique<J6ChallengeResponse>(SET, Bytes{1, 2, 3, 4}); },
         {0x99, 0x00, 1, 2, 3, 4}},
        {"challenge response takes four of six bytes",
         [] { return std::make_unique<J6ChallengeResponse>(SET, Bytes{1, 2, 3, 4, 5, 6}); }, {0x99, 0x00, 1, 2, 3, 4}},
        {"ping", make<Ping>(), {0x90, 0x00}},
        {"transmission mode", with(transmission, [](TransmissionMode& p) { p.setMode(TransmissionMode::TRANSMISSION_MODE_SMS_8_BIT_SINGLE); }),
         {0x19, 0x00, 0x02}},
        {"lock command", with(lockSet, [](LockUnlock& p) { p.setMode(LockUnlock::LOCK_MODE_LOCKED); }),
         {0x1D, 0x00, 0x01, 0, 0, 0, 0, 0}},
        {"lock request without a mode", lockGet, {0x1C, 0x00}},
        {"lock request with a mode", with(lockGet, [](LockUnlock& p) { p.setMode(1); }), {0x1C, 0x00}},
        {"logical status request", make<LogicalStatus>(), {0x40, 0x00}},
        {"logical status of type STATUS is still encoded", typed<LogicalStatus>(STATUS), {0x42, 0x00}},
        {"change status command", with(changeSet, [](ChangeStatus& p) { p.setStatus(4); p.setNewStatus(0); }),
         {0x11, 0x00, 0x04, 0x00}},
        {"change status request", make<ChangeStatus>(), {0x10, 0x00}},
        {"terminal id of type STATUS", typed<TerminalId>(STATUS), {0x02, 0x00}},
        {"system information request", typed<SysInfo>(GET), {0x2C, 0x00}},
        {"SIM number of type STATUS", typed<MSISDNInfo>(STATUS), {0xAA, 0x00}},
        {"analog request", typed<AnalogInfo>(GET), {0xA4, 0x00}},
        {"analog extended request", make<AnalogInfoExtended>(), {0x0C, 0x01}},
        {"engine block request ignores mode and value",
         with(engineGet, [](EngineBlock& p) { p.setId(1); p.setMode(1); p.setValues(1); }), {0x44, 0x00, 0x01, 0x00, 0x00}},
        {"engine block command", with(engineSet, [](EngineBlock& p) { p.setId(0); p.setMode(1); p.setValues(1); }),
         {0x45, 0x00, 0x00, 0x01, 0x01}},
        {"accessory command", with(slotSet, slot(305419896, 4)), {0xB5, 0x00, 0x02, 0x78, 0x56, 0x34, 0x12, 0x04}},
        {"accessory radio id beyond 32 bits keeps its low bits", with(slotSet, slot(4294967297, 4)),
         {0xB5, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x04}},
        {"accessory radio id -1", with(slotSet, slot(-1, 4)), {0xB5, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x04}},
        {"accessory operation 0x7F is an operation", with(slotSet, slot(1, 0x7F)),
         {0xB5, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x7F}},
        {"accessory request names the slot only", with(slotGet, [](OrbalinConfiguration& p) { p.setSlotID(3); p.setOperStat(0x84); }),
         {0xB4, 0x00, 0x03, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.make()->encode(), c.expected) << c.what;
}

// Values an operation needs but nobody stored raise the packet error instead of stopping the program.
TEST(DevicePackets, MissingValuesRaiseThePacketError) {
    struct Case { const char* what; std::function<void()> act; };
    // Most rows use an untouched packet; those with a body fill all but one needed field, which
    // shows that each field is checked and not just the first. The either-flag and flag-test rows
    // raise the error even though a missing status could have been read as no flags set.
    const Case cases[] = {
        {"transmission mode getter", [] { (void)TransmissionMode().getMode(); }},
        {"transmission mode command", [] { (void)TransmissionMode(SET).encode(); }},
        {"lock mode getter", [] { (void)LockUnlock().getMode(); }},
        {"lock command", [] { (void)LockUnlock(SET).encode(); }},
        {"logical status getter", [] { (void)LogicalStatus().getLogicalStatus(); }},
        {"logical status flag test", [] { (void)LogicalStatus().isLogicalStatusAnd(0); }},
        {"logical status either flag", [] { (void)LogicalStatus().isLogicalStatusOr(1); }},
        {"logical status text", [] { (void)LogicalStatus().toString(); }},
        {"logical status dictionary", [] { (void)LogicalStatus().toDictionaryPayLoad(); }},
        {"logical status JSON", [] { (void)LogicalStatus().toPayloadJSON(); }},
        {"change status getters", [] { (void)ChangeStatus().getNewStatus(); }},
        {"change status command with one status",
         [] {
             ChangeStatus p(SET);
             // Only the old status is stored. The command carries both, so the missing new one
             // must raise the error and not be sent as 0.
             p.setStatus(1);
             (void)p.encode();
         }},
        {"system information getter", [] { (void)SysInfo().getSpare(); }},
        {"SIM number getter", [] { (void)MSISDNInfo().getMSISDN(); }},
        {"SIM size getter", [] { (void)MSISDNInfo().getSize(); }},
        {"SIM number type getter", [] { (void)MSISDNInfo().getNumberType(); }},
        {"analog voltage getter", [] { (void)AnalogInfo().getVBattExt(); }},
        {"analog extended temperature getter", [] { (void)AnalogInfoExtended().getTemperature(); }},
        {"engine block request without output", [] { (void)EngineBlock(GET).encode(); }},
        {"engine block command without value",
         [] {
             EngineBlock p(SET);
             // Id and mode are filled, which leaves the value as the only thing the command lacks.
             // A GET request would not need it.
             p.setId(1);
             p.setMode(0);
             (void)p.encode();
         }},
        {"accessory request without slot", [] { (void)OrbalinConfiguration(GET).encode(); }},
        {"accessory command without operation", [] { (void)OrbalinConfiguration(SET).encode(); }},
        {"accessory command without radio id",
         [] {
             OrbalinConfiguration p(SET);
             // Slot and operation are both present, and operation 0 is a legal stored value, so
             // only the absent radio id can cause the error.
             p.setSlotID(1);
             p.setOperStat(0);
             (void)p.encode();
         }},
        {"error report getter", [] { (void)Error().getErrCode(); }},
    };
    for (const auto& c : cases) {
        auto message = decodeError(c.act);
        // Has to stop the test on failure, because the next line dereferences the message.
        ASSERT_TRUE(message.has_value()) << c.what;
        // Just the shared phrase is looked for; the rest of the message may differ from field to
        // field.
        EXPECT_NE(message->find("is not set"), std::string::npos) << c.what << ": " << *message;
    }
}

// Payloads shorter than the layout, and arrays shorter than four or eight bytes, are refused
// with the packet error and change nothing.
TEST(DevicePackets, ShortPayloadsAndShortArraysAreRefusedUnchanged) {
    struct Case { const char* what; Make make; uint8_t type; std::function<void(DataPacket&)> act; };
    auto decode = [](Bytes payload) { return [payload](DataPacket& p) { p.decode(payload); }; };
    // Slot 9 is stored beforehand and the refused payload begins with 2, so a decoder that
    // assigned the slot before noticing the missing sixth byte would be caught.
    auto slot = [] {
        auto p = std::make_unique<OrbalinConfiguration>();
        p->setSlotID(9);
        return std::unique_ptr<DataPacket>(std::move(p));
    };
    // The challenge is a public field, so its length can change after construction. Decoding needs
    // room for four bytes there and must refuse although the payload itself is long enough.
    auto shortChallenge = [] {
        auto p = std::make_unique<J6AccessRequest>();
        p->challenge = {0xAA, 0xBB};
        return std::unique_ptr<DataPacket>(std::move(p));
    };
    // Here setImei takes four bytes without complaint, so the length check falls to decode, which
    // needs eight places to fill.
    auto shortImei = [] {
        auto p = std::make_unique<TerminalId>();
        p->setImei({1, 2, 3, 4});
        return std::unique_ptr<DataPacket>(std::move(p));
    };
    // Writing the field directly goes round the length check in setResponse, so encode has to
    // check again before it takes four bytes.
    auto shortResponse = [] {
        auto p = std::make_unique<J6ChallengeResponse>();
        p->response = {1, 2};
        return std::unique_ptr<DataPacket>(std::move(p));
    };
    // Adapts an action on the concrete class to the table's signature. The static_cast is valid
    // only in rows whose factory builds a J6ChallengeResponse.
    auto asResponse = [](std::function<void(J6ChallengeResponse&)> f) {
        return [f](DataPacket& p) { f(static_cast<J6ChallengeResponse&>(p)); };
    };
    // The payloads stop just short of lengths accepted in the decoding table: seven of eight bytes
    // for the terminal id, five of six for the accessory, three of four for the error report. This
    // is where an off-by-one in a length check would show. The type given in each row is one the
    // operation supports, so the length remains the only reason to refuse.
    const Case cases[] = {
        {"access request with three challenge bytes", make<J6AccessRequest>(), STATUS, decode({1, 2, 3})},
        {"access request into a challenge of two bytes", shortChallenge, STATUS, decode({1, 2, 3, 4})},
        {"challenge response answer without a byte", make<J6ChallengeResponse>(), STATUS, decode({})},
        {"challenge response with a response of three bytes", make<J6ChallengeResponse>(), SET,
         asResponse([](J6ChallengeResponse& p) { p.setResponse({1, 2, 3}); })},
        {"challenge response with a challenge of three bytes", make<J6ChallengeResponse>(), SET,
         asResponse([](J6ChallengeResponse& p) { p.setChallenge({1, 2, 3}); })},
        {"challenge response whose response array was shortened", shortResponse, SET,
         [](DataPacket& p) { (void)p.encode(); }},
        {"parameters header of five bytes", make<Parameters>(), STATUS, decode({4, 0, 0, 0, 2})},
        {"transmission mode without a byte", make<TransmissionMode>(), STATUS, decode({})},
        {"lock without a byte", make<LockUnlock>(), STATUS, decode({})},
        {"logical status of one byte", make<LogicalStatus>(), STATUS, decode({1})},
        {"change status of one byte", make<ChangeStatus>(), GET, decode({3})},
        {"terminal id of seven bytes", make<TerminalId>(), STATUS, decode({1, 2, 3, 4, 5, 6, 7})},
        {"terminal id into an IMEI of four bytes", shortImei, STATUS, decode({1, 2, 3, 4, 5, 6, 7, 8})},
        {"system information without a byte", make<SysInfo>(), STATUS, decode({})},
        {"SIM number of one byte", make<MSISDNInfo>(), STATUS, decode({0x81})},
        {"analog without the temperature", make<AnalogInfo>(), STATUS, decode({1, 2})},
        {"analog extended without the temperature", make<AnalogInfoExtended>(), STATUS, decode({1, 2, 3})},
        {"engine block of two bytes", make<EngineBlock>(), STATUS, decode({1, 0})},
        {"accessory of five bytes", slot, STATUS, decode({2, 0x78, 0x56, 0x34, 0x12})},
        {"error report of three bytes", make<Error>(), STATUS, decode({8, 0, 3})},
    };
    for (const auto& c : cases) {
        auto packet = c.make();
        // Done before the state is recorded, because the type is part of the word and would
        // otherwise look like a change made by the refused call.
        packet->setType(c.type);
        const std::string before = state(*packet);
        auto message = decodeError([&] { c.act(*packet); });
        // Only the presence of an error is required here, as the wording varies; one complete text
        // is checked after the loop.
        EXPECT_TRUE(message.has_value()) << c.what;
        EXPECT_EQ(state(*packet), before) << c.what;
    }
    // The constructor applies the same length rule as the setter, so a response of three bytes
    // never gives a usable object.
    EXPECT_EQ(decodeError([] { J6ChallengeResponse(SET, Bytes{1, 2, 3}); }),
              "ID: 38 Type: 1 : response holds 3 bytes where 4 are needed");
}

TEST(DevicePackets, ReflectiveJsonHoldsTheStoredFieldsUnderTheirNames) {
    AnalogInfo analog(STATUS);
    analog.decode(Bytes{0x0D, 0x0C, 0x19});
    // Fields without a value are left out and not written as null. The first two payload bytes are
    // not stored as voltages either, so the temperature stands alone.
    EXPECT_EQ(analog.toDictionary().dump(), R"({"temperature":25})");
    analog.setVBattExt(12.5f);
    // 12.5 is exactly representable in binary, so its JSON text is the same whether it is held as
    // float or double.
    EXPECT_EQ(analog.toDictionary().dump(), R"({"VBattExt":12.5,"temperature":25})");

    LogicalStatus status(STATUS);
    status.decode(Bytes{0x01, 0x02});
    // The bytes 0x01, 0x02 form 0x0201, or 513. This class lists its own id among its fields,
    // which the other dictionaries in this test do not.
    EXPECT_EQ(status.toDictionary().dump(), R"({"MY_ID":16,"miLogicalStatus":513})");

    J6ChallengeResponse response(SET, Bytes{1, 2, 3, 4});
    // The challenge and status were never set, yet they appear: they have default values and are
    // not optional, unlike the analog fields above.
    EXPECT_EQ(response.toDictionary().dump(), R"({"challenge":[0,0,0,0],"response":[1,2,3,4],"status":0})");

    MSISDNInfo number(STATUS);
    number.decode(Bytes{0x81, 0x03, 0x33, 0x34, 0x35});
    // Comparing the dumped text makes key order part of the check: numberType comes before MSISDN,
    // so the order is not alphabetical.
    EXPECT_EQ(number.toDictionary().dump(), R"({"numberType":129,"size":3,"MSISDN":"[51, 52, 53]"})");

    OrbalinConfiguration slot(STATUS);
    slot.decode(Bytes{2, 0xFF, 0xFF, 0xFF, 0xFF, 0x8C});
    EXPECT_EQ(slot.toDictionary().dump(), R"({"mbSlotID":2,"mlRfID":4294967295,"mbOperationOrStatus":140})");

    EXPECT_EQ(J6AccessRequest(GET).toDictionary().dump(), R"({"challenge":[0,0,0,0]})");
    EXPECT_EQ(Ping().toDictionary().dump(), "{}");
    // Error does have two fields, but neither is set, so its dictionary is as empty as that of
    // Ping, which has none to show.
    EXPECT_EQ(Error().toDictionary().dump(), "{}");
}

// In an uploaded log record every class but LogicalStatus is the plain base entry.
TEST(DevicePackets, UploadDictionaryIsTheBaseOneExceptForLogicalStatus) {
    Error report;
    report.setType(STATUS);
    report.decode(Bytes{8, 0, 3, 0});
    // The word is 3 * 4 + 2 = 14. Neither the reported packet id nor the error code gets into the
    // upload.
    EXPECT_EQ(report.toDictionaryPayLoad()->dump(), R"({"dataPacket":14,"id":3,"type":2})");

    AnalogInfo analog(STATUS);
    analog.decode(Bytes{0, 0, 25});
    analog.setVBattExt(12.0f);
    // The word is 41 * 4 + 2 = 166. Temperature and voltage are both stored here, yet neither is
    // uploaded.
    EXPECT_EQ(analog.toDictionaryPayLoad()->dump(), R"({"dataPacket":166,"id":41,"type":2})");

    ChangeStatus change(GET);
    change.decode(Bytes{0, 4});
    EXPECT_EQ(change.className(), "DataPacket");
    EXPECT_EQ(change.toDictionaryPayLoad()->dump(), R"({"dataPacket":16,"id":4,"type":0})");
    EXPECT_FALSE(change.toPayloadJSON().has_value());
}

TEST(DevicePackets, VoltagesShowAsTheShortestFloatText) {
    struct Case { float value; const char* text; };
    // A whole number keeps its ".0". The values 0.1f and 3.3f must be formatted as floats: widened
    // to double first, 0.1f would show its rounding error as 0.10000000149011612.
    const Case cases[] = {{12.5f, "12.5"}, {12.0f, "12.0"}, {0.1f, "0.1"}, {3.3f, "3.3"}, {-4.0f, "-4.0"}};
    for (const auto& c : cases) EXPECT_EQ(DebugText::floatText(c.value), c.text) << c.text;

    AnalogInfoExtended analog;
    analog.setVBattExt(12.0f);
    analog.setVBattInt(3.3f);
    analog.setTemperature(25);
    EXPECT_EQ(analog.toString(),
              "AnalogInfoExtended [VBattExt= Optional(12.0), VBattInt= Optional(3.3), temperature= Optional(25) ]");
    // Reading the value back shows that the text is only a display form and that the stored float
    // is unchanged.
    EXPECT_FLOAT_EQ(analog.getVBattInt(), 3.3f);
}

// Every receive size that the shipped configuration gives for these ids is one the class decodes,
// and every id names the class that reads it.
TEST(DevicePackets, ShippedConfigurationRowsFitTheDecoders) {
    struct Case { int64_t id; const char* className; std::function<std::unique_ptr<DataPacket>()> make; };
    const Case cases[] = {
        {0, "TerminalId", make<TerminalId>()},
        {3, "Error", make<Error>()},
        {4, "ChangeStatus", make<ChangeStatus>()},
        {6, "TransmissionMode", make<TransmissionMode>()},
        {7, "LockUnlock", make<LockUnlock>()},
        {8, "Parameters", make<Parameters>()},
        {11, "SysInfo", make<SysInfo>()},
        {16, "LogicalStatus", make<LogicalStatus>()},
        {17, "EngineBlock", make<EngineBlock>()},
        {36, "Ping", make<Ping>()},
        {37, "J6AccessRequest", make<J6AccessRequest>()},
        {38, "J6ChallengeResponse", make<J6ChallengeResponse>()},
        {41, "AnalogInfo", make<AnalogInfo>()},
        {45, "OrbalinConfiguration", make<OrbalinConfiguration>()},
        {67, "AnalogInfoExtended", make<AnalogInfoExtended>()},
    };
    DataPacketConfiguration configuration;
    for (const auto& c : cases) {
        auto detail = configuration.getIdDetail(c.id);
        // An absent class name becomes an empty string here, which fails the comparison instead of
        // throwing.
        EXPECT_EQ(detail->msClassName.value_or(""), std::string("kvr.qlx.datapacket.") + c.className) << c.id;
        // The order GET, SET, STATUS matches the type values 0, 1 and 2, which lets the type serve
        // as the index below. Reordering this array would test sizes against the wrong type.
        const int64_t sizes[] = {detail->miRxGet, detail->miRxSet, detail->miRxStatus};
        int foreseen = 0;
        for (uint8_t type : {GET, SET, STATUS}) {
            const int64_t size = sizes[type];
            // A negative size means that no such answer is foreseen. Size 0 is not skipped: the
            // class must then accept an empty payload for that type.
            if (size < 0) continue;
            ++foreseen;
            // A new packet for each type, so values decoded for one type cannot help the next one
            // to succeed.
            auto packet = c.make();
            packet->setType(type);
            // 0x80 in every byte: a status code where one is expected, a size with the flag.
            EXPECT_NO_THROW(packet->decode(Bytes(static_cast<std::size_t>(size), 0x80)))
                << c.className << " type " << int(type) << " size " << size;
        }
        // Without this check an id with no receive size at all would pass with nothing decoded.
        EXPECT_GT(foreseen, 0) << c.className;
    }
}

// A downloaded log record enters LogicalStatus under its own name with its word, the others as
// plain packets with the base dictionary.
TEST(DevicePackets, LogRecordListsThePacketsUnderTheirUploadNames) {
    auto status = std::make_shared<LogicalStatus>(STATUS);
    status->decode(Bytes{0x01, 0x02});
    auto report = std::make_shared<Error>(STATUS);
    report->decode(Bytes{8, 0, 3, 0});
    PacketsLog record;
    // The order of these two calls is the order of the entries expected in dataPackets.
    record.addDataPacket(status);
    record.addDataPacket(report);
    // Each entry pairs a class name with a dictionary. LogicalStatus puts its status, 0x0201 =
    // 513, ahead of the three base entries, with the word 16 * 4 + 2 = 66. The error report goes
    // in under the base name with the word 14, and its two codes are not part of the record.
    EXPECT_EQ(record.toDictionary()["dataPackets"].dump(),
              R"([["kvr.qlx.datapacket.LogicalStatus",{"logicalStatus":513,"dataPacket":66,"id":16,"type":2}],)"
              R"(["kvr.qlx.datapacket.DataPacket",{"dataPacket":14,"id":3,"type":2}]])");
}

}  // namespace
