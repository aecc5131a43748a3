#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// Standard base64 ('=' padding) as the platform writes it for byte buffers and texts.
class Base64 {
public:
    // With lineBreaks, lines of 64 characters joined by CR LF, none after the last.
    static std::string encode(std::span<const uint8_t> bytes, bool lineBreaks);
    // Characters outside the alphabet (line breaks among them) are ignored; what is left must be
    // whole groups of four with padding only at the end, else nothing.
    static std::optional<std::vector<uint8_t>> decode(std::string_view text);
};

}  // namespace tools
