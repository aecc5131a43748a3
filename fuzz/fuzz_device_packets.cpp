// The device information, status, settings and access packets: every class, every type, any
// payload. Decoding, the second pass of variable-length packets, encoding and every text and
// dictionary form may only succeed or raise a packet error.
//
// Input: the first byte picks the class (or the setters of the outgoing packets) and the type;
// the rest is the payload.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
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
#include "tethering/datapacket/device/PostParams.h"
#include "tethering/datapacket/device/SysInfo.h"
#include "tethering/datapacket/device/TerminalId.h"
#include "tethering/datapacket/device/TransmissionMode.h"
#include "tethering/packet/Errors.h"
#include "tethering/packet/ExceptionType.h"
#include <nlohmann/json.hpp>

using namespace tethering;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs one step; a packet error is an allowed answer, anything else escapes and is a finding.
template <typename F>
bool allowed(F&& step) {
    try {
        step();
        return true;
    } catch (const ExceptionType&) {
    } catch (const Errors::DataPacket&) {
    }
    return false;
}

void exercise(DataPacket& packet, std::span<const uint8_t> payload) {
    if (allowed([&] { packet.decode(payload); })) {
        const int64_t dynamic = packet.getSizeDynamic();
        // The message layer decodes again over a longer payload, when the message holds it.
        if (dynamic > 0 && dynamic <= 4096) {
            Bytes longer(payload.begin(), payload.end());
            longer.resize(payload.size() + static_cast<std::size_t>(dynamic), payload.empty() ? 0 : payload[0]);
            allowed([&] { packet.decode(longer); });
        }
    }
    allowed([&] { (void)packet.getChallenge(); });
    allowed([&] { (void)packet.toString(); });
    allowed([&] { (void)packet.encode(); });
    allowed([&] { (void)packet.toDictionaryPayLoad(); });
    allowed([&] { (void)packet.toPayloadJSON(); });
    allowed([&] { (void)packet.toDictionary(); });
    allowed([&] { (void)packet.toJsonString(); });
}

// Setters fed from the input, then an encode of every type.
void exerciseSetters(std::span<const uint8_t> data) {
    auto byte = [&](std::size_t i) -> uint8_t { return i < data.size() ? data[i] : 0; };
    const Bytes values(data.begin(), data.end());
    for (uint8_t type = 0; type < 3; ++type) {
        Parameters parameters(type);
        if (byte(0) & 1) parameters.setParameter(byte(1), byte(2), values, byte(3) & 1);
        else parameters.setParameter(byte(1), byte(2), static_cast<uint16_t>(byte(3) | byte(4) << 8), byte(5) & 1);
        allowed([&] { (void)parameters.encode(); });

        OrbalinConfiguration slot(type);
        if (byte(0) & 2) slot.setSlotID(byte(1));
        if (byte(0) & 4) slot.setRfID(static_cast<int64_t>(byte(2)) << 40 | byte(3));
        if (byte(0) & 8) slot.setOperStat(byte(4));
        allowed([&] { (void)slot.encode(); });

        EngineBlock engine(type);
        if (byte(0) & 2) engine.setId(byte(1));
        if (byte(0) & 4) engine.setMode(byte(2));
        if (byte(0) & 8) engine.setValues(byte(3));
        allowed([&] { (void)engine.encode(); });

        ChangeStatus change(type);
        if (byte(0) & 2) change.setStatus(byte(1));
        if (byte(0) & 4) change.setNewStatus(byte(2));
        allowed([&] { (void)change.encode(); });

        LockUnlock lock(type);
        if (byte(0) & 2) lock.setMode(byte(1));
        lock.setPassword(values);
        allowed([&] { (void)lock.encode(); });

        allowed([&] {
            J6ChallengeResponse response(type, values);
            response.setChallenge(values);
            (void)response.encode();
        });

        TerminalId terminal(type);
        terminal.setImei(Bytes(values.begin(), values.begin() + std::min<std::size_t>(values.size(), 9)));
        exercise(terminal, data);
    }

    PostParams form;
    const std::string text(data.begin(), data.end());
    form.setStringParams(text, text);
    form.setStringParams(text, static_cast<int64_t>(byte(0)) << 56);
    form.setStringParams(text, static_cast<double>(byte(1)) / 7.0);
    (void)form.getData();
}

using Factory = std::function<std::unique_ptr<DataPacket>()>;

template <typename P>
Factory factory() {
    return [] { return std::make_unique<P>(); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Factory factories[] = {
        factory<J6AccessRequest>(),    factory<J6ChallengeResponse>(), factory<Parameters>(),
        factory<Ping>(),               factory<TransmissionMode>(),    factory<LockUnlock>(),
        factory<LogicalStatus>(),      factory<ChangeStatus>(),        factory<TerminalId>(),
        factory<SysInfo>(),            factory<MSISDNInfo>(),          factory<AnalogInfo>(),
        factory<AnalogInfoExtended>(), factory<EngineBlock>(),         factory<OrbalinConfiguration>(),
        factory<Error>(),
    };
    constexpr std::size_t classes = sizeof factories / sizeof factories[0];
    if (size == 0) return 0;
    // The first byte picks the class (one more value: the setters) and the packet type; one
    // packet per input keeps the run fast enough to explore each class.
    const std::size_t pick = data[0] % (classes + 1);
    const auto type = static_cast<uint8_t>((data[0] / (classes + 1)) % 4);
    const std::span<const uint8_t> payload(data + 1, size - 1);
    if (pick == classes) {
        exerciseSetters(payload);
        return 0;
    }
    auto packet = factories[pick]();
    if (allowed([&] { packet->setType(type); })) exercise(*packet, payload);
    return 0;
}
