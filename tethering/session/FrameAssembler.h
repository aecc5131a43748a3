#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tethering {

// Cuts the tag's frames out of received byte text (two lower-case hex digits and one blank per
// byte). A frame starts with 10, ends with the marker 10 03 and four trailer bytes; a 10 inside it
// is doubled, so a 10 03 after an odd run of further 10 bytes is data. The first marker with an
// even run ends the frame: cutting at a later one would glue frames together or hold a complete
// frame back behind a partial one.
//
// An object of the class keeps how far the search for the end marker has come, so bytes that
// arrive later are looked at once, not from the frame's first byte again on every notification.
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

    // Cuts every complete frame off the front of `buffer`, in order, dropping the bytes before a
    // frame start; `onCut` hears of each frame as it is cut, with whether bytes are left behind
    // it. The search resumes where the previous call on this buffer stopped. What remains is a
    // frame beginning or a leftover of at most one byte.
    std::vector<std::string> cutFrames(std::string& buffer,
                                       const std::function<void(const std::string& frame, bool restFollows)>& onCut);
    // The buffer was emptied or replaced: the next search starts at its first byte.
    void reset();
    // Bytes looked at by the searches so far; the work done, for tests and measurements.
    std::size_t bytesExamined() const { return examined_; }

private:
    // Where the end of the frame that begins at character `start` lies: the characters from
    // `start` through its last trailer digit; nothing while it is incomplete.
    std::optional<std::size_t> frameEnd(const std::string& buffer, std::size_t start);
    // The byte whose two digits begin at character `at`.
    static std::optional<uint8_t> byteAt(const std::string& buffer, std::size_t at);

    std::size_t next_ = 0;       // byte of the frame where the search goes on
    std::size_t run_ = 0;        // 0x10 bytes just before it
    std::size_t bufferSize_ = 0;  // the buffer's size when the search stopped
    std::size_t examined_ = 0;
};

}  // namespace tethering
