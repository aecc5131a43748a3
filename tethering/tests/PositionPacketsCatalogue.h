/*
 * Gives the position packet tests one list to loop over, so that the same check runs against many
 * packet classes without naming them. Each entry joins factories that hide the concrete type with
 * the id, the names, a payload that decodes, its smallest accepted length and the wording of its
 * refusals. The kind template fills the factories from the class, and catalogue() builds the list
 * once and hands out the same one afterwards. A class added here also needs a row in the size
 * table of the configuration test.
 */
#pragma once
// Every packet class of the position, trip and crash family, with a status payload it accepts.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tethering/datapacket/position/AccelerationInfo.h"
#include "tethering/datapacket/position/AlarmNotification.h"
#include "tethering/datapacket/position/CellInfo.h"
#include "tethering/datapacket/position/CrashData.h"
#include "tethering/datapacket/position/CrashMaxMinAccelerations.h"
#include "tethering/datapacket/position/CrashMaxModuleAccelerations.h"
#include "tethering/datapacket/position/CrashNotification.h"
#include "tethering/datapacket/position/CrashPosition.h"
#include "tethering/datapacket/position/GPSInfoDetail.h"
#include "tethering/datapacket/position/GpsDrivingBehavior.h"
#include "tethering/datapacket/position/OdometerInfo.h"
#include "tethering/datapacket/position/Position.h"
#include "tethering/datapacket/position/PositionWithDOP.h"
#include "tethering/datapacket/position/Privacy.h"
#include "tethering/datapacket/position/PrivacyInfo.h"
#include "tethering/datapacket/position/TrackingManagement.h"
#include "tethering/datapacket/position/TrackingPosition.h"
#include "tethering/datapacket/position/TripInfo.h"
#include "tethering/datapacket/position/TripInfoDetailed.h"
#include "tethering/tests/PositionPacketsSupport.h"

namespace position_packets {

// The loops see a packet only through DataPacket pointers and these fields, so an entry has to
// state what the class itself would otherwise tell.
struct PacketKind {
    const char* name;  // the class name, as the packet configuration writes it
    int id;
    // Can differ from name: TripInfoDetailed answers "TripInfo", and several classes answer the
    // base name "DataPacket".
    const char* className;  // what className() answers
    // Uses the default constructor, which leaves the packet a GET.
    std::function<std::unique_ptr<tethering::DataPacket>()> make;
    // Passes the type to the constructor, which throws for a type above 2.
    std::function<std::unique_ptr<tethering::DataPacket>(uint8_t)> makeTyped;
    // May be longer than minimum: the CrashData entry has 14 bytes but decodes from 2.
    std::vector<uint8_t> payload;  // a status payload that decodes
    // Has to be at least 1, because the short-payload test takes one byte fewer than this.
    std::size_t minimum;           // the fewest payload bytes a status packet decodes from
    // Describes the decode message only. PositionWithDOP is spaced when it refuses to decode, but
    // its encode refusal is not.
    bool spacedMessage;            // "ID: 19: ... Type: 2" rather than "ID:19: ...Type:2"
};

// T has to be constructible both without arguments and from a type byte. The lambdas capture
// nothing; the class they make is fixed by the template argument.
template <typename T>
PacketKind kind(const char* name, int id, const char* className, std::vector<uint8_t> payload, std::size_t minimum,
                bool spaced) {
    return PacketKind{name,
                      id,
                      className,
                      [] { return std::unique_ptr<tethering::DataPacket>(new T()); },
                      [](uint8_t type) { return std::unique_ptr<tethering::DataPacket>(new T(type)); },
                      std::move(payload),
                      minimum,
                      spaced};
}

// Two leading bytes and ten fixes of 18 bytes make 2 + 10 * 18 = 182, the receive size configured
// for CrashPosition.
inline std::vector<uint8_t> tenPositions() {
    std::vector<uint8_t> out = hex("09 A5");
    for (int k = 0; k < 10; ++k) out = concat(out, hex("78 56 34 12 EF 66 B6 02 80 96 98 00 78 00 5A 32 A7 3D"));
    return out;
}

inline const std::vector<PacketKind>& catalogue() {
    using namespace tethering;
    // Position decodes these 18 bytes alone; PositionWithDOP takes the same fix and three dilution
    // bytes, 21 in all.
    const std::string fix = "78 56 34 12 EF 66 B6 02 80 96 98 00 78 00 5A 32 A7 3D";
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. It is const because the tests share it; they copy a payload before changing its
    // length.
    static const std::vector<PacketKind> kinds = {
        kind<Position>("Position", 19, "DataPacket", hex(fix), 18, true),
        kind<PositionWithDOP>("PositionWithDOP", 42, "PositionWithDOP", hex(fix + " 0F 0A 19"), 21, true),
        kind<GPSInfoDetail>("GPSInfoDetail", 54, "DataPacket", hex("0C 09 0F 28 63 2D 2C"), 7, false),
        kind<CellInfo>("CellInfo", 18, "DataPacket", hex("34 12 78 56"), 4, true),
        kind<TrackingManagement>("TrackingManagement", 26, "DataPacket", hex("01 00 3C 00 F4 01"), 6, false),
        kind<TrackingPosition>("TrackingPosition", 27, "DataPacket", hex("05"), 1, false),
        kind<TripInfo>("TripInfo", 25, "TripInfo", hex("E8 03"), 2, false),
        kind<TripInfoDetailed>("TripInfoDetailed", 51, "TripInfo", hex("7B 00 3C 00 0A"), 5, false),
        kind<OdometerInfo>("OdometerInfo", 43, "OdometerInfo", hex("78 56 34 12"), 4, true),
        kind<PrivacyInfo>("PrivacyInfo", 33, "DataPacket", hex("10 00"), 2, false),
        kind<Privacy>("Privacy", 42, "DataPacket", hex("02"), 1, false),
        kind<AlarmNotification>("AlarmNotification", 21, "AlarmNotification", hex("01 00 00 80"), 4, true),
        kind<AccelerationInfo>("AccelerationInfo", 39, "AccelerationInfo", hex("10 00 20 00 30 00"), 6, true),
        kind<GpsDrivingBehavior>("GpsDrivingBehavior", 71, "GpsDrivingBehavior", hex("05 34 12 01 00 02 00 03 00"), 9,
                                 true),
        kind<CrashNotification>("CrashNotification", 28, "DataPacket",
                                hex("05 01 02 03 34 12 78 56 A7 09 08 07 06 05"), 14, false),
        kind<CrashMaxMinAccelerations>("CrashMaxMinAccelerations", 65, "DataPacket",
                                       hex("07 10 00 20 00 30 00 01 00 02 00 03 00"), 13, true),
        kind<CrashMaxModuleAccelerations>("CrashMaxModuleAccelerations", 66, "DataPacket", hex("07 10 00 20 00 30 00"),
                                          7, true),
        kind<CrashData>("CrashData", 29, "DataPacket", hex("07 02 01 00 02 00 03 00 04 00 05 00 06 00"), 2, true),
        kind<CrashPosition>("CrashPosition", 34, "DataPacket", tenPositions(), 2, false),
    };
    return kinds;
}

}  // namespace position_packets
