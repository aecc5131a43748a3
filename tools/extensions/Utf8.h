#pragma once
#include <string_view>

namespace tools {

// UTF-8 well-formedness (no overlong forms, no surrogates, nothing above U+10FFFF).
class Utf8 {
public:
    static bool isValid(std::string_view text);
};

}  // namespace tools
