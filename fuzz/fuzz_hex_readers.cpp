// The hex readers: any text gives bytes or an empty result, never a read outside the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "tools/extensions/DataExtension.h"
#include "tools/extensions/StringExtension.h"
#include "tools/math/Convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    tools::Convert convert;

    const auto packed = convert.toHex(text);
    if (!packed.empty()) {
        if (packed.size() * 2 != text.size()) std::abort();
        // Upper-case hex of the result reads back the same bytes.
        if (convert.toHex(tools::Convert::toHex(packed)) != packed) std::abort();
    }
    // Indexes taken from the input itself, past the end and negative included.
    if (size >= 1) {
        const int64_t index = static_cast<int8_t>(data[0]);
        try {
            (void)convert.firstCall(text, index);
            (void)convert.secondCall(text, index);
        } catch (const tools::Convert::ConvertError&) {
        }
    }

    const auto lenient = tools::DataExtension::fromHexString(text);
    if (lenient.size() != text.size() / 2) std::abort();
    const auto key = tools::StringExtension::aeskeyconversion(text);
    if (key.size() != (text.size() + 1) / 2) std::abort();
    if (tools::DataExtension::fromHexString(tools::DataExtension::toHexStringAES(lenient)) != lenient) std::abort();
    return 0;
}
