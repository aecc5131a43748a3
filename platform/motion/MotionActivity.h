#pragma once
#include "platform/foundation/Date.h"

namespace platform {

// What the motion coprocessor believes the user is doing; several flags may be set at once.
struct MotionActivity {
    enum class Confidence { low = 0, medium = 1, high = 2 };

    bool stationary = false;
    bool walking = false;
    bool running = false;
    bool automotive = false;
    bool cycling = false;
    bool unknown = false;
    Confidence confidence = Confidence::low;
    Date startDate;
};

}  // namespace platform
