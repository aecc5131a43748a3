// The reading of an upload's answer: any status and any body bytes give one (code, message)
// pair without a crash, and never throw.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "tools/transmission/HttpResponse.h"
#include "tools/transmission/NetworkRequests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tools::HttpResponse response;
    response.received = true;
    // First two bytes pick the status (0 to 999, so every class is reached), the third whether a body exists.
    response.statusCode = size >= 2 ? static_cast<long>((data[0] << 8 | data[1]) % 1000) : 500;
    const bool hasBody = size < 3 || (data[2] & 1) != 0;
    if (hasBody) response.body = size > 3 ? std::string(reinterpret_cast<const char*>(data + 3), size - 3) : std::string();
    auto [code, message] = tools::NetworkRequests::classify(response);
    if (code != response.statusCode || message.empty()) std::abort();
    return 0;
}
