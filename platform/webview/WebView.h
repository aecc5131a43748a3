#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/webview/LocalStorageScript.h"

namespace platform {

// The web view that hosts the web UI. The web UI itself lies outside the system: a page counts
// as loading from load() until finishLoad() (the runner's or a test's call). Callbacks run on the
// main run loop. A script is accepted only when it is one local-storage write as
// LocalStorageScript builds it, the one kind the system evaluates; it is applied to the local
// storage and written out as {"evaluate": script}, with a token's value masked. Held by a shared
// pointer: a callback posted for a view that is gone does nothing.
class WebView : public std::enable_shared_from_this<WebView> {
public:
    std::function<void()> onLoadStart;
    std::function<void()> onLoadFinish;

    void load(const std::string& url);
    void reload();
    void finishLoad();
    bool isLoading() const;
    std::string url() const;

    // False, with a console line, for any other script.
    bool evaluateJavaScript(const std::string& script);
    // A script LocalStorageScript built: taken without reading it again (the same effect and line).
    bool evaluateJavaScript(const LocalStorageScript::Built& script);

private:
    void startLoad();
    static bool refuse();

    mutable std::mutex mutex_;
    std::string url_;
    bool loading_ = false;
};

}  // namespace platform
