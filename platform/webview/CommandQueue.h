#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/webview/CommandDelegate.h"
#include "platform/webview/Plugin.h"
#include "platform/webview/WebView.h"

namespace platform {

// Delivers the web UI's commands, one JSON line each, to the plug-in of their service on the
// main run loop. A line that is not a command, or names no known service or action, is refused
// with one console line; nothing stops. Held by a shared pointer: a command queued for a queue
// that is gone is dropped.
class CommandQueue : public std::enable_shared_from_this<CommandQueue> {
public:
    CommandQueue(std::shared_ptr<CommandDelegate> delegate, std::shared_ptr<WebView> webView);

    void registerPlugin(const std::string& service, std::shared_ptr<Plugin> plugin);
    // Any thread. True when the line is a command (queued for the main run loop).
    bool handleLine(const std::string& line);
    // Main thread: runs the command now.
    void execute(const InvokedUrlCommand& command);

    const std::shared_ptr<CommandDelegate>& commandDelegate() const { return delegate_; }

private:
    std::shared_ptr<CommandDelegate> delegate_;
    std::shared_ptr<WebView> webView_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Plugin>> plugins_;
};

}  // namespace platform
