/*
 * Keeps string items in memory with a JSON file behind them. The first access to the items loads
 * the file; a change rewrites it whole, and later reads come from memory. The mutex covers the
 * items, the load state and the error state, and the methods ending in Locked expect their caller
 * to hold it. A failed write leaves the change in memory, and the next set or removal tries the
 * file again.
 */
#include "platform/webview/LocalStorage.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JsonReader.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
std::mutex localStorageMutex;
std::unique_ptr<LocalStorage> localStorageInstance;
const bool localStorageResetRegistered = [] {
    SingletonResets::add("platform.LocalStorage", [] { LocalStorage::resetForTests(); });
    return true;
}();
}  // namespace

LocalStorage& LocalStorage::shared() {
    (void)localStorageResetRegistered;
    std::lock_guard lock(localStorageMutex);
    if (!localStorageInstance) localStorageInstance = std::make_unique<LocalStorage>();
    return *localStorageInstance;
}

// References taken from shared() before this dangle afterwards; the next shared() makes an
// instance that loads the file again.
void LocalStorage::resetForTests() {
    std::lock_guard lock(localStorageMutex);
    localStorageInstance.reset();
}

std::filesystem::path LocalStorage::path() { return DataDirectory::library() / "WebKit" / "LocalStorage.json"; }

void LocalStorage::loadLocked() {
    if (loaded_) return;
    // Set before the read, so a missing or unreadable file is not tried again at each access.
    loaded_ = true;
    auto text = FileManager::read(path());
    if (!text) return;
    // Text without a value becomes a discarded one, which is not an object and so ends in the same
    // warning as a file holding a list.
    auto stored = JsonReader::read(*text).value.value_or(nlohmann::json::value_t::discarded);
    if (!stored.is_object()) {
        Console::logger("platform.webview")->warn("{}", "The web UI's local storage file is unreadable: starting empty");
        return;
    }
    for (const auto& [key, value] : stored.items())
        if (value.is_string()) items_[key] = value.get<std::string>();
}

bool LocalStorage::flushLocked() {
    const auto file = path();
    auto error = FileManager::createDirectory(file.parent_path());
    if (!error) {
        nlohmann::json stored(items_);
        error = FileManager::writeAtomically(file, stored.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
    }
    if (error) {
        unflushed_ = true;
        // An error repeated with the same text is logged once; a different text is logged again,
        // and a success clears the memory so that a later failure is told anew.
        if (*error != toldError_) Console::logger("platform.webview")->error("The web UI's local storage is not written: {}", *error);
        toldError_ = *error;
        return false;
    }
    toldError_.clear();
    unflushed_ = false;
    return true;
}

std::optional<std::string> LocalStorage::getItem(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto found = items_.find(key);
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

bool LocalStorage::setItem(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    loadLocked();
    // The addresses are written ten times a second while the page loads, nearly always the same:
    // a write that changes nothing leaves the file as it is, unless the last one failed.
    const auto held = items_.find(key);
    // After a failed write of a=1, setting a=1 again still goes on to the flush, so the file can
    // catch up.
    if (held != items_.end() && held->second == value && !unflushed_) return true;
    items_[key] = value;
    return flushLocked();
}

bool LocalStorage::removeItem(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    items_.erase(key);
    return flushLocked();
}

std::map<std::string, std::string> LocalStorage::items() {
    std::lock_guard lock(mutex_);
    loadLocked();
    return items_;
}

}  // namespace platform
