#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/shell/TWNFileManagerDelegate.h"
#include "platform/application/Application.h"

namespace app {

// Holds the process's background tasks: the first task ever begun is the long-lived master task,
// every later one a secondary task, and beginning a secondary task ends the older ones, so the
// process holds the master and at most one secondary task. Starts and expiries are written to
// the background-location log ("Logs" in the documents' folder "Log"). Main thread only.
class BackgroundTaskManager : public std::enable_shared_from_this<BackgroundTaskManager> {
public:
    using Identifier = platform::Application::BackgroundTaskIdentifier;
    static constexpr Identifier invalidTask = platform::Application::invalidBackgroundTask;

    // Always a BackgroundTaskManager itself, made on first use.
    static std::shared_ptr<BackgroundTaskManager> sharedBackgroundTaskManager();
    static void resetForTests();

    BackgroundTaskManager();
    virtual ~BackgroundTaskManager() = default;

    std::shared_ptr<TWNFileManagerDelegate> fileManager;
    // Secondary tasks still held, oldest first.
    std::vector<Identifier> bgTaskIdList;
    // Kept after the master task expired: every later task is then a secondary one.
    Identifier masterTaskId = invalidTask;

    // The new task's identifier (callers ignore it).
    Identifier beginNewBackgroundTask();
    // Ends every secondary task but the newest.
    void endBackgroundTasks();
    // Ends every secondary task and the master task.
    void endAllBackgroundTasks();
    void drainBGTaskList(bool all);
    // Appends one entry, with the date and time of now, to the background-location log.
    virtual void writeDataToFile(const std::string& text);
};

}  // namespace app
