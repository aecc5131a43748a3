// The web UI's line entry of the running application: one line handed to the root controller's
// command queue (CommandQueue::handleLine) as the command input hands it over, then the main loop
// drained, so that an accepted command runs through the plug-in and the managers behind it. Any
// line is refused with a console line or runs; nothing may crash, overflow the stack or throw.
//
// A small input stands for a long line: three bytes give a count n, and the rest is cut at its
// NUL bytes into head, prefix, middle, suffix and tail; the line is the head, the prefix n times,
// the middle, the suffix n times and the tail (with fewer NUL bytes the first parts are there: one
// part is the line itself, three are prefix, middle and suffix). So deep nesting costs the fuzzer
// a few bytes, and a line stays within what the command input delivers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <fcntl.h>
#include <string>
#include <tuple>
#include <vector>

#include "app/entry/CommandInput.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainViewController.h"
#include "fuzz/FuzzTarget.h"
#include "platform/application/Application.h"
#include "platform/device/DeviceState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/LocationManager.h"
#include "platform/motion/SensorRecorder.h"
#include "platform/webview/CommandQueue.h"
#include "platform/webview/JsonLineOutput.h"
#include "platform/webview/WebView.h"

namespace {

void webLinesSettle() {
    // A command's work is finite: a bound keeps a fault that posts for ever from hanging the run.
    for (int turn = 0; turn < 100000 && platform::RunLoop::main().runPending(); ++turn) {
    }
}

// The application launched as `corvane` launches it, on the manual clock, its web UI loaded.
// Never destroyed: the application's objects outlive every input and the run's end.
platform::CommandQueue* webLinesLaunch() {
    fuzz::scratchDataDirectory();
    (void)platform::RunLoop::main();
    platform::Clock::installManual(1700000000.0);
    if (auto loopback = platform::Bundle::pathForResource("loopback", "json")) platform::Configuration::load(*loopback);
    static const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    platform::JsonLineOutput::shared().setDescriptor(nowhere);
    platform::DeviceState::shared().setSystemVersion("16.0");
    platform::LocationManager::setLocationServicesEnabledForTests(true);
    platform::LocationManager::setAuthorizationStatusForTests(platform::LocationAuthorizationStatus::authorizedAlways);
    platform::LocationManager::setAlwaysRequestAnswerForTests(platform::LocationAuthorizationStatus::authorizedAlways);
    platform::SensorRecorder::setAuthorizationStatusForTests(platform::SensorRecorder::AuthorizationStatus::authorized);
    static auto* delegate = new std::shared_ptr<app::AppDelegate>(std::make_shared<app::AppDelegate>());
    auto& application = platform::Application::sharedApplication();
    application.setDelegate(*delegate);
    application.launch(platform::LaunchOptions{});
    webLinesSettle();
    const auto controller = (*delegate)->viewController;
    if (!controller || !controller->commandQueue || !controller->webView) std::abort();
    controller->webView->finishLoad();
    webLinesSettle();
    return controller->commandQueue.get();  // the delegate, never destroyed, holds the controller
}

std::string webLinesExpand(const uint8_t* data, std::size_t size) {
    if (size < 3) return fuzz::text(data, size);
    const std::size_t count = data[0] | data[1] << 8 | static_cast<std::size_t>(data[2]) << 16;
    const std::string rest = fuzz::text(data + 3, size - 3);
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const std::size_t nul = parts.size() < 4 ? rest.find('\0', at) : std::string::npos;
        parts.push_back(rest.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
        if (nul == std::string::npos) break;
        at = nul + 1;
    }
    if (parts.size() == 1) return parts[0];
    if (parts.size() < 5) parts.insert(parts.begin(), std::string());
    parts.resize(5);
    const auto& [head, prefix, middle, suffix, tail] = std::tie(parts[0], parts[1], parts[2], parts[3], parts[4]);
    const std::size_t fixed = head.size() + middle.size() + tail.size();
    const std::size_t room = app::CommandInput::maxLineBytes - std::min(fixed, app::CommandInput::maxLineBytes);
    const std::size_t each = prefix.size() + suffix.size();
    const std::size_t n = each == 0 ? 0 : std::min(count, room / each);
    std::string line = head;
    line.reserve(fixed + n * each);
    for (std::size_t i = 0; i < n; ++i) line += prefix;
    line += middle;
    for (std::size_t i = 0; i < n; ++i) line += suffix;
    line += tail;
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::CommandQueue* const queue = webLinesLaunch();
    (void)queue->handleLine(webLinesExpand(data, size));
    webLinesSettle();
    return 0;
}
