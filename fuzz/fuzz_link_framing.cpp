// The tag link's receive path: any bytes through the framing layer alone and with the message
// layer linked above it give messages or nothing; nothing may escape or read out of bounds. The
// same bytes also arrive as notifications cut where the fuzzer says (see fuzz::notifications), one
// call each into one stack: what one call leaves behind must not hurt the next.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "tethering/link/J6Application.h"
#include "tethering/link/J6Transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    tethering::J6Transport transport(false);
    (void)transport.receiveAll(input);
    tethering::J6Application application;
    tethering::J6Transport linked(size % 2 == 0);
    linked.setUpperProtocolLayer(&application);
    (void)linked.receiveAll(input);

    tethering::J6Application upper;
    tethering::J6Transport split(false);
    split.setUpperProtocolLayer(&upper);
    for (const auto piece : fuzz::notifications(data, size))
        (void)split.receiveAll(std::vector<uint8_t>(piece.begin(), piece.end()));
    return 0;
}
