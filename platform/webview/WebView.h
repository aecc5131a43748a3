#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The web view that hosts the web UI. The web UI itself lies outside the system: a page counts
// as loading from load() until finishLoad() (the runner's or a test's call). Callbacks run on the
// main run loop. Scripts are accepted only when they are local-storage writes, the one kind the
// system evaluates; each accepted script is applied to the local storage and written out as
// {"evaluate": script}. Held by a shared pointer: a callback posted for a view that is gone
// does nothing.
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

    // The key and value of each `localStorage.setItem("key", "value");` statement, when the script
    // holds nothing else (string literals in double or single quotes with the usual escapes).
    static std::optional<std::vector<std::pair<std::string, std::string>>> localStorageWrites(const std::string& script);

private:
    void startLoad();

    mutable std::mutex mutex_;
    std::string url_;
    bool loading_ = false;
};

}  // namespace platform
