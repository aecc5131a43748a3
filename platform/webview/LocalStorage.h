#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The web UI's local storage: text items kept in Library/WebKit/LocalStorage.json (0600) of the
// data directory, so they outlive the process as the web view's storage does.
class LocalStorage {
public:
    static LocalStorage& shared();
    static void resetForTests();

    std::optional<std::string> getItem(const std::string& key);
    // False when the file could not be written (the value is still held for this run).
    bool setItem(const std::string& key, const std::string& value);
    bool removeItem(const std::string& key);
    std::map<std::string, std::string> items();

    static std::filesystem::path path();

private:
    void loadLocked();
    bool flushLocked();

    std::mutex mutex_;
    bool loaded_ = false;
    std::map<std::string, std::string> items_;
    bool unflushed_ = false;  // the last write failed: the file lags behind the items
    std::string toldError_;   // said once while it lasts: the page writes ten times a second
};

}  // namespace platform
