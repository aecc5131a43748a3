// The header lines of an HTTP answer as the client takes them in, one callback per line: any
// bytes, cut into lines where the input has line breaks, give headers whose names hold no colon
// and whose values neither start with a blank or tab nor end in a line break; a status line starts them afresh. Every name
// found is found again by the lookup, whatever its letter case.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "tools/transmission/HttpResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    tools::HttpResponse response;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t end = input.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? input.size() : end + 1;
        const auto line = input.substr(at, next - at);
        response.takeHeaderLine(line);
        if (line.rfind("HTTP/", 0) == 0) {
            if (!response.headers.empty()) std::abort();
        }
        at = next;
    }
    for (const auto& [name, value] : response.headers) {
        if (name.find(':') != std::string::npos) std::abort();
        if (!value.empty() && (value.front() == ' ' || value.front() == '\t')) std::abort();
        if (!value.empty() && (value.back() == '\n' || value.back() == '\r')) std::abort();
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        if (!response.header(upper)) std::abort();
    }
    (void)response.header("Content-Type");
    return 0;
}
