#pragma once
#include <string>

namespace platform {

// A failure of a motion sensor, handed to an update handler in place of a sample.
struct MotionError {
    int code = 0;
    std::string localizedDescription;
};

}  // namespace platform
