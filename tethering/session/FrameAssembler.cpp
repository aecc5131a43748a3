#include "tethering/session/FrameAssembler.h"

#include <cstdio>

namespace tethering {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string FrameAssembler::hexString(const std::vector<uint8_t>& data) {
    std::string text;
    text.reserve(data.size() * BYTE_CHARS);
    char digits[4];
    for (uint8_t b : data) {
        std::snprintf(digits, sizeof digits, "%02x ", b);
        text += digits;
    }
    return text;
}

std::size_t FrameAssembler::byteCount(const std::string& buffer) { return (buffer.size() + 1) / BYTE_CHARS; }

std::optional<uint8_t> FrameAssembler::byteAt(const std::string& buffer, std::size_t index) {
    const std::size_t at = index * BYTE_CHARS;
    if (at + 2 > buffer.size()) return std::nullopt;
    const int hi = hexDigit(buffer[at]);
    const int lo = hexDigit(buffer[at + 1]);
    // Text that is not byte text never matches a marker.
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<uint8_t>(hi * 16 + lo);
}

bool FrameAssembler::beginsWithFrameStart(const std::string& buffer) { return buffer.rfind("10", 0) == 0; }

std::optional<std::string> FrameAssembler::cutFrame(std::string& buffer) {
    const std::size_t bytes = byteCount(buffer);
    std::size_t run = 0;  // 0x10 bytes immediately before the byte examined
    for (std::size_t g = 0; g + 1 < bytes; ++g) {
        const auto b = byteAt(buffer, g);
        if (b != 0x10) {
            run = 0;
            continue;
        }
        if (run % 2 == 0 && byteAt(buffer, g + 1) == 0x03) {
            if (g + MARKER_AND_TRAILER > bytes) return std::nullopt;  // trailer still to come
            const std::size_t lastChar = (g + MARKER_AND_TRAILER) * BYTE_CHARS - 1;  // past the last digit
            std::string candidate;
            candidate.reserve(lastChar);
            for (std::size_t i = 0; i < lastChar; ++i)
                if (buffer[i] != ' ') candidate += buffer[i];
            buffer.erase(0, std::min(buffer.size(), lastChar + 1));
            return candidate;
        }
        ++run;
    }
    return std::nullopt;
}

void FrameAssembler::resynchronise(std::string& buffer) {
    std::size_t drop = 0;
    while (buffer.compare(drop, 2, "10") != 0 && buffer.size() - drop > BYTE_CHARS) drop += BYTE_CHARS;
    buffer.erase(0, drop);
}

}  // namespace tethering
