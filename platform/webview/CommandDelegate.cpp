/*
 * Turns plug-in results into lines of the shared JSON output and remembers which callback ids have
 * had their last result. One mutex guards that set for both senders and isClosed().
 */
#include "platform/webview/CommandDelegate.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/webview/JsonLineOutput.h"

namespace platform {

void CommandDelegate::sendPluginResult(const PluginResult& result, const std::string& callbackId) {
    {
        std::lock_guard lock(mutex_);
        if (closed_.count(callbackId)) {
            Console::logger("platform.webview")->warn("A result for the closed callback {} is dropped", callbackId);
            return;
        }
        // Marked under the same lock as the check, so of two final results racing for one id only
        // one is written.
        if (!result.keepCallback) closed_.insert(callbackId);
    }
    JsonLineOutput::shared().write(result.toJson(callbackId));
}

void CommandDelegate::runInBackground(std::function<void()> block) { DispatchQueue::global().async(std::move(block)); }

bool CommandDelegate::isClosed(const std::string& callbackId) const {
    std::lock_guard lock(mutex_);
    return closed_.count(callbackId) > 0;
}

}  // namespace platform
