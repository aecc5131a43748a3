#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace sim {

// The tag's reading of one write of the central: the one place in sim/ that parses link bytes,
// written apart from the project's link layers so that a mistake shared by both sides shows.
// A frame is 10 55 01 00, the message with every 0x10 doubled, 10 03 and the standard CRC-32 of
// all of that, least significant byte first; the message is 55 23, its length, one packet and
// the XOR of everything before it.
class TagFrameReader {
public:
    // The packet (word first) of the frame, or the reason the tag refuses it.
    static std::variant<std::vector<uint8_t>, std::string> read(const std::vector<uint8_t>& frame);
    // The standard CRC-32, bit by bit.
    static uint32_t crc32(const uint8_t* data, std::size_t size);
};

}  // namespace sim
