#pragma once
// Included once by each fuzz target. libFuzzer calls LLVMFuzzerInitialize before the first input:
// the target's log lines do not flood the run, and no target ever reaches the user's data
// directory. The replay test binary links every target into one program and renames both entry
// points per target (see fuzz/CMakeLists.txt).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"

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
