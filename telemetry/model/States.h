#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

#include "telemetry/core/autostart/MotionType.h"

namespace telemetry {

// In-memory history of motion states, each with the time it was recorded. The classifier asks
// whether the latest one is old enough to count as a real stop.
class States {
public:
    struct state {
        state(MotionType type, double timestamp) : type(type), timestamp(timestamp) {}
        MotionType type;
        double timestamp;  // milliseconds since 1970
    };

    static States& sharedInstance();
    static void resetForTests();

    // Appends the type, stamped now.
    static void add(MotionType type);
    static void clear();
    static std::size_t count();
    // True when the latest entry is at least 1.5 auto-stop delays old; false without entries.
    static bool isRealStopState();

    std::vector<state> tempsStates;

private:
    States() = default;
    // The classifier reads from several threads; writers take the same lock.
    mutable std::mutex mutex_;
};

}  // namespace telemetry
