/*
 * Keeps a page's address and loading flag, and applies local-storage scripts. State changes under
 * mutex_, and the callbacks are posted to the main run loop after the lock is released. Both
 * evaluateJavaScript() overloads store the item first and write the output line second; they
 * differ in whether the script still has to be parsed.
 */
#include "platform/webview/WebView.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/webview/JsonLineOutput.h"
#include "platform/webview/LocalStorage.h"
#include "platform/webview/LocalStorageScript.h"

namespace platform {

void WebView::load(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        url_ = url;
    }
    startLoad();
}

void WebView::reload() { startLoad(); }

void WebView::startLoad() {
    {
        std::lock_guard lock(mutex_);
        loading_ = true;
    }
    RunLoop::main().post([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->onLoadStart) self->onLoadStart();
    });
}

void WebView::finishLoad() {
    {
        std::lock_guard lock(mutex_);
        // A finish without a load under way posts nothing. Two load() calls followed by two
        // finishLoad() calls therefore give two onLoadStart callbacks but one onLoadFinish.
        if (!loading_) return;
        loading_ = false;
    }
    RunLoop::main().post([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->onLoadFinish) self->onLoadFinish();
    });
}

bool WebView::isLoading() const {
    std::lock_guard lock(mutex_);
    return loading_;
}

std::string WebView::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

bool WebView::refuse() {
    Console::logger("platform.webview")->warn("{}", "A script that is not a local-storage write was refused");
    return false;
}

bool WebView::evaluateJavaScript(const std::string& script) {
    auto write = LocalStorageScript::parse(script);
    if (!write) return refuse();
    LocalStorage::shared().setItem(write->key, write->value);
    JsonLineOutput::shared().write(nlohmann::json{{"evaluate", LocalStorageScript::shown(*write)}});
    return true;
}

bool WebView::evaluateJavaScript(const LocalStorageScript::Built& script) {
    const auto& write = script.write();
    if (!write) return refuse();
    LocalStorage::shared().setItem(write->key, write->value);
    JsonLineOutput::shared().write(script.line(), script.lineText());
    return true;
}

}  // namespace platform
