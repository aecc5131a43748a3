#pragma once
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/BackgroundTaskManager.h"
#include "platform/foundation/RunLoop.h"

namespace app {

// Keeps the application running in the background: each start begins one background task on
// the shared manager and arms a 60-second timer, during which further starts are ignored.
// Its own inherited task bookkeeping is never used. Main thread only.
class LocationShareModel : public BackgroundTaskManager {
public:
    // Begins a background task on the shared manager.
    static std::shared_ptr<LocationShareModel> make();
    static std::shared_ptr<LocationShareModel> sharedModel();
    static void resetForTests();

    std::shared_ptr<platform::Timer> timer;           // the 60-second timer
    std::shared_ptr<platform::Timer> delay10Seconds;  // the 10-second timer, which does nothing
    std::shared_ptr<BackgroundTaskManager> bgTask;    // always the shared manager
    std::vector<nlohmann::json> myLocationArray;      // nothing fills or reads it

    void startBgProcess();
    void restartLocationUpdates();
    void stopLocationDelayBy10Seconds();
    // Discards the text: the model writes no log.
    void writeDataToFile(const std::string& text) override;

    LocationShareModel();
};

}  // namespace app
