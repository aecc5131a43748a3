// The tag's message layer alone: any bytes as an unframed message give packets or nothing; a
// length, IMEI, timestamp or payload running past the end must be refused, never read. The same
// layer then reads the bytes again, as on a connection: state left by one message must not hurt
// the next.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "tethering/link/J6Application.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> message(data, data + size);
    tethering::J6Application application;
    (void)application.receive(message);
    (void)application.receive(message);
    return 0;
}
