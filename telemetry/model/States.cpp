/*
 * Holds one process-wide list of motion states behind static functions. Each fetches the instance,
 * created on first use under statesMutex, and then locks the instance's own mutex_ for the list.
 * The first lock is released before the second is taken, so the two never nest.
 */
#include "telemetry/model/States.h"

#include <memory>

#include "platform/foundation/Clock.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/ConfigurationProfile.h"

namespace telemetry {

namespace {
std::mutex statesMutex;
std::unique_ptr<States> statesInstance;  // guarded by statesMutex
// Initialised for its side effect, which registers the reset of this singleton.
const bool statesResetRegistered = [] {
    platform::SingletonResets::add("telemetry.States", [] { States::resetForTests(); });
    return true;
}();
}  // namespace

States& States::sharedInstance() {
    (void)statesResetRegistered;
    std::lock_guard lock(statesMutex);
    if (!statesInstance) statesInstance.reset(new States());
    return *statesInstance;
}

void States::resetForTests() {
    std::lock_guard lock(statesMutex);
    statesInstance.reset();
}

void States::add(MotionType type) {
    auto& shared = sharedInstance();
    std::lock_guard lock(shared.mutex_);
    shared.tempsStates.emplace_back(type, platform::Clock::nowMillis());
}

void States::clear() {
    auto& shared = sharedInstance();
    std::lock_guard lock(shared.mutex_);
    shared.tempsStates.clear();
}

std::size_t States::count() {
    auto& shared = sharedInstance();
    std::lock_guard lock(shared.mutex_);
    return shared.tempsStates.size();
}

// Judges the latest entry by age alone, whatever its motion type. With a delay of 2000, an entry
// 3000 ms old counts and one of 2999 does not.
bool States::isRealStopState() {
    auto& shared = sharedInstance();
    double timestamp = 0.0;
    {
        // The timestamp is copied out so that the list isn't locked while the clock and profile
        // are read.
        std::lock_guard lock(shared.mutex_);
        if (shared.tempsStates.empty()) return false;
        timestamp = shared.tempsStates.back().timestamp;
    }
    const double age = platform::Clock::nowMillis() - timestamp;
    // Without a delay in the profile the default one applies.
    const double delay = ConfigurationProfile::sharedInstance().autoStopDelay.value_or(
        static_cast<double>(ConfigurationProfile::DEFAULT_AUTO_STOP_DELAY));
    return age >= 1.5 * delay;
}

}  // namespace telemetry
