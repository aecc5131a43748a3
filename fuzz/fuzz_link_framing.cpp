// The tag link's receive path: any bytes through the framing layer and the message layer above it
// either give messages or nothing; nothing may escape or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/SilencedConsole.h"
#include "tethering/link/J6Application.h"
#include "tethering/link/J6Transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    tethering::J6Transport transport(false);
    (void)transport.receiveAll(input);
    static tethering::J6Application application;
    (void)application.receive(input);
    tethering::J6Transport linked(size % 2 == 0);
    linked.setUpperProtocolLayer(&application);
    (void)linked.receiveAll(input);
    return 0;
}
