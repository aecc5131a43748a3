#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tools {

// Record keys: random (version 4) UUIDs in upper-case canonical form.
class RandomId {
public:
    static std::string make();
    // Tests that compare sent bytes: from now on each thread draws from a generator seeded with
    // `seed` and the order in which the thread first draws; none goes back to random seeds.
    static void seedForTests(std::optional<uint64_t> seed);
};

}  // namespace tools
