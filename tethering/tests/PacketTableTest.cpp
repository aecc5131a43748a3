// The shipped packet table against the packets' byte layouts, and the factory against the table.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/link/J6Utils.h"
#include "tethering/packet/DataPacketConfiguration.h"

namespace tethering {
namespace {

constexpr int64_t N = DataPacketDetail::DATA_PACKET_TYPE_NOT_FORESEEN;

// One row: sizes count the payload after the packet word. Receive sizes are what the tag's packet
// carries; transmit sizes what our encoder writes after the word.
struct Row {
    int64_t id;
    const char* className;
    int64_t rxGet, rxSet, rxStatus;
    int64_t txGet, txSet, txStatus;
    bool rxDyn = false;  // the receive size is the fixed header; the packet states the rest
    bool txSetDyn = false;
};

const Row kRows[] = {
    // Identity, status, settings and access.
    {0, "TerminalId", N, N, 8, N, N, 0},                  // eight IMEI bytes; status word alone sent
    {3, "Error", N, N, 4, N, N, N},                       // packet id and code, never sent
    {4, "ChangeStatus", 2, N, N, 0, 2, N},                // old and new status, reported as GET
    {6, "TransmissionMode", N, N, 1, N, 1, N},            // mode byte
    {7, "LockUnlock", N, N, 1, 0, 6, N},                  // mode byte; the command adds five bytes
    {8, "Parameters", N, N, 6, 6, 6, N, true, true},      // id, offset, size, then the values
    {11, "SysInfo", N, N, 1, 0, N, N},                    // one byte
    {16, "LogicalStatus", N, N, 2, 0, N, N},              // status word
    {17, "EngineBlock", N, N, 3, 3, 3, N},                // output, mode, value
    {36, "Ping", 0, N, 0, 0, N, N},                       // keep-alive: the word alone
    {37, "J6AccessRequest", 4, 4, 4, 0, N, N},            // four challenge bytes
    {38, "J6ChallengeResponse", 1, 1, 1, N, 4, N},        // status byte; four response bytes sent
    {41, "AnalogInfo", N, N, 3, 0, N, N},                 // temperature at byte 2
    {45, "OrbalinConfiguration", N, N, 6, 6, 6, N},       // slot, radio id, operation or status
    {67, "AnalogInfoExtended", N, N, 4, 0, N, N},         // temperature at byte 3
    // Position, trip and crash.
    {18, "CellInfo", N, N, 4, 0, N, N},                   // area code and cell id
    {19, "Position", N, N, 18, 0, N, N},                  // one fix
    {21, "AlarmNotification", N, N, 4, N, N, 4},          // alarm flags
    {25, "TripInfo", N, N, 2, 0, N, N},                   // partial distance
    {26, "TrackingManagement", N, N, 6, 0, 6, N},         // status, bearer, time, distance
    {27, "TrackingPosition", N, N, 1, N, N, N},           // trigger flags
    {28, "CrashNotification", N, N, 14, N, N, 14},        // counters, index, scale, five spare bytes
    {29, "CrashData", N, N, 452, N, N, N},                // id, counter, 75 six-byte samples
    {33, "PrivacyInfo", N, N, 2, 0, N, N},                // distance while private
    {34, "CrashPosition", N, N, 182, N, N, N},            // id, info, ten 18-byte fixes
    {39, "AccelerationInfo", N, N, 6, 0, N, N},           // three axes
    {42, "PositionWithDOP", N, N, 21, 0, 1, N},           // fix and three dilutions; the privacy level sent
    {43, "OdometerInfo", N, N, 4, N, N, 4},               // 32-bit counter
    {51, "TripInfoDetailed", N, N, 5, 0, N, N},           // distance, time, cause
    {54, "GPSInfoDetail", N, N, 7, N, N, 0},              // dilutions and carrier-to-noise values
    {65, "CrashMaxMinAccelerations", N, N, 13, N, N, N},  // id, largest and smallest per axis
    {66, "CrashMaxModuleAccelerations", N, N, 7, N, N, N},  // id, largest module per axis
    {71, "GpsDrivingBehavior", N, N, 9, N, N, N},         // cause, value, mean acceleration
    // Log download and firmware update.
    {2, "SwVersion", N, N, 9, 0, N, N},                   // version report
    {9, "Reset", N, N, 2, N, N, 2},                       // device and operation
    {10, "Flash", N, N, 1, 1, N, N},                      // operation byte
    {12, "LogStart", N, N, N, N, 0, N},                   // the word alone
    {13, "LogAck", N, N, N, N, 3, N},                     // handle and chunk size
    {14, "J6LogData", N, 4, N, N, N, N, true},            // chunk header, then the log bytes it states
    {22, "FotaManagement", N, N, 1, N, 6, N},             // answer code; operation, flags, CRC-32 sent
    {23, "FotaBlockRequest", 6, N, N, N, N, N},           // block number and bank
    {24, "FotaBlockData", N, N, N, N, 134, N},            // block header and 128 data bytes
    {32, "AreaLogInfo", N, N, 12, 0, N, N},               // three 32-bit sizes: a wrong size never starts the download
    {35, "Debug", N, N, 4, N, N, N},                      // code and datum
    {44, "LoggingLevel", N, N, 16, 0, 16, N},             // sixteen levels
    {46, "DebugWithDumpData", N, N, 261, N, N, N},        // type, size, signature, 256 dump bytes
};

class PacketTable : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
};

TEST_F(PacketTable, EveryShippedRowMatchesItsPacketsLayout) {
    DataPacketConfiguration shipped;
    std::set<std::string> pinned;
    for (const auto& row : kRows) {
        const std::string id = std::to_string(row.id);
        pinned.insert(id);
        const auto& list = shipped.getDataPacketList();
        const auto found = list.find(id);
        ASSERT_NE(found, list.end()) << "no row for id " << id;
        const auto& d = *found->second;
        EXPECT_EQ(d.msClassName, std::string("kvr.qlx.datapacket.") + row.className) << id;
        EXPECT_EQ(d.miRxGet, row.rxGet) << id << " " << row.className;
        EXPECT_EQ(d.miRxSet, row.rxSet) << id << " " << row.className;
        EXPECT_EQ(d.miRxStatus, row.rxStatus) << id << " " << row.className;
        EXPECT_EQ(d.miTxGet, row.txGet) << id << " " << row.className;
        EXPECT_EQ(d.miTxSet, row.txSet) << id << " " << row.className;
        EXPECT_EQ(d.miTxStatus, row.txStatus) << id << " " << row.className;
        EXPECT_EQ(d.bRxGetDyn || d.bRxSetDyn || d.bRxStatusDyn, row.rxDyn) << id << " " << row.className;
        EXPECT_EQ(d.bTxSetDyn, row.txSetDyn) << id << " " << row.className;
        EXPECT_FALSE(d.bTxGetDyn || d.bTxStatusDyn) << id << " " << row.className;
        EXPECT_FALSE(d.bPersistent || d.compressed) << id << " " << row.className;
    }
    std::set<std::string> shippedIds;
    for (const auto& [id, detail] : shipped.getDataPacketList()) shippedIds.insert(id);
    EXPECT_EQ(shippedIds, pinned) << "every shipped row is pinned here, and only those";
    EXPECT_FALSE(console.contains("failure error"));
}

TEST_F(PacketTable, EachRowsClassIsMadeByTheFactoryWithTheRowsId) {
    DataPacketConfiguration shipped;
    for (const auto& row : kRows) {
        const std::string configured = *shipped.getIdDetail(row.id)->msClassName;
        // The message layer passes the name after the last dot, the log splitter the whole text.
        for (const std::string& name : {configured.substr(configured.rfind('.') + 1), configured}) {
            console.clear();
            const auto packet = getPacketFromString(name);
            ASSERT_TRUE(packet) << name;
            const DataPacket& made = *packet;
            EXPECT_NE(typeid(made), typeid(DataPacket)) << name;
            EXPECT_EQ(packet->getID(), row.id) << name;
            EXPECT_EQ(packet->getType(), DataPacket::DP_TYPE_GET) << name;
            EXPECT_FALSE(console.contains("Unknwon class type")) << name;
        }
    }
}

TEST_F(PacketTable, ClassesWithoutARowAreStillMadeByName) {
    struct Case { const char* name; int64_t id; };
    // The generic chunk shares id 14 with the tag's; the SIM number and the privacy level share 42
    // with the fix with dilutions, which the table names for that id.
    const Case cases[] = {{"LogData", 14}, {"MSISDNInfo", 42}, {"Privacy", 42}};
    DataPacketConfiguration shipped;
    for (const auto& c : cases) {
        for (const auto& [id, detail] : shipped.getDataPacketList())
            EXPECT_NE(detail->msClassName, std::string("kvr.qlx.datapacket.") + c.name) << c.name << " has a row";
        console.clear();
        const auto packet = getPacketFromString(c.name);
        ASSERT_TRUE(packet) << c.name;
        const DataPacket& made = *packet;
        EXPECT_NE(typeid(made), typeid(DataPacket)) << c.name;
        EXPECT_EQ(packet->getID(), c.id) << c.name;
        EXPECT_FALSE(console.contains("Unknwon class type")) << c.name;
    }
}

}  // namespace
}  // namespace tethering
