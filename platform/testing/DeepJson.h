#pragma once
#include <cstddef>
#include <string>

namespace platform::testing {

// JSON texts nested `depth` levels deep, for readers that must refuse them. In the first, every
// level opens with `[` followed by the text "]", so a reader that counts brackets in the raw text
// sees the depth go back to nothing at each level; the second is the plain form.
inline std::string deepJsonHidingBrackets(std::size_t depth) {
    std::string text;
    text.reserve(depth * 6 + 1);
    for (std::size_t i = 0; i < depth; ++i) text += "[\"]\",";
    text += '0';
    text.append(depth, ']');
    return text;
}

inline std::string deepJson(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace platform::testing
