/*
 * Turns class names into packet objects and packs signed bytes into hex text. A table built on
 * first use maps each bare class name to functions that make or renew a packet of that class.
 * Lookups first cut the package prefix from the name, then return a pointer into the table, which
 * callers can keep. Message decoders hand that pointer to renewedPacket together with a packet of
 * an earlier message, so its memory can be used again once the exact class and sole ownership are
 * confirmed.
 */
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

// The unnamed id is there only so that the function fits the make pointer in PacketClass; classes
// made this way get no type at construction.
template <typename T>
std::shared_ptr<DataPacket> makePlain(uint8_t) {
    return std::make_shared<T>();
}

// The cast is unchecked, so the packet must already be known to be exactly a T. renewedPacket
// compares the type ids before it calls this through the renew pointer.
template <typename T>
void renewPlain(DataPacket& packet, uint8_t) {
    auto& same = static_cast<T&>(packet);
    // Assigning a fresh T would throw away the records this class holds, so it is reset in place
    // instead. The other classes take over the state of a default-constructed object.
    if constexpr (std::is_same_v<T, J6LogData>)
        same.recycle();  // its records are taken up again by its next decode
    else
        same = T();
}

// A class whose packets cannot be assigned is made new each time.
template <typename T>
PacketClass plainClass(std::string_view name) {
    // The null renew pointer in the other branch is what tells renewedPacket to fall back to make.
    // The choice is made at compile time, so renewPlain is never instantiated for a class that
    // could not compile its assignment.
    if constexpr (std::is_move_assignable_v<T>)
        return PacketClass{name, &makePlain<T>, &renewPlain<T>, &typeid(T)};
    else
        return PacketClass{name, &makePlain<T>, nullptr, &typeid(T)};
}

// The only class here whose constructor takes the id, hence its own pair of functions and a
// hand-written table entry instead of plainClass.
std::shared_ptr<DataPacket> makeFotaManagement(uint8_t id) { return std::make_shared<FotaManagement>(id); }
// Assigns from a temporary built with the new id, so nothing of the earlier message's id stays
// behind.
void renewFotaManagement(DataPacket& packet, uint8_t id) { static_cast<FotaManagement&>(packet) = FotaManagement(id); }

// Looks names up without making a string of each one: the message layer asks once per packet.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// Every packet class of the tag protocol, by its exact name.
const std::unordered_map<std::string_view, PacketClass, NameHash, std::equal_to<>>& makers() {
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe. As the table is const afterwards, pointers to its entries stay valid until the
    // program shuts down.
    static const std::unordered_map<std::string_view, PacketClass, NameHash, std::equal_to<>> table = [] {
        std::unordered_map<std::string_view, PacketClass, NameHash, std::equal_to<>> made;
        // The keys are views, not strings, so each name must be a literal or something else that
        // outlives the table. A new packet class needs a line here, or its name is treated as
        // unknown. If a name were listed twice, emplace would keep the first entry.
        for (const PacketClass& packetClass : {
                 plainClass<DebugWithDumpData>("DebugWithDumpData"),
                 plainClass<Debug>("Debug"),
                 plainClass<J6AccessRequest>("J6AccessRequest"),
                 plainClass<AccelerationInfo>("AccelerationInfo"),
                 plainClass<AlarmNotification>("AlarmNotification"),
                 plainClass<AnalogInfo>("AnalogInfo"),
                 plainClass<AnalogInfoExtended>("AnalogInfoExtended"),
                 plainClass<CellInfo>("CellInfo"),
                 plainClass<ChangeStatus>("ChangeStatus"),
                 plainClass<CrashData>("CrashData"),
                 plainClass<CrashMaxMinAccelerations>("CrashMaxMinAccelerations"),
                 plainClass<CrashMaxModuleAccelerations>("CrashMaxModuleAccelerations"),
                 plainClass<CrashNotification>("CrashNotification"),
                 plainClass<CrashPosition>("CrashPosition"),
                 plainClass<EngineBlock>("EngineBlock"),
                 plainClass<Error>("Error"),
                 plainClass<Flash>("Flash"),
                 plainClass<FotaBlockData>("FotaBlockData"),
                 PacketClass{"FotaManagement", &makeFotaManagement, &renewFotaManagement, &typeid(FotaManagement)},
                 plainClass<FotaBlockRequest>("FotaBlockRequest"),
                 plainClass<GPSInfoDetail>("GPSInfoDetail"),
                 plainClass<LockUnlock>("LockUnlock"),
                 plainClass<LogAck>("LogAck"),
                 plainClass<LogData>("LogData"),
                 plainClass<LogStart>("LogStart"),
                 plainClass<LoggingLevel>("LoggingLevel"),
                 plainClass<LogicalStatus>("LogicalStatus"),
                 plainClass<MSISDNInfo>("MSISDNInfo"),
                 plainClass<Parameters>("Parameters"),
                 plainClass<Ping>("Ping"),
                 plainClass<Position>("Position"),
                 plainClass<PositionWithDOP>("PositionWithDOP"),
                 plainClass<Privacy>("Privacy"),
                 plainClass<PrivacyInfo>("PrivacyInfo"),
                 plainClass<Reset>("Reset"),
                 plainClass<SwVersion>("SwVersion"),
                 plainClass<SysInfo>("SysInfo"),
                 plainClass<J6ChallengeResponse>("J6ChallengeResponse"),
                 plainClass<J6LogData>("J6LogData"),
                 plainClass<TerminalId>("TerminalId"),
                 plainClass<TrackingManagement>("TrackingManagement"),
                 plainClass<TrackingPosition>("TrackingPosition"),
                 plainClass<TransmissionMode>("TransmissionMode"),
                 plainClass<TripInfo>("TripInfo"),
                 plainClass<TripInfoDetailed>("TripInfoDetailed"),
                 plainClass<OrbalinConfiguration>("OrbalinConfiguration"),
                 plainClass<AreaLogInfo>("AreaLogInfo"),
                 plainClass<OdometerInfo>("OdometerInfo"),
                 plainClass<GpsDrivingBehavior>("GpsDrivingBehavior")})
            made.emplace(packetClass.name, packetClass);
        return made;
    }();
    return table;
}

// The name without the package prefix; `storage` holds it when prefixes had to be cut from
// inside it.
std::string_view shortClassName(std::string_view className, std::string& storage) {
    // The trailing dot belongs to the prefix, so cutting its 19 characters from
    // "kvr.qlx.datapacket.Ping" leaves exactly "Ping".
    static constexpr std::string_view prefix = "kvr.qlx.datapacket.";
    // The usual names hold the prefix once, in front, or not at all.
    std::string_view shortName = className;
    if (shortName.starts_with(prefix)) shortName.remove_prefix(prefix.size());
    // On this path the result points into the caller's className and storage is untouched, so the
    // common case allocates nothing.
    if (shortName.find(prefix) == std::string_view::npos) return shortName;
    // One left-to-right pass over the rest: removing a prefix never forms a new one.
    storage.clear();
    size_t from = 0;
    // Each round copies the text between the last cut and the next prefix, then moves past that
    // prefix. For "Akvr.qlx.datapacket.B" the prefix is found at 1, "A" is copied, from becomes
    // 20, and the append after the loop adds "B", giving "AB".
    for (size_t at = shortName.find(prefix); at != std::string_view::npos; at = shortName.find(prefix, from)) {
        storage.append(shortName.substr(from, at - from));
        from = at + prefix.size();
    }
    storage.append(shortName.substr(from));
    // The view returned here points into storage, so the caller must keep that string alive and
    // unchanged for as long as it uses the name.
    return storage;
}

}  // namespace

std::shared_ptr<DataPacket> getPacketFromString(std::string_view className, uint8_t id) {
    if (const auto* packetClass = findPacketClass(className)) return packetClass->make(id);
    // Needed only for the log line: findPacketClass cuts the name in a string of its own, so the
    // name is cut a second time here.
    std::string storage;
    platform::Console::logger("Tethering")->info("{}", "Unknwon class type " + std::string(shortClassName(className, storage)));
    // Callers therefore get a non-null packet even for an unknown name, and must be ready for one
    // of the base class.
    return std::make_shared<DataPacket>();
}

const PacketClass* findPacketClass(std::string_view className) {
    const auto& table = makers();
    std::string storage;
    // The comparison is exact and case-sensitive. The storage string has to be declared outside
    // this expression, since the view searched for may point into it.
    const auto found = table.find(shortClassName(className, storage));
    return found != table.end() ? &found->second : nullptr;
}

std::shared_ptr<DataPacket> renewedPacket(const PacketClass& packetClass, std::shared_ptr<DataPacket> spare, uint8_t id) {
    // The spare is taken by value, so callers have to move it in: a copy kept on their side raises
    // the count to 2 and a new packet is made. The null test must come before the dereference
    // below.
    if (!packetClass.renew || !spare || spare.use_count() != 1) return packetClass.make(id);
    const DataPacket& held = *spare;
    // Needs the exact class, not a derived one: renewing through a base class would assign only
    // the base part and leave the rest of the old message in place.
    if (typeid(held) != *packetClass.type) return packetClass.make(id);
    packetClass.renew(*spare, id);
    return spare;
}

std::string Int8sToHex(const std::vector<int8_t>& Int8s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(Int8s.size() * 2);
    for (int8_t value : Int8s) {
        // Without the cast a negative value would stay negative when shifted and index before the
        // digits. As an unsigned byte, -1 becomes 0xFF and gives "ff", while 10 gives "0a" with
        // its leading zero.
        const auto byte = static_cast<uint8_t>(value);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

}  // namespace tethering
