#pragma once
#include <memory>

#include "platform/webview/CommandDelegate.h"
#include "platform/webview/InvokedUrlCommand.h"
#include "platform/webview/WebView.h"

namespace platform {

// Base of a native plug-in of the web shell. The command queue hands it each command for its
// service; the plug-in runs the action and answers through its command delegate.
class Plugin : public std::enable_shared_from_this<Plugin> {
public:
    virtual ~Plugin() = default;

    // Called once when the shell registers the plug-in.
    virtual void pluginInitialize() {}
    // Runs the command's action; false when the plug-in has no such action.
    virtual bool execute(const InvokedUrlCommand& command) = 0;

    std::shared_ptr<CommandDelegate> commandDelegate;
    std::shared_ptr<WebView> webView;  // none for an instance made outside the shell
};

}  // namespace platform
