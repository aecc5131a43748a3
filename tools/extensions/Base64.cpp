/*
 * Converts bytes to base64 text and back. Encoding looks up two characters at a time in a table
 * built on first use and can then split the result into lines; decoding first filters the text,
 * then checks its shape, then collects bits into bytes.
 */
#include "tools/extensions/Base64.h"

#include <array>
#include <cstring>

namespace tools {

namespace {

const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for '=' as well, which is why decode tests for padding separately.
int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Both digits of every 12-bit group, so a group of three bytes takes two lookups, not four.
const std::array<std::array<char, 2>, 4096>& digitPairs() {
    // A function-local static, so it is built once, on first use, even when several threads arrive
    // together.
    static const auto table = [] {
        std::array<std::array<char, 2>, 4096> pairs{};
        for (std::size_t v = 0; v < pairs.size(); ++v) pairs[v] = {alphabet[v >> 6], alphabet[v & 63]};
        return pairs;
    }();
    return table;
}

}  // namespace

std::string Base64::encode(std::span<const uint8_t> bytes, bool lineBreaks) {
    // Written in place: every queued record's payload passes through here.
    std::string plain((bytes.size() + 2) / 3 * 4, '=');
    char* at = plain.data();
    const auto& pairs = digitPairs();
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The bytes of "Man" give 0x4D616E: the upper half, 0x4D6, looks up "TW" and the lower
        // half, 0x16E, looks up "Fu".
        const uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
        std::memcpy(at, pairs[v >> 12].data(), 2);
        std::memcpy(at + 2, pairs[v & 0xFFF].data(), 2);
        at += 4;
    }
    // One or two bytes are left. A lone "M" gives "TQ" and keeps both prefilled '=' signs.
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        *at++ = alphabet[(v >> 18) & 63];
        *at++ = alphabet[(v >> 12) & 63];
        if (i + 1 < bytes.size()) *at = alphabet[(v >> 6) & 63];  // else the '=' stays
    }
    if (!lineBreaks || plain.size() <= 64) return plain;
    std::string out;
    out.reserve(plain.size() + plain.size() / 64 * 2);
    for (std::size_t k = 0; k < plain.size(); k += 64) {
        if (k > 0) out += "\r\n";
        out.append(plain, k, 64);
    }
    return out;
}

std::optional<std::vector<uint8_t>> Base64::decode(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (valueOf(c) >= 0 || c == '=') kept += c;
    // Counted after filtering, so line breaks do not matter. Empty text passes and decodes to no
    // bytes.
    if (kept.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < kept.size() && kept[kept.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::nullopt;
    const std::size_t digits = kept.size() - padding;
    std::vector<uint8_t> out;
    out.reserve(digits * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const int v = valueOf(kept[k]);
        if (v < 0) return std::nullopt;  // padding before the end
        acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The cast drops higher bits that were already written. For "TQ==", 12 bits arrive,
            // 1232 >> 4 gives 77, and the last 4 bits are discarded.
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

}  // namespace tools
