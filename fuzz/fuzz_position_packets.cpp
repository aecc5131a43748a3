// The position, trip and crash packets: every class, given every packet type and any payload,
// decodes or raises a packet error; whatever it holds afterwards can be shown, serialised,
// uploaded and encoded, again only with success or a packet error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "tethering/datapacket/position/AccelerationInfo.h"
#include "tethering/datapacket/position/AlarmNotification.h"
#include "tethering/datapacket/position/CellInfo.h"
#include "tethering/datapacket/position/CrashData.h"
#include "tethering/datapacket/position/CrashMaxMinAccelerations.h"
#include "tethering/datapacket/position/CrashMaxModuleAccelerations.h"
#include "tethering/datapacket/position/CrashNotification.h"
#include "tethering/datapacket/position/CrashPosition.h"
#include "tethering/datapacket/position/CrashSamples.h"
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
#include "tethering/packet/Errors.h"
#include "tethering/packet/ExceptionType.h"
#include <nlohmann/json.hpp>

namespace {

using namespace tethering;
using Maker = std::function<std::unique_ptr<DataPacket>()>;

template <typename T>
Maker maker() {
    return [] { return std::unique_ptr<DataPacket>(new T()); };
}

const std::vector<Maker>& makers() {
    static const std::vector<Maker> all = {
        maker<Position>(),          maker<PositionWithDOP>(),   maker<GPSInfoDetail>(),
        maker<CellInfo>(),          maker<TrackingManagement>(), maker<TrackingPosition>(),
        maker<TripInfo>(),          maker<TripInfoDetailed>(),  maker<OdometerInfo>(),
        maker<PrivacyInfo>(),       maker<Privacy>(),           maker<AlarmNotification>(),
        maker<AccelerationInfo>(),  maker<GpsDrivingBehavior>(), maker<CrashNotification>(),
        maker<CrashMaxMinAccelerations>(), maker<CrashMaxModuleAccelerations>(), maker<CrashData>(),
        maker<CrashPosition>(),
    };
    return all;
}

// Success or a packet error; anything else escapes and stops the fuzzer.
void allowingPacketErrors(const std::function<void()>& step) {
    try {
        step();
    } catch (const ExceptionType&) {
    } catch (const Errors::DataPacket&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the type (3 is refused by setType); the rest is the payload.
    const uint8_t type = data[0] & 0x03;
    const std::span<const uint8_t> payload(data + 1, size - 1);
    for (const auto& make : makers()) {
        auto packet = make();
        allowingPacketErrors([&] { packet->setType(type); });
        // Twice, as the message layer does for a packet that asks for more.
        allowingPacketErrors([&] { packet->decode(payload); });
        allowingPacketErrors([&] { packet->decode(payload); });
        (void)packet->getSizeDynamic();
        (void)packet->toString();
        (void)packet->toJsonString();
        allowingPacketErrors([&] { (void)packet->toDictionaryPayLoad(); });
        allowingPacketErrors([&] { (void)packet->encode(); });
    }
    tethering::CrashSamples samples(payload);
    (void)samples.toString();
    (void)samples.toJsonString();
    return 0;
}
