#pragma once
#include <cstdint>
#include <memory>

#include "platform/application/ViewController.h"

namespace platform {
class CommandQueue;
class Timer;
class WebView;
}  // namespace platform

namespace app {

class WebIntent;

// The root screen: the web shell's controller, which makes the web view, loads the web UI and
// registers the plug-in. When its view has loaded it lets the coordinator start the manager that
// fits the stored profile. While the web UI loads it writes the back-end addresses into the web
// UI's local storage every 0.1 seconds; the tick count lasts for the whole process, so ticks 1 to
// 999 inject and the 1000th stops the timer for good. Main thread only.
class MainViewController : public platform::ViewController {
public:
    static constexpr const char* startPage = "index.html";
    static constexpr double tickInterval = 0.1;  // seconds
    static constexpr int32_t tickLimit = 1000;

    std::shared_ptr<platform::WebView> webView;
    // The shell's command queue: the web UI's commands enter here.
    std::shared_ptr<platform::CommandQueue> commandQueue;
    std::shared_ptr<WebIntent> webIntent;

    // The shell's loading step (web view, plug-in, start page), then the coordinator's start;
    // "debugNotifications" is stored as false, as no debug switch exists.
    void viewDidLoad() override;
    void viewDidUnload();
    // Every load start replaces the injection timer; the count goes on.
    void webViewDidStartLoad(const std::shared_ptr<platform::WebView>& loading);
    void webViewDidFinishLoad(const std::shared_ptr<platform::WebView>& loaded);
    static void onTick(platform::Timer& timer);

    // The process-wide injection state.
    static int32_t onTickCounter();
    static std::shared_ptr<platform::Timer> onTickTimer();
    static std::shared_ptr<platform::WebView> tempWebView();
    static void resetForTests();
};

}  // namespace app
