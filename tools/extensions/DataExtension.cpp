/*
 * Converts bytes between signed, unsigned and hex-text forms and adds them up. No state is kept
 * between calls. Text written by toHexStringAES reads back to the same bytes through
 * fromHexString, but the reader also takes malformed text without reporting it, so a caller that
 * needs strict hex must check the text first.
 */
#include "tools/extensions/DataExtension.h"

#include <cctype>

namespace tools {

namespace {

int dataExtensionHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

DataExtension::Bytes DataExtension::withBytesAES(const std::vector<int8_t>& bytes) {
    Bytes out(bytes.size());
    for (std::size_t k = 0; k < bytes.size(); ++k) out[k] = static_cast<uint8_t>(bytes[k]);
    return out;
}

std::vector<int8_t> DataExtension::arrayOfBytesAES(std::span<const uint8_t> data) {
    std::vector<int8_t> out(data.size());
    for (std::size_t k = 0; k < data.size(); ++k) out[k] = static_cast<int8_t>(data[k]);
    return out;
}

DataExtension::Bytes DataExtension::fromHexString(const std::string& text) {
    Bytes out;
    out.reserve(text.size() / 2);
    // The bound k + 1 drops an odd last character: "4A5" gives the single byte 4A.
    for (std::size_t k = 0; k + 1 < text.size(); k += 2) {
        std::size_t i = k;
        const std::size_t end = k + 2;
        while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        unsigned value = 0;
        // Reading stops inside the pair at the first non-digit, so " 4" and "4x" both give 4 and
        // "x4" gives 0. A byte is pushed in every case, which keeps later bytes at their places.
        for (; i < end && dataExtensionHexValue(text[i]) >= 0; ++i) value = value * 16 + static_cast<unsigned>(dataExtensionHexValue(text[i]));
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

std::string DataExtension::toHexStringAES(std::span<const uint8_t> data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * data.size());
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

uint16_t DataExtension::checksumAES(std::span<const uint8_t> data) {
    uint16_t sum = 0;
    for (uint8_t b : data) sum = static_cast<uint16_t>(sum + b);
    return sum;
}

}  // namespace tools
