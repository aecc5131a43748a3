#pragma once
#include <string>

namespace tools {

// Record keys: random (version 4) UUIDs in upper-case canonical form.
class RandomId {
public:
    static std::string make();
};

}  // namespace tools
