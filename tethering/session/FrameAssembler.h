#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tethering {

// Cuts the tag's frames out of received byte text (two lower-case hex digits and one blank per
// byte). A frame starts with 10, ends with the marker 10 03 and four trailer bytes; a 10 inside it
// is doubled, so a 10 03 after an odd run of further 10 bytes is data. The first marker with an
// even run ends the frame: cutting at a later one would glue frames together or hold a complete
// frame back behind a partial one.
class FrameAssembler {
public:
    // Characters of one byte in byte text.
    static constexpr std::size_t BYTE_CHARS = 3;
    // Bytes after the start of the end marker: the marker and the four trailer bytes.
    static constexpr std::size_t MARKER_AND_TRAILER = 6;
    // Longest frame the link can carry (the longest message, every byte doubled, with header and
    // trailer); a buffer beyond it holds no frame worth waiting for.
    static constexpr std::size_t MAX_FRAME_BYTES = 2 * (0x7FFF + 16) + 16;

    // "%02x " per byte.
    static std::string hexString(const std::vector<uint8_t>& data);
    // The buffer begins with a frame start.
    static bool beginsWithFrameStart(const std::string& buffer);
    // Removes the first complete frame from a buffer that begins with a frame start and gives its
    // hex digits without blanks; nothing (buffer untouched) while the frame is incomplete.
    static std::optional<std::string> cutFrame(std::string& buffer);
    // Drops leading bytes until the buffer begins with a frame start or holds at most one byte.
    static void resynchronise(std::string& buffer);
    // Bytes held by the text, counting a last byte without its blank.
    static std::size_t byteCount(const std::string& buffer);

private:
    static std::optional<uint8_t> byteAt(const std::string& buffer, std::size_t index);
};

}  // namespace tethering
