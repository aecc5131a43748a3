/*
 * Checks text one UTF-8 sequence at a time. The lead byte sets the length and the range allowed
 * for the second byte, and later bytes need only be 80 to BF. An empty text is valid.
 */
#include "tools/extensions/Utf8.h"

#include <cstdint>

namespace tools {

bool Utf8::isValid(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto at = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
    while (i < n) {
        const uint8_t c = at(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        // The narrowed ranges do the special work: E0 80 would start an overlong form, ED A0 a
        // surrogate and F4 90 a value above U+10FFFF.
        uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c == 0xE0) length = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) length = 3;
        else if (c == 0xED) length = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) length = 3;
        else if (c == 0xF0) length = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else if (c == 0xF4) length = 4, hi = 0x8F;
        else return false;
        // Must come before the reads below, so that a cut-off sequence such as E2 82 is refused
        // without reading past the end.
        if (i + length > n) return false;
        if (at(i + 1) < lo || at(i + 1) > hi) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (at(i + k) < 0x80 || at(i + k) > 0xBF) return false;
        i += length;
    }
    return true;
}

}  // namespace tools
