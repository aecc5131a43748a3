#pragma once
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "platform/webview/PluginResult.h"

namespace platform {

// Carries plug-in results back to the web UI, from any thread. A result without keep-callback
// closes its callback; a later result to a closed callback is dropped with a console line.
class CommandDelegate {
public:
    void sendPluginResult(const PluginResult& result, const std::string& callbackId);
    // Runs the block on a global queue (a real thread).
    void runInBackground(std::function<void()> block);
    bool isClosed(const std::string& callbackId) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> closed_;
};

}  // namespace platform
