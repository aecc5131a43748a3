#include "tethering/link/J6Utils.h"

#include <functional>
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

using Maker = std::function<std::shared_ptr<DataPacket>(uint8_t id)>;

template <typename T>
Maker plain() {
    return [](uint8_t) { return std::make_shared<T>(); };
}

// Every packet class of the tag protocol, by its exact name.
const std::unordered_map<std::string, Maker>& makers() {
    static const std::unordered_map<std::string, Maker> table = {
        {"DebugWithDumpData", plain<DebugWithDumpData>()},
        {"Debug", plain<Debug>()},
        {"J6AccessRequest", plain<J6AccessRequest>()},
        {"AccelerationInfo", plain<AccelerationInfo>()},
        {"AlarmNotification", plain<AlarmNotification>()},
        {"AnalogInfo", plain<AnalogInfo>()},
        {"AnalogInfoExtended", plain<AnalogInfoExtended>()},
        {"CellInfo", plain<CellInfo>()},
        {"ChangeStatus", plain<ChangeStatus>()},
        {"CrashData", plain<CrashData>()},
        {"CrashMaxMinAccelerations", plain<CrashMaxMinAccelerations>()},
        {"CrashMaxModuleAccelerations", plain<CrashMaxModuleAccelerations>()},
        {"CrashNotification", plain<CrashNotification>()},
        {"CrashPosition", plain<CrashPosition>()},
        {"EngineBlock", plain<EngineBlock>()},
        {"Error", plain<Error>()},
        {"Flash", plain<Flash>()},
        {"FotaBlockData", plain<FotaBlockData>()},
        {"FotaManagement", [](uint8_t id) { return std::make_shared<FotaManagement>(id); }},
        {"FotaBlockRequest", plain<FotaBlockRequest>()},
        {"GPSInfoDetail", plain<GPSInfoDetail>()},
        {"LockUnlock", plain<LockUnlock>()},
        {"LogAck", plain<LogAck>()},
        {"LogData", plain<LogData>()},
        {"LogStart", plain<LogStart>()},
        {"LoggingLevel", plain<LoggingLevel>()},
        {"LogicalStatus", plain<LogicalStatus>()},
        {"MSISDNInfo", plain<MSISDNInfo>()},
        {"Parameters", plain<Parameters>()},
        {"Ping", plain<Ping>()},
        {"Position", plain<Position>()},
        {"PositionWithDOP", plain<PositionWithDOP>()},
        {"Privacy", plain<Privacy>()},
        {"PrivacyInfo", plain<PrivacyInfo>()},
        {"Reset", plain<Reset>()},
        {"SwVersion", plain<SwVersion>()},
        {"SysInfo", plain<SysInfo>()},
        {"J6ChallengeResponse", plain<J6ChallengeResponse>()},
        {"J6LogData", plain<J6LogData>()},
        {"TerminalId", plain<TerminalId>()},
        {"TrackingManagement", plain<TrackingManagement>()},
        {"TrackingPosition", plain<TrackingPosition>()},
        {"TransmissionMode", plain<TransmissionMode>()},
        {"TripInfo", plain<TripInfo>()},
        {"TripInfoDetailed", plain<TripInfoDetailed>()},
        {"OrbalinConfiguration", plain<OrbalinConfiguration>()},
        {"AreaLogInfo", plain<AreaLogInfo>()},
        {"OdometerInfo", plain<OdometerInfo>()},
        {"GpsDrivingBehavior", plain<GpsDrivingBehavior>()},
    };
    return table;
}

}  // namespace

std::shared_ptr<DataPacket> getPacketFromString(const std::string& className, uint8_t id) {
    static const std::string prefix = "kvr.qlx.datapacket.";
    // One left-to-right pass over the given name: removing a prefix never forms a new one.
    std::string name;
    size_t from = 0;
    for (size_t at = className.find(prefix); at != std::string::npos; at = className.find(prefix, from)) {
        name.append(className, from, at - from);
        from = at + prefix.size();
    }
    name.append(className, from);
    const auto& table = makers();
    if (auto found = table.find(name); found != table.end()) return found->second(id);
    platform::Console::logger("Tethering")->info("{}", "Unknwon class type " + name);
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
