// A private key as a configuration hands it over: any text is an RSA private key or refused, and
// the header check on raw bytes never reads past them. No store is touched.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "tools/entities/RSA.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto key = tools::RSA::privateKeyBytes(text); key && key->empty()) std::abort();
    const std::vector<uint8_t> bytes(data, data + size);
    // What the header check answers lies inside the bytes it was given.
    if (auto inner = tools::RSA::stripPrivateKeyHeader(bytes); inner && inner->size() > bytes.size()) std::abort();
    return 0;
}
