#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

// What a scripted tag is and answers: its address, key and challenge, its version, its log
// area and log records, and how it slices what it sends into notifications.
struct TagScript {
    // Advertised as "KVR" followed by these digits (the last four bytes of its address).
    std::string macDigits = "12345678";
    // The tag's 16-byte access key.
    std::vector<uint8_t> key = std::vector<uint8_t>(16, 0);
    std::array<uint8_t, 4> challenge = {0x0A, 0x0B, 0x0C, 0x0D};
    // The verdict byte of the tag's answer to the challenge response.
    uint8_t accessGranted = 0x00;
    uint8_t accessRefused = 0x01;

    struct Version {
        uint8_t product = 1;
        uint8_t transport = 2;
        uint8_t application = 3;
        uint8_t label = 46;
        uint32_t number = 4;
        uint8_t bank = 0;
    } version;

    // Log area: its size and what was sent and acknowledged before; the used size adds the
    // bytes of the log records.
    uint32_t areaLogSize = 0x00100000;
    uint32_t sentAcked = 0;
    // The log records, each whole (55, control, length, ...), sent in chunks of at most
    // chunkBytes log bytes; a longer record goes alone.
    std::vector<std::vector<uint8_t>> logRecords;
    std::size_t chunkBytes = 200;

    // Sizes of the successive notifications, taken in turn over the bytes of each send; empty
    // sends each frame in one notification.
    std::vector<std::size_t> slices = {20};

    // A broken copy of the tag's n-th frame (counted from 1 over every frame it sends) goes out
    // just before the frame itself: the phone must drop it and read on.
    struct FrameFault {
        enum class Kind { truncate, corrupt };
        std::size_t frame = 1;
        Kind kind = Kind::corrupt;
    };
    std::vector<FrameFault> frameFaults;

    // Log records from a text file: one record a line in hexadecimal digits (blanks allowed),
    // "#" starts a comment line. Throws std::runtime_error naming the file and the line.
    static std::vector<std::vector<uint8_t>> readLogRecords(const std::filesystem::path& path);
};

}  // namespace sim
