// The tag link's receive path: any bytes through the framing layer alone and with the message
// layer linked above it give messages or nothing; nothing may escape or read out of bounds. The
// same bytes also arrive as notifications cut where the fuzzer says (see fuzz::notifications), one
// call each into one stack: what one call leaves behind must not hurt the next. With the first
// byte's top bit set the rest is messages the harness frames with the right length, checksum and
// CRC-32 trailer (fuzz::builtFrames): the fuzzer's bytes then reach the message layer's packets.
#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "tethering/link/J6Application.h"
#include "tethering/link/J6Transport.h"
#include "tethering/packet/DataPacket.h"
#include "tethering/packet/Packets.h"

namespace {

// The packet classes the message layer made, for the run's report.
void linkFramingCount(const std::vector<std::any>& results) {
    for (const auto& item : results) {
        const auto* packets = std::any_cast<std::shared_ptr<tethering::Packets>>(&item);
        if (!packets || !*packets) continue;
        for (const auto& packet : (*packets)->getDataPackets()) fuzz::Reached::add("packet ids", std::to_string(packet->getID()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> built;
    if (fuzz::wantsBuiltFrames(data, size)) {
        built = fuzz::withBuiltFrames(data, size);
        data = built.data();
        size = built.size();
    }
    const std::vector<uint8_t> input(data, data + size);
    tethering::J6Transport transport(false);
    (void)transport.receiveAll(input);
    tethering::J6Application application;
    tethering::J6Transport linked(size % 2 == 0);
    linked.setUpperProtocolLayer(&application);
    linkFramingCount(linked.receiveAll(input));

    tethering::J6Application upper;
    tethering::J6Transport split(false);
    split.setUpperProtocolLayer(&upper);
    for (const auto piece : fuzz::notifications(data, size))
        linkFramingCount(split.receiveAll(std::vector<uint8_t>(piece.begin(), piece.end())));
    return 0;
}
