/*
 * Turns bytes into spaced hex text and takes complete frames off the front of such text. The
 * resuming path is cutFrames: it skips to a frame start, has frameEnd look for the end marker,
 * strips the blanks and repeats until a frame is incomplete. Search position, run length and last
 * buffer size live in the object, so one object must stay with one buffer. The static cutFrame
 * keeps nothing between calls and searches from the first byte.
 */
#include "tethering/session/FrameAssembler.h"

#include <algorithm>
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

// The added 1 stands in for a missing last blank: "10 03" (5 characters) and "10 03 " (6) both
// give 2.
std::size_t FrameAssembler::byteCount(const std::string& buffer) { return (buffer.size() + 1) / BYTE_CHARS; }

std::optional<uint8_t> FrameAssembler::byteAt(const std::string& buffer, std::size_t at) {
    if (at + 2 > buffer.size()) return std::nullopt;
    const int hi = hexDigit(buffer[at]);
    const int lo = hexDigit(buffer[at + 1]);
    // Text that is not byte text never matches a marker.
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<uint8_t>(hi * 16 + lo);
}

bool FrameAssembler::beginsWithFrameStart(const std::string& buffer) { return buffer.rfind("10", 0) == 0; }

std::optional<std::size_t> FrameAssembler::frameEnd(const std::string& buffer, std::size_t start) {
    const std::size_t bytes = (buffer.size() - start + 1) / BYTE_CHARS;
    std::size_t g = next_;
    // The last byte held is not examined yet, because a 10 there needs its successor to be judged;
    // next_ stays on it.
    for (; g + 1 < bytes; ++g) {
        ++examined_;
        if (byteAt(buffer, start + g * BYTE_CHARS) != 0x10) {
            run_ = 0;
            continue;
        }
        // In 10 10 03 the second 10 is reached with run_ at 1, so the 03 is data.
        if (run_ % 2 == 0 && byteAt(buffer, start + (g + 1) * BYTE_CHARS) == 0x03) {
            if (g + MARKER_AND_TRAILER > bytes) break;  // trailer still to come: wait at the marker
            // For 10 02 10 03 and four trailer bytes, g is 2 and the result 8 * 3 - 1 = 23,
            // leaving out the final blank.
            return (g + MARKER_AND_TRAILER) * BYTE_CHARS - 1;
        }
        ++run_;
    }
    next_ = g;
    return std::nullopt;
}

std::optional<std::string> FrameAssembler::cutFrame(std::string& buffer) {
    FrameAssembler search;
    const auto end = search.frameEnd(buffer, 0);
    if (!end) return std::nullopt;
    std::string candidate;
    candidate.reserve(*end);
    for (std::size_t i = 0; i < *end; ++i)
        if (buffer[i] != ' ') candidate += buffer[i];
    buffer.erase(0, std::min(buffer.size(), *end + 1));
    return candidate;
}

// Steps of three characters stay on byte boundaries: "a1 03 10 02 " loses 6 characters.
void FrameAssembler::resynchronise(std::string& buffer) {
    std::size_t drop = 0;
    while (buffer.compare(drop, 2, "10") != 0 && buffer.size() - drop > BYTE_CHARS) drop += BYTE_CHARS;
    buffer.erase(0, drop);
}

void FrameAssembler::reset() {
    next_ = 0;
    run_ = 0;
    bufferSize_ = 0;
}

std::vector<std::string> FrameAssembler::cutFrames(
    std::string& buffer, const std::function<void(const std::string& frame, bool restFollows)>& onCut) {
    // Shorter than when the search stopped: emptied or replaced meanwhile.
    if (buffer.size() < bufferSize_) reset();
    std::vector<std::string> frames;
    std::size_t from = 0;  // characters already taken; erased once at the end
    for (;;) {
        if (buffer.compare(from, 2, "10") != 0) {
            std::size_t drop = from;
            while (buffer.compare(drop, 2, "10") != 0 && buffer.size() - drop > BYTE_CHARS) drop += BYTE_CHARS;
            if (drop != from) {
                from = drop;
                // Both count from the frame's first byte, so they are void once that start moves.
                next_ = run_ = 0;
            }
            // A frame uncovered here is cut at once, not left for the next notification.
            if (buffer.compare(from, 2, "10") != 0) break;
        }
        const auto end = frameEnd(buffer, from);
        if (!end) break;
        std::string candidate;
        candidate.reserve(*end);
        for (std::size_t i = from; i < from + *end; ++i)
            if (buffer[i] != ' ') candidate += buffer[i];
        from = std::min(buffer.size(), from + *end + 1);
        next_ = run_ = 0;
        const bool restFollows = buffer.size() - from >= 2;
        if (!restFollows) from = buffer.size();
        frames.push_back(std::move(candidate));
        // The cut frames are still in the buffer here and from indexes into it, so the callback
        // must not change the buffer.
        if (onCut) onCut(frames.back(), restFollows);
        if (!restFollows) break;
    }
    buffer.erase(0, from);
    // Only a shrunken buffer is noticed by the next call; after a replacement of equal or greater
    // length, reset() is needed.
    bufferSize_ = buffer.size();
    return frames;
}

}  // namespace tethering
