#include "tethering/link/J6Utils.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "platform/foundation/Console.h"
#include "tethering/datapacket/device/AnalogInfo.h"
#include "tethering/datapacket/device/AnalogInfoExtended.h"
#include "tethering/datapacket/device/ChangeStatus.h"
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

namespace tethering {

namespace {

using Maker = std::shared_ptr<DataPacket> (*)(uint8_t id);

template <typename T>
std::shared_ptr<DataPacket> plain(uint8_t) {
    return std::make_shared<T>();
}

std::shared_ptr<DataPacket> fotaManagement(uint8_t id) { return std::make_shared<FotaManagement>(id); }

// Looks names up without making a string of each one: the message layer asks once per packet.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// Every packet class of the tag protocol, by its exact name.
const std::unordered_map<std::string, Maker, NameHash, std::equal_to<>>& makers() {
    static const std::unordered_map<std::string, Maker, NameHash, std::equal_to<>> table = {
        {"DebugWithDumpData", plain<DebugWithDumpData>},
        {"Debug", plain<Debug>},
        {"J6AccessRequest", plain<J6AccessRequest>},
        {"AccelerationInfo", plain<AccelerationInfo>},
        {"AlarmNotification", plain<AlarmNotification>},
        {"AnalogInfo", plain<AnalogInfo>},
        {"AnalogInfoExtended", plain<AnalogInfoExtended>},
        {"CellInfo", plain<CellInfo>},
        {"ChangeStatus", plain<ChangeStatus>},
        {"CrashData", plain<CrashData>},
        {"CrashMaxMinAccelerations", plain<CrashMaxMinAccelerations>},
        {"CrashMaxModuleAccelerations", plain<CrashMaxModuleAccelerations>},
        {"CrashNotification", plain<CrashNotification>},
        {"CrashPosition", plain<CrashPosition>},
        {"EngineBlock", plain<EngineBlock>},
        {"Error", plain<Error>},
        {"Flash", plain<Flash>},
        {"FotaBlockData", plain<FotaBlockData>},
        {"FotaManagement", fotaManagement},
        {"FotaBlockRequest", plain<FotaBlockRequest>},
        {"GPSInfoDetail", plain<GPSInfoDetail>},
        {"LockUnlock", plain<LockUnlock>},
        {"LogAck", plain<LogAck>},
        {"LogData", plain<LogData>},
        {"LogStart", plain<LogStart>},
        {"LoggingLevel", plain<LoggingLevel>},
        {"LogicalStatus", plain<LogicalStatus>},
        {"MSISDNInfo", plain<MSISDNInfo>},
        {"Parameters", plain<Parameters>},
        {"Ping", plain<Ping>},
        {"Position", plain<Position>},
        {"PositionWithDOP", plain<PositionWithDOP>},
        {"Privacy", plain<Privacy>},
        {"PrivacyInfo", plain<PrivacyInfo>},
        {"Reset", plain<Reset>},
        {"SwVersion", plain<SwVersion>},
        {"SysInfo", plain<SysInfo>},
        {"J6ChallengeResponse", plain<J6ChallengeResponse>},
        {"J6LogData", plain<J6LogData>},
        {"TerminalId", plain<TerminalId>},
        {"TrackingManagement", plain<TrackingManagement>},
        {"TrackingPosition", plain<TrackingPosition>},
        {"TransmissionMode", plain<TransmissionMode>},
        {"TripInfo", plain<TripInfo>},
        {"TripInfoDetailed", plain<TripInfoDetailed>},
        {"OrbalinConfiguration", plain<OrbalinConfiguration>},
        {"AreaLogInfo", plain<AreaLogInfo>},
        {"OdometerInfo", plain<OdometerInfo>},
        {"GpsDrivingBehavior", plain<GpsDrivingBehavior>},
    };
    return table;
}

}  // namespace

std::shared_ptr<DataPacket> getPacketFromString(std::string_view className, uint8_t id) {
    static constexpr std::string_view prefix = "kvr.qlx.datapacket.";
    const auto& table = makers();
    // The usual names hold the prefix once, in front, or not at all.
    std::string_view shortName = className;
    if (shortName.starts_with(prefix)) shortName.remove_prefix(prefix.size());
    std::string name;
    if (shortName.find(prefix) != std::string_view::npos) {
        // One left-to-right pass over the rest: removing a prefix never forms a new one.
        size_t from = 0;
        for (size_t at = shortName.find(prefix); at != std::string_view::npos; at = shortName.find(prefix, from)) {
            name.append(shortName.substr(from, at - from));
            from = at + prefix.size();
        }
        name.append(shortName.substr(from));
        shortName = name;
    }
    if (auto found = table.find(shortName); found != table.end()) return found->second(id);
    platform::Console::logger("Tethering")->info("{}", "Unknwon class type " + std::string(shortName));
    return std::make_shared<DataPacket>();
}

std::string Int8sToHex(const std::vector<int8_t>& Int8s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(Int8s.size() * 2);
    for (int8_t value : Int8s) {
        const auto byte = static_cast<uint8_t>(value);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

}  // namespace tethering
