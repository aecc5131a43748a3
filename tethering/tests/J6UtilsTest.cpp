// Making packets by class name, as the configuration names them for the log record splitter.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/logs/AreaLogInfo.h"
#include "tethering/datapacket/logs/Debug.h"
#include "tethering/datapacket/logs/FotaManagement.h"
#include "tethering/datapacket/logs/J6LogData.h"
#include "tethering/datapacket/logs/LogData.h"
#include "tethering/datapacket/position/Position.h"
#include "tethering/link/J6Utils.h"
#include "tethering/packet/Errors.h"

namespace tethering {
namespace {

// Gives a check that holds for T and for classes derived from it. Where the exact class matters,
// the case compares typeid instead.
template <typename T>
std::function<bool(const DataPacket&)> is() {
    return [](const DataPacket& p) { return dynamic_cast<const T*>(&p) != nullptr; };
}

// A plain packet of the base class, not of any packet class.
bool plainPacket(const DataPacket& p) { return typeid(p) == typeid(DataPacket) && p.getDataPacket() == 0; }

TEST(J6Utils, MakesThePacketTheNameSelects) {
    platform::TestEnvironment env;
    platform::Console::Capture console;
    struct Case {
        const char* what;
        std::string name;
        // Despite its name this is the packet type handed to the maker; it ends up in the two low
        // bits of the word.
        uint8_t id;
        std::function<bool(const DataPacket&)> made;
        uint16_t word;
        // Empty means that the console is not checked for this case.
        std::string line;  // the unknown-name line, when one is written
    };
    // Expected words are the id times four plus the type: FotaManagement with type 1 is 22 * 4 + 1
    // = 89. The prefix is removed wherever it occurs, so the name that holds it twice shrinks to
    // De and bug, which is Debug. An unknown name still gives a packet, a plain one with word 0,
    // and its line shows the name after the prefix was removed.
    const Case cases[] = {
        {"name with the package prefix", "kvr.qlx.datapacket.Position", 0, is<Position>(), Position::MY_ID << 2, ""},
        {"bare name", "AreaLogInfo", 0, is<AreaLogInfo>(), 32 << 2, ""},
        {"prefix twice and inside the name", "kvr.qlx.datapacket.Dekvr.qlx.datapacket.bug", 0, is<Debug>(), 35 << 2, ""},
        {"a name matches only as a whole", "Debug", 0, [](const DataPacket& p) { return typeid(p) == typeid(Debug); },
         35 << 2, ""},
        {"the tag's log chunk", "J6LogData", 0, is<J6LogData>(), 14 << 2, ""},
        {"the generic log chunk", "LogData", 0, is<LogData>(), 14 << 2, ""},
        {"firmware management takes the type", "FotaManagement", 1, is<FotaManagement>(), 22 << 2 | 1, ""},
        {"names are case-sensitive", "position", 0, plainPacket, 0, "Unknwon class type position"},
        {"the empty name", "", 0, plainPacket, 0, "Unknwon class type "},
        {"the prefix alone", "kvr.qlx.datapacket.", 0, plainPacket, 0, "Unknwon class type "},
    };
    for (const auto& c : cases) {
        // Lines of the previous case would otherwise fail the exact comparison.
        console.clear();
        const auto packet = getPacketFromString(c.name, c.id);
        // The packet is dereferenced next, so a null result ends the test here.
        ASSERT_TRUE(packet) << c.what;
        EXPECT_TRUE(c.made(*packet)) << c.what;
        EXPECT_EQ(packet->getDataPacket(), c.word) << c.what;
        if (!c.line.empty()) {
            EXPECT_EQ(console.lines(), std::vector<std::string>{c.line}) << c.what;
        }
    }
    // A known name with a type its class refuses throws, unlike an unknown name, which falls back
    // to the plain packet.
    EXPECT_THROW(getPacketFromString("FotaManagement", 3), Errors::DataPacket);
}

TEST(J6Utils, SignedBytesAsHexText) {
    // Each byte gives two lowercase digits with a leading zero kept. Negative values appear as
    // their two's complement: -128 is 80 and -1 is ff.
    EXPECT_EQ(Int8sToHex({0, 127, -128, -1}), "007f80ff");
    EXPECT_EQ(Int8sToHex({}), "");
}

}  // namespace
}  // namespace tethering
