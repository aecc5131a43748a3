// Base64 decoding of any text: bytes or nothing, and what decodes encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "tools/extensions/Base64.h"
#include "tools/extensions/StringExtension.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (auto decoded = tools::Base64::decode(text)) {
        if (tools::Base64::decode(tools::Base64::encode(*decoded, true)) != decoded) std::abort();
    }
    if (auto decodedText = tools::StringExtension::decodeFromBase64Encoding(text)) {
        if (tools::StringExtension::decodeFromBase64Encoding(tools::StringExtension::encodeToBase64Encoding(*decodedText)) !=
            decodedText)
            std::abort();
    }
    // Any bytes survive the trip through base64 lines.
    const std::vector<uint8_t> bytes(data, data + size);
    if (tools::Base64::decode(tools::Base64::encode(bytes, true)) != bytes) std::abort();
    return 0;
}
