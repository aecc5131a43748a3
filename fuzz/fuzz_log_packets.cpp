// The log download and firmware update packets and the log record splitter: any payload, with
// any packet type, either decodes or is refused with a packet error. Nothing else may escape.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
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
#include "tethering/link/J6Utils.h"
#include "tethering/link/LogRecordSplitter.h"
#include "tethering/packet/Errors.h"
#include "tethering/packet/ExceptionType.h"

namespace {

using tethering::DataPacket;
using Make = std::function<std::shared_ptr<DataPacket>(uint8_t type)>;

// Gives the list one uniform callable for each packet class. The class's constructor runs only
// when the callable is invoked, so the caller can guard that call with packetStep.
template <typename T>
Make maker() {
    return [](uint8_t type) { return std::make_shared<T>(type); };
}

// Built on the first input and kept for the run. It holds makers, not packets, so no packet state
// carries over from one input to the next. A class added here that has setters for outgoing fields
// also needs a branch in fillFromPayload.
const std::vector<Make>& makers() {
    static const std::vector<Make> all = {
        maker<tethering::AreaLogInfo>(),      maker<tethering::LogStart>(),         maker<tethering::LogAck>(),
        maker<tethering::J6LogData>(),        maker<tethering::LogData>(),          maker<tethering::FotaManagement>(),
        maker<tethering::FotaBlockRequest>(), maker<tethering::FotaBlockData>(),    maker<tethering::SwVersion>(),
        maker<tethering::Reset>(),            maker<tethering::Flash>(),            maker<tethering::LoggingLevel>(),
        maker<tethering::Debug>(),            maker<tethering::DebugWithDumpData>(),
    };
    return all;
}

// Runs one step; a packet error is an accepted outcome, anything else reaches the fuzzer.
template <typename Step>
void packetStep(Step step) {
    // A throw abandons the rest of the step, so each call that may refuse gets a step of its own.
    try {
        step();
    } catch (const tethering::ExceptionType&) {
    } catch (const tethering::Errors::DataPacket&) {
    }
}

// Outgoing packets take their fields from the caller: give them the fuzzed bytes too.
void fillFromPayload(DataPacket& packet, std::span<const uint8_t> payload) {
    const std::vector<uint8_t> bytes(payload.begin(), payload.end());
    // Least significant byte first: 0x34 0x12 gives 0x1234. A payload under two bytes gives 0.
    const uint16_t word = payload.size() >= 2 ? static_cast<uint16_t>(payload[0] | payload[1] << 8) : 0;
    if (auto* block = dynamic_cast<tethering::FotaBlockData*>(&packet)) {
        block->setBlockRequested(word);
        block->setOffset(word);
        block->setMode(payload.empty() ? 0 : payload[0]);
        block->setData(bytes);
    } else if (auto* ack = dynamic_cast<tethering::LogAck*>(&packet)) {
        // Sizes beyond 16 bits and negative ones included.
        ack->setSize((word & 1) ? -static_cast<int64_t>(word) : static_cast<int64_t>(word) * 3);
    } else if (auto* levels = dynamic_cast<tethering::LoggingLevel*>(&packet)) {
        levels->setLoggingLevel(bytes);
    } else if (auto* dump = dynamic_cast<tethering::DebugWithDumpData*>(&packet)) {
        // The dump is 0 to 511 zero bytes, so 0x1234 (4660) gives 52. It is set before decoding
        // again because the caller's decode ran without it.
        dump->setDumpData(std::vector<uint8_t>(word % 512, 0));
        packetStep([&] { dump->decode(payload); });
    } else if (auto* management = dynamic_cast<tethering::FotaManagement*>(&packet)) {
        management->setTypeFota(payload.empty() ? 0 : payload[0]);
        // Widened before the shift, so the value can pass 32 bits: a word of 0x1000 already gives
        // 0x100000000.
        management->setCrc32(static_cast<int64_t>(word) << 20);
        management->setLaunchBootLoader(word & 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a type byte, data[0] would be out of bounds and size - 1 would wrap.
    if (size < 1) return 0;
    // First byte: the packet type (0 to 3); the rest is the payload, handed to every class.
    const uint8_t type = data[0] & 3;
    const std::span<const uint8_t> payload(data + 1, size - 1);
    for (const auto& make : makers()) {
        std::shared_ptr<DataPacket> packet;
        // A constructor may refuse the type; the pointer then stays null and the class is skipped.
        packetStep([&] { packet = make(type); });
        if (!packet) continue;
        // A refusal here does not end the round: the packet is still filled, encoded and printed
        // in whatever state decode left it.
        packetStep([&] { packet->decode(payload); });
        // Runs after decode so that the setters have the last word before encode. It stands
        // outside packetStep, so even a packet error from a setter counts as a failure.
        fillFromPayload(*packet, payload);
        packetStep([&] { (void)packet->encode(); });
        (void)packet->toString();
        (void)packet->toJsonString();
        (void)packet->toPayloadJSON();
    }
    // The text is the raw payload bytes, zeros included. The splitter call after it is unguarded
    // and must not throw at all.
    packetStep([&] { (void)tethering::getPacketFromString(std::string(payload.begin(), payload.end()), type); });
    (void)tethering::LogRecordSplitter::decodeLogs(std::vector<uint8_t>(payload.begin(), payload.end()));
    return 0;
}
