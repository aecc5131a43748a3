// The back end's public key as the profile delivers it: any text is an RSA key or refused, and the
// header check on raw bytes never reads past them. No store is touched.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "tools/entities/RSA.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto key = tools::RSA::publicKeyBytes(text);
    // One key, one fingerprint: both refuse the same texts.
    if (key.has_value() != tools::RSA::fingerprint(text).has_value()) std::abort();
    (void)tools::RSA::stripPublicKeyHeader(std::vector<uint8_t>(data, data + size));
    return 0;
}
