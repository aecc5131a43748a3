#pragma once
#include <memory>

namespace app {

// What the settings store asks of the trip-recording manager. The manager installs itself as
// the process's one when it is made; until then the calls reach nobody.
class TelemetryManagerInterface {
public:
    virtual ~TelemetryManagerInterface() = default;

    // Hands every trip-recording setting to the trip service again.
    virtual void onProfileUpdated() = 0;
    // Applies the auto-start choice: stops detection for a tag user, else starts the service.
    virtual void onAutoStartUpdate() = 0;

    static std::shared_ptr<TelemetryManagerInterface> shared();
    static void install(std::shared_ptr<TelemetryManagerInterface> manager);
};

}  // namespace app
