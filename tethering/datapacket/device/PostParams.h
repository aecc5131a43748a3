#pragma once
#include <concepts>
#include <cstdint>
#include <string>
#include <vector>

namespace tethering {

// Builds a form-style request body ("&name=value&..."), one pair at a time.
class PostParams {
public:
    PostParams() = default;

    // Names and values are form-encoded, so a value holding "&" or "=" cannot add a pair.
    void setStringParams(const std::string& name, const std::string& value);
    void setStringParams(const std::string& name, const char* value);
    // Any integer is written in full decimal; a 64-bit value is not cut to 32 bits.
    template <std::integral T>
    void setStringParams(const std::string& name, T value) {
        appendPair(name, std::to_string(value));
    }
    // Six digits after the point, as 1.500000.
    void setStringParams(const std::string& name, double value);

    // The UTF-8 bytes of `params`, without a terminating zero.
    std::vector<uint8_t> getData() const;

    // Percent-encoding of one name or value (space as "+").
    static std::string formEncode(const std::string& text);

    std::string params;

private:
    void appendPair(const std::string& name, const std::string& value);
};

}  // namespace tethering
