/*
 * Exercises how the application hands out background tasks and expires them: one task ends itself
 * in its handler, one is ended early, one is never ended.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/application/Application.h"
#include "platform/testing/TestEnvironment.h"

using platform::Application;

TEST(BackgroundTask, ExpiryRunsEachOpenHandlerOnceAndHandlersEndTheirTasks) {
    platform::TestEnvironment env;
    auto& app = Application::sharedApplication();
    std::vector<Application::BackgroundTaskIdentifier> expired;
    Application::BackgroundTaskIdentifier first = Application::invalidBackgroundTask;
    // The handler captures first by reference and reads it at expiry, after the assignment has
    // stored the identifier.
    first = app.beginBackgroundTask([&] {
        expired.push_back(first);
        app.endBackgroundTask(first);
    });
    auto ended = app.beginBackgroundTask([&] { expired.push_back(-1); });
    auto lingering = app.beginBackgroundTask([&] { expired.push_back(-2); });
    EXPECT_NE(first, Application::invalidBackgroundTask);
    EXPECT_NE(first, ended);
    app.endBackgroundTask(ended);
    app.endBackgroundTask(Application::invalidBackgroundTask);  // ignored

    app.expireBackgroundTasks();
    app.expireBackgroundTasks();
    // The values follow the order of beginning; -1 is missing because that task ended before
    // expiry.
    EXPECT_EQ(expired, (std::vector<Application::BackgroundTaskIdentifier>{first, -2}));
    EXPECT_EQ(app.backgroundTasks(), std::vector<Application::BackgroundTaskIdentifier>{lingering})
        << "a handler that does not end its task leaves it open";
}
