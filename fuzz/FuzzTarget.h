#pragma once
// Included once by each fuzz target. libFuzzer calls LLVMFuzzerInitialize before the first input:
// the target's log lines do not flood the run, and no target ever reaches the user's data
// directory. The replay test binary links every target into one program and renames both entry
// points per target (see fuzz/CMakeLists.txt).
#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "tools/math/Checksum.h"

namespace fuzz {

// A data directory of the run's own, made and installed on the first call and removed when the
// process ends normally: a target never reads or writes the user's real one, so what it finds
// does not depend on the machine. Atomic writes skip their syncs here: a target writes thousands
// of small files a second, and what a power cut would keep is not what it tests.
inline const std::filesystem::path& scratchDataDirectory() {
    // Never destroyed: the exit handler still needs it.
    static const std::filesystem::path* root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const auto* made = new std::filesystem::path(pattern);
        ::setenv("CORVANE_DATA_DIR", made->c_str(), 1);
        platform::DataDirectory::install(*made);
        platform::FileManager::setSyncsForTests(false);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchDataDirectory(), ec);
        });
        return made;
    }();
    return *root;
}

// One input cut into the notifications a Bluetooth link would deliver, at points the fuzzer
// chooses: the first byte's low three bits say how many slice sizes follow (each byte one size,
// 1 to 256 bytes, taken in turn); with none the rest arrives whole.
inline std::vector<std::span<const uint8_t>> notifications(const uint8_t* data, std::size_t size) {
    std::vector<std::span<const uint8_t>> pieces;
    if (size == 0) return pieces;
    const std::size_t sizeCount = data[0] & 7u;
    if (size < 1 + sizeCount) return pieces;
    const uint8_t* sizes = data + 1;
    const uint8_t* stream = data + 1 + sizeCount;
    const std::size_t streamSize = size - 1 - sizeCount;
    for (std::size_t at = 0, turn = 0; at < streamSize; ++turn) {
        const std::size_t slice = sizeCount == 0 ? streamSize : std::size_t{sizes[turn % sizeCount]} + 1;
        const std::size_t taken = std::min(slice, streamSize - at);
        pieces.emplace_back(stream + at, taken);
        at += taken;
    }
    return pieces;
}

// The tag's frames around messages the fuzzer writes, so that its bytes reach past the frame's
// CRC-32 trailer and the message's length and XOR checksum. The input is a run of messages, each
// [form][n][n bytes of packets]. Form bit 0: the message carries an IMEI (its first eight bytes
// of the n); bit 1: no checksum; bit 2: the frame opens with 10 02 instead of 10 55; bit 3: the
// trailer is spoilt (a frame the link must drop); bit 4: the length says one byte more than the
// message holds. The frames follow each other as one byte stream.
inline std::vector<uint8_t> builtFrames(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> stream;
    for (std::size_t at = 0; at + 2 <= size;) {
        const uint8_t form = data[at];
        const std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
        const uint8_t* area = data + at + 2;
        at += 2 + n;
        const bool imei = (form & 1u) != 0;
        const bool checksum = (form & 2u) == 0;
        const std::size_t imeiBytes = imei ? std::min<std::size_t>(8, n) : 0;
        std::vector<uint8_t> message = {0x55, static_cast<uint8_t>((imei ? 0x02 : 0x22) | (checksum ? 0x01 : 0x00))};
        // The length counts the packets and the checksum, not the IMEI.
        const std::size_t length = n - imeiBytes + (checksum ? 1 : 0) + ((form & 16u) != 0 ? 1 : 0);
        if (length <= 0x7F) {
            message.push_back(static_cast<uint8_t>(length << 1));
        } else {
            const std::size_t coded = (length << 1) | 1u;
            message.push_back(static_cast<uint8_t>(coded));
            message.push_back(static_cast<uint8_t>(coded >> 8));
        }
        message.insert(message.end(), area, area + imeiBytes);
        if (imei) message.resize(message.size() + (8 - imeiBytes), 0x00);
        message.insert(message.end(), area + imeiBytes, area + n);
        if (checksum) message.push_back(tools::Checksum::calcXor(message, 0));

        std::vector<uint8_t> frame = {0x10, static_cast<uint8_t>((form & 4u) != 0 ? 0x02 : 0x55), 0x01, 0x00};
        for (uint8_t b : message) {
            frame.push_back(b);
            if (b == 0x10) frame.push_back(b);
        }
        frame.push_back(0x10);
        frame.push_back(0x03);
        uint32_t crc = 0xFFFFFFFFu;
        for (uint8_t b : frame) {
            crc ^= b;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        crc = ~crc;
        if ((form & 8u) != 0) crc ^= 0x01000000u;
        for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(crc >> shift));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

// The first byte's top bit picks how a frame target reads its input: clear, the bytes as they
// are (a stream for fuzz::notifications); set, the rest as messages built into frames
// (builtFrames), cut into notifications by the first byte's low three bits as usual. With
// FUZZ_RAW_FRAMES set every input is read as it is, as the targets once did (for comparison).
inline bool wantsBuiltFrames(const uint8_t* data, std::size_t size) {
    static const bool rawOnly = std::getenv("FUZZ_RAW_FRAMES") != nullptr;
    return !rawOnly && size > 0 && (data[0] & 0x80u) != 0;
}

// The first byte (the slice count and the mode bit) followed by the slice sizes and the frames
// built from the rest: an input for fuzz::notifications.
inline std::vector<uint8_t> withBuiltFrames(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> input;
    if (size == 0) return input;
    const std::size_t head = std::min<std::size_t>(size, 1 + (data[0] & 7u));
    input.assign(data, data + head);
    const auto frames = builtFrames(data + head, size - head);
    input.insert(input.end(), frames.begin(), frames.end());
    return input;
}

// What a target reaches past the frame checks (packet ids, branches of the session's dispatch),
// counted over the whole run under a heading and written to standard error when the run ends if
// FUZZ_PACKET_CLASSES is set: "<heading> reached: <how many>", then each with its count.
class Reached {
public:
    static void add(const std::string& heading, const std::string& name) {
        auto& self = shared();
        std::lock_guard lock(self.mutex_);
        if (self.counts_.empty() && std::getenv("FUZZ_PACKET_CLASSES") != nullptr) std::atexit(&Reached::report);
        ++self.counts_[heading][name];
    }

private:
    static Reached& shared() {
        static auto* reached = new Reached;  // never destroyed: the exit handler reads it
        return *reached;
    }
    static void report() {
        auto& self = shared();
        std::lock_guard lock(self.mutex_);
        for (const auto& [heading, counts] : self.counts_) {
            std::fprintf(stderr, "%s reached: %zu\n", heading.c_str(), counts.size());
            for (const auto& [name, count] : counts) std::fprintf(stderr, "  %s %zu\n", name.c_str(), count);
        }
    }
    std::mutex mutex_;
    std::map<std::string, std::map<std::string, std::size_t>> counts_;
};

inline std::string text(const uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz

// Every target, whether it means to write or not, runs in its own data directory from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::Console::silence(true);
    fuzz::scratchDataDirectory();
    return 0;
}
