#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// One fuzz target's two entry points, renamed for the replay binary (see fuzz/CMakeLists.txt).
struct ReplayTarget {
    const char* name;
    int (*run)(const uint8_t* data, std::size_t size);
    int (*initialize)(int* argc, char*** argv);
};

// Every target built into the replay binary, by name.
const std::vector<ReplayTarget>& replayTargets();

}  // namespace fuzz
