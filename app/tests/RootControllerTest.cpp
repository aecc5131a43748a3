/*
 * Drives the root controller through a simulated run loop and checks what it leaves behind in its
 * timer, its tick counter, the script lines, the stores and the console. Showing the window loads
 * the view, the pending work then brings the timer to life, and advancing the loop makes it tick.
 * The timer and counter are read through static calls, and the count carries over from one page
 * load to the next. A second fixture, which has a stored user, checks which manager is started by
 * view loading.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell/MainViewController.h"
#include "app/web/WebIntent.h"
#include "app/tests/CoordinatorFixture.h"
#include "app/tests/ManagerDoubles.h"
#include "platform/application/Window.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/webview/CommandQueue.h"
#include "platform/webview/JsonLineOutput.h"
#include "platform/webview/LocalStorage.h"
#include "platform/webview/WebView.h"

namespace app {
namespace {

using nlohmann::json;

// A root controller shown in a window, with no stored user.
class RootController : public ::testing::Test {
protected:
    // Capture starts before the window can be shown, so no script line of the first load is
    // missed. Assigning the root controller here shows nothing yet; a test can still change the
    // configuration or the defaults before it calls show().
    RootController() {
        platform::JsonLineOutput::shared().startCapture();
        window.rootViewController = controller;
    }
    // Shows the window, then lets the web view's load start reach the controller.
    void show() {
        window.makeKeyAndVisible();
        loop.runPending();
    }
    // A build whose configuration names no beta back end: every address lookup of the injection throws.
    static void withoutBetaHost() {
        // Works on a copy and loads the whole document again, so the other settings keep their
        // values and just this host is gone.
        auto settings = platform::Configuration::shared().raw();
        settings["hosts"].erase("beta");
        platform::Configuration::loadJson(settings);
    }
    // Injections so far: each one writes the build number first among the addresses.
    static size_t injections() {
        size_t count = 0;
        for (const auto& line : platform::JsonLineOutput::shared().capturedLines())
            if (line.value("evaluate", "").find("\"BUILD_NUMBER\"") != std::string::npos) ++count;
        return count;
    }

    // Members are built in this order and destroyed in reverse. The environment has to come first
    // because the doubles, the run loop and the controller are set up inside it, and the doubles
    // must be installed before a controller exists that could call them.
    platform::TestEnvironment env;
    std::shared_ptr<testing::TetheringManagerDouble> tagLink = testing::TetheringManagerDouble::installed();
    std::shared_ptr<testing::DebugInfoManagerDouble> debugInfo = testing::DebugInfoManagerDouble::installed();
    platform::RunLoop& loop = platform::RunLoop::main();
    std::shared_ptr<MainViewController> controller = std::make_shared<MainViewController>();
    platform::Window window;
};

TEST_F(RootController, TicksOneTo999InjectAndTheThousandthStopsTheTimerForGood) {
    show();
    ASSERT_NE(MainViewController::onTickTimer(), nullptr);
    EXPECT_EQ(MainViewController::tempWebView(), controller->webView);
    // The timer ticks every 0.1 seconds. Stopping at 0.15, halfway between two ticks, gives one
    // tick without depending on how a tick exactly at the limit is treated.
    loop.advance(0.15);
    EXPECT_EQ(MainViewController::onTickCounter(), 1);
    EXPECT_EQ(injections(), 1u);
    EXPECT_EQ(platform::LocalStorage::shared().getItem("BASE_URL_OVERRIDE"), "http://127.0.0.1:8080/gamify/api");

    // From here every attempt fails at its first address lookup and says so: each tick stays
    // cheap (no storage written), and the attempts can still be counted.
    withoutBetaHost();
    platform::Console::Capture console;
    const auto attempts = [&] {
        size_t failed = 0;
        for (const auto& line : console.lines())
            if (line.rfind("The back-end addresses could not be written", 0) == 0) ++failed;
        return injections() + failed;
    };

    // The page reloads after 30 seconds: a new timer, and the count goes on from where it was.
    loop.advance(29.9);
    // 0.15 + 29.9 = 30.05 seconds since the first load, which makes 300 ticks.
    EXPECT_EQ(MainViewController::onTickCounter(), 300);
    // Held across the reload so that the old timer can still be asked whether it was invalidated.
    // Two valid timers would count twice as fast.
    auto firstTimer = MainViewController::onTickTimer();
    controller->webView->reload();
    loop.runPending();
    EXPECT_FALSE(firstTimer->isValid());
    ASSERT_NE(MainViewController::onTickTimer(), firstTimer);

    // The new timer starts at zero: 69.95 seconds hold 699 ticks, and 300 + 699 = 999. The next
    // 0.1 seconds pass its 70.0 mark and bring tick 1000.
    loop.advance(69.95);
    EXPECT_EQ(MainViewController::onTickCounter(), 999);
    EXPECT_NE(MainViewController::onTickTimer(), nullptr);
    loop.advance(0.1);
    EXPECT_EQ(MainViewController::onTickCounter(), 1000);
    EXPECT_EQ(MainViewController::onTickTimer(), nullptr) << "the thousandth tick stops the timer";
    // One injection that succeeded before the host was removed plus 998 failed ones, for ticks 2
    // to 999. Tick 1000 makes no attempt.
    EXPECT_EQ(attempts(), 999u);
    EXPECT_EQ(loop.timerCount(), 0u);

    // After the bound a reload stops its timer on the first tick, without injecting.
    controller->webView->reload();
    loop.runPending();
    // Long enough for ten ticks, yet the count rises by one, from 1000 to 1001, because the first
    // tick already stops the new timer.
    loop.advance(1.0);
    EXPECT_EQ(MainViewController::onTickCounter(), 1001);
    EXPECT_EQ(MainViewController::onTickTimer(), nullptr);
    EXPECT_EQ(attempts(), 999u);
}

TEST_F(RootController, AMissingHostSettingIsLoggedAndTheTimerGoesOn) {
    // Done before the view loads, so even the first tick meets the missing host. The two ticks, at
    // 0.1 and 0.2 seconds, show that the failure of one does not end the timer.
    withoutBetaHost();
    show();
    platform::Console::Capture console;
    loop.advance(0.25);
    EXPECT_EQ(MainViewController::onTickCounter(), 2);
    EXPECT_TRUE(console.contains("The back-end addresses could not be written"));
    ASSERT_NE(MainViewController::onTickTimer(), nullptr);
    EXPECT_TRUE(MainViewController::onTickTimer()->isValid());
}

TEST_F(RootController, TheLoadEndIsLoggedAndNoScriptButLocalStorageWritesIsEvaluated) {
    show();
    // Capturing starts after the load start, so the messages checked below come from the load end.
    platform::Console::Capture console;
    controller->webView->finishLoad();
    loop.runPending();
    EXPECT_TRUE(console.contains("webViewDidFinishLoad"));
    EXPECT_FALSE(console.contains("was refused"));
    EXPECT_TRUE(MainViewController::onTickTimer()->isValid()) << "the load end leaves the timer alone";
}

TEST_F(RootController, ViewLoadingStoresTheDebugSwitchAsOffAndRegistersThePlugin) {
    // Stored as on beforehand, so that reading off afterwards proves a write by view loading. The
    // key check tells a stored false from a missing entry.
    platform::UserDefaults::standard().setBool("debugNotifications", true);
    show();
    EXPECT_FALSE(platform::UserDefaults::standard().boolForKey("debugNotifications"));
    EXPECT_TRUE(platform::UserDefaults::standard().hasKey("debugNotifications"));
    ASSERT_NE(controller->commandQueue, nullptr);
    // The callback id of this command is what the plugin must remember as its listener; the
    // pending work has to run before it is read.
    EXPECT_TRUE(controller->commandQueue->handleLine(R"({"callbackId": "c1", "service": "WebIntent", "action": "onNewIntent"})"));
    loop.runPending();
    EXPECT_EQ(controller->webIntent->listenerCallbackId(), "c1");
    EXPECT_EQ(controller->webView->url(), MainViewController::startPage);
}

// Takes the user, the trip service, the tag-link double and makeTagUser() from the coordinator
// fixture, since the fixture above has no stored user.
class RootControllerForAUser : public testing::CoordinatorFixture {};

TEST_F(RootControllerForAUser, ViewLoadingStartsTheManagerThatFitsTheProfile) {
    auto controller = std::make_shared<MainViewController>();
    platform::Window window;
    window.rootViewController = controller;
    window.makeKeyAndVisible();
    EXPECT_NE(service.locationService, nullptr) << "a phone-only user's trip recorder";
    EXPECT_TRUE(tagLink->calls.empty());

    makeTagUser();
    // The choice of manager is made while a view loads, so the changed profile needs a new
    // controller in a window of its own. The single "start" also shows that the first controller
    // did not react to the change.
    auto second = std::make_shared<MainViewController>();
    platform::Window other;
    other.rootViewController = second;
    other.makeKeyAndVisible();
    EXPECT_EQ(tagLink->calls, std::vector<std::string>{"start"});
}

}  // namespace
}  // namespace app
