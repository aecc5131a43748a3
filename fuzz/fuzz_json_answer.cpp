// The depth-checked reading of a back-end answer: any bytes give a value or a refusal, never a
// crash; an accepted value is within the depth limit and can be printed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "tools/transmission/JsonAnswer.h"
#include <nlohmann/json.hpp>

namespace {
std::size_t depthOf(const nlohmann::json& value, std::size_t level) {
    if (!value.is_structured()) return level;
    std::size_t deepest = level + 1;
    for (const auto& member : value) deepest = std::max(deepest, depthOf(member, level + 1));
    return deepest;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto read = tools::JsonAnswer::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (read.value.has_value() == !read.error.empty()) std::abort();
    if (read.value) {
        if (depthOf(*read.value, 0) > tools::JsonAnswer::maxDepth) std::abort();
        (void)read.value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return 0;
}
