/*
 * Takes a frame apart from the outside in, each step relying on the one before: markers, the
 * CRC-32 over the still doubled bytes, undoubling, then length and XOR of the message.
 */
#include "sim/tag/TagFrameReader.h"

namespace sim {

uint32_t TagFrameReader::crc32(const uint8_t* data, std::size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::variant<std::vector<uint8_t>, std::string> TagFrameReader::read(const std::vector<uint8_t>& frame) {
    const std::size_t n = frame.size();
    if (n < 4 + 2 + 4 || frame[0] != 0x10 || frame[1] != 0x55 || frame[2] != 0x01 || frame[3] != 0x00)
        return std::string("not a frame start");
    if (frame[n - 6] != 0x10 || frame[n - 5] != 0x03) return std::string("no frame end");
    const uint32_t trailer = frame[n - 4] | frame[n - 3] << 8 | frame[n - 2] << 16 | static_cast<uint32_t>(frame[n - 1]) << 24;
    if (crc32(frame.data(), n - 4) != trailer) return std::string("CRC-32 does not match");

    std::vector<uint8_t> message;
    for (std::size_t i = 4; i < n - 6; ++i) {
        if (frame[i] == 0x10) {
            // A lone 0x10 just before the end marker has no partner inside the body and is
            // refused.
            if (i + 1 >= n - 6 || frame[i + 1] != 0x10) return std::string("escape byte not doubled");
            ++i;
        }
        message.push_back(frame[i]);
    }
    if (message.size() < 4 || message[0] != 0x55 || message[1] != 0x23) return std::string("not a message of the phone");
    std::size_t at = 2;
    std::size_t length = message[2] >> 1;
    if (message[2] & 0x01) {
        // Bit 0 of the first byte marks a two-byte length: 91 01 is 0x0191, halved to 200, so the
        // message has 204 bytes. The length counts the checksum, so the least one, 3, leaves a
        // packet of two bytes.
        length = (message[2] | message[3] << 8) >> 1;
        at = 3;
    }
    ++at;
    if (message.size() != at + length || length < 3) return std::string("length does not match");
    uint8_t x = 0;
    for (uint8_t b : message) x ^= b;
    if (x != 0) return std::string("checksum does not match");
    return std::vector<uint8_t>(message.begin() + static_cast<std::ptrdiff_t>(at), message.end() - 1);
}

}  // namespace sim
