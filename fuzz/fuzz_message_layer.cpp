// The tag's message layer alone: any bytes as an unframed message give packets or nothing; a
// length, IMEI, timestamp or payload running past the end must be refused, never read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/SilencedConsole.h"
#include "tethering/link/J6Application.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One layer for the whole run, as on a connection: state left by one message must not hurt the next.
    static tethering::J6Application application;
    (void)application.receive(std::vector<uint8_t>(data, data + size));
    return 0;
}
