/*
 * Collects name and value pairs as URL-encoded form text and hands the bytes out through getData.
 * The setStringParams overloads turn their value into a string and end in appendPair, which
 * encodes both sides, so pairs keep the order of the calls.
 */
#include "tethering/datapacket/device/PostParams.h"

#include <fmt/format.h>

namespace tethering {

namespace {
bool keptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '*';
}
}  // namespace

std::string PostParams::formEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Going through unsigned char keeps the shift below from giving a negative index for bytes
    // above 127. The text "a b&" becomes a+b%26, and the byte 0xC3 becomes %C3.
    for (unsigned char c : text) {
        if (keptAsIs(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

void PostParams::appendPair(const std::string& name, const std::string& value) {
    params += "&" + formEncode(name) + "=" + formEncode(value);
}

void PostParams::setStringParams(const std::string& name, const std::string& value) {
    appendPair(name, value);
}

void PostParams::setStringParams(const std::string& name, const char* value) {
    // A null pointer becomes an empty value, since std::string cannot be built from one.
    setStringParams(name, std::string(value == nullptr ? "" : value));
}

void PostParams::setStringParams(const std::string& name, double value) {
    // Fixed notation with six decimals: 1.5 is sent as 1.500000.
    appendPair(name, fmt::format("{:f}", value));
}

std::vector<uint8_t> PostParams::getData() const {
    return std::vector<uint8_t>(params.begin(), params.end());
}

}  // namespace tethering
