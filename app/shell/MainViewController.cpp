/*
 * Hosts the web shell and, after each load start, feeds the page the back-end addresses on a
 * repeating timer. viewDidLoad wires web view, command queue and WebIntent together and loads the
 * start page; the load-start callback then records the target view and arms the timer, whose ticks
 * call ActivationViewController. Timer, target and tick count belong to the process, not to one
 * controller, so a new load takes over from the previous one.
 */
#include "app/shell/MainViewController.h"

#include "app/shell/SDKManager.h"
#include "app/web/ActivationViewController.h"
#include "app/web/WebIntent.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/webview/CommandDelegate.h"
#include "platform/webview/CommandQueue.h"
#include "platform/webview/WebView.h"

namespace app {

namespace {

// Shared by every controller of the process, touched on the main thread only.
int32_t injectionTicks = 0;
std::shared_ptr<platform::Timer> injectionTimer;
std::shared_ptr<platform::WebView> injectionTarget;
const bool injectionResetRegistered = [] {
    platform::SingletonResets::add("app.MainViewController", [] { MainViewController::resetForTests(); });
    return true;
}();

std::shared_ptr<platform::ConsoleLogger> rootControllerLog() { return platform::Console::logger("App"); }

}  // namespace

int32_t MainViewController::onTickCounter() { return injectionTicks; }
std::shared_ptr<platform::Timer> MainViewController::onTickTimer() { return injectionTimer; }
std::shared_ptr<platform::WebView> MainViewController::tempWebView() { return injectionTarget; }

void MainViewController::resetForTests() {
    (void)injectionResetRegistered;
    // Stopped before the target is dropped, so that no later tick runs without a web view.
    if (injectionTimer) injectionTimer->invalidate();
    injectionTimer.reset();
    injectionTarget.reset();
    injectionTicks = 0;
}

void MainViewController::viewDidLoad() {
    // A web view set beforehand is kept; after viewDidUnload a new one is made.
    if (!webView) webView = std::make_shared<platform::WebView>();
    commandQueue = std::make_shared<platform::CommandQueue>(std::make_shared<platform::CommandDelegate>(), webView);
    webIntent = std::make_shared<WebIntent>(webView);
    commandQueue->registerPlugin(WebIntent::serviceName, webIntent);
    // shared_from_this() throws unless a shared_ptr already owns the controller, so it must not
    // live on the stack.
    std::weak_ptr<MainViewController> self = std::static_pointer_cast<MainViewController>(shared_from_this());
    std::weak_ptr<platform::WebView> view = webView;
    // The web view stores these callbacks and the controller owns the web view: strong captures
    // would form a cycle and neither would be freed.
    webView->onLoadStart = [self, view] {
        auto controller = self.lock();
        auto loading = view.lock();
        if (controller && loading) controller->webViewDidStartLoad(loading);
    };
    webView->onLoadFinish = [self, view] {
        auto controller = self.lock();
        auto loaded = view.lock();
        if (controller && loaded) controller->webViewDidFinishLoad(loaded);
    };
    // Comes after the callbacks and the plug-in are in place, so the first load start is not
    // missed and the page finds its service registered.
    webView->load(startPage);

    SDKManager::sharedInstance().didViewDidLoad();
    // Written on every view load, so a true left from an earlier run does not survive.
    platform::UserDefaults::standard().setBool("debugNotifications", false);
}

void MainViewController::viewDidUnload() {
    if (webView) {
        // Others may still hold the web view, injectionTarget among them, so it must stop calling
        // back.
        webView->onLoadStart = nullptr;
        webView->onLoadFinish = nullptr;
    }
    webView.reset();
}

void MainViewController::webViewDidStartLoad(const std::shared_ptr<platform::WebView>& loading) {
    rootControllerLog()->info("{}", "WebViewStartLoad");
    injectionTarget = loading;
    // Without this a second load would leave two timers ticking, and the count would rise twice as
    // fast.
    if (injectionTimer && injectionTimer->isValid()) injectionTimer->invalidate();
    injectionTimer = platform::RunLoop::main().scheduleTimer(tickInterval, true, &MainViewController::onTick);
}

void MainViewController::webViewDidFinishLoad(const std::shared_ptr<platform::WebView>&) {
    // The web view evaluates nothing but local-storage writes, so the page's own console does not
    // hear of the load end: the line goes to ours.
    rootControllerLog()->info("{}", "webViewDidFinishLoad");
}

void MainViewController::onTick(platform::Timer& timer) {
    // The count runs on across loads; only resetForTests sets it back.
    ++injectionTicks;
    // The tick that reaches the limit stops the timer without writing: a limit of 3 would give two
    // writes, on ticks 1 and 2.
    if (injectionTicks >= tickLimit) {
        if (injectionTimer) injectionTimer->invalidate();
        injectionTimer.reset();
        // The firing timer is normally the stored one; stopping it as well covers the case where
        // the two differ.
        timer.invalidate();
        return;
    }
    // A build whose configuration lacks a back-end host cannot name the addresses; the page
    // goes on loading without them and the next tick tries again.
    try {
        ActivationViewController().setURL(injectionTarget);
    } catch (const std::exception& error) {
        rootControllerLog()->warn("The back-end addresses could not be written: {}", error.what());
    }
}

}  // namespace app
