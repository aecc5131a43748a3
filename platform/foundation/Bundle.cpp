/*
 * Finds shipped resource files and answers the version, the information dictionary and the store
 * receipt location. Resources are searched afresh on each call through an ordered list of folders,
 * while the dictionary and receipt can be set for the whole process. Those two settings have
 * separate mutexes, and resetForTests() clears both.
 */
#include "platform/foundation/Bundle.h"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/testing/TestEnvironment.h"
#include <nlohmann/json.hpp>

namespace platform {

namespace {

std::mutex infoMutex;
// Kept apart from the value because an override may itself be nothing: true with an empty
// infoOverride means the dictionary was removed, false means the build's own applies.
bool infoOverridden = false;                  // guarded by infoMutex
std::optional<nlohmann::json> infoOverride;   // guarded by infoMutex

std::mutex receiptMutex;
std::optional<std::filesystem::path> receipt;  // guarded by receiptMutex

// Runs during static initialisation and hands the reset to SingletonResets.
const bool bundleResetRegistered = [] {
    SingletonResets::add("platform.Bundle", [] { Bundle::resetForTests(); });
    return true;
}();

}  // namespace

std::optional<std::filesystem::path> Bundle::pathForResource(const std::string& name, const std::string& extension) {
    // A name with a path in it could reach outside the resource folders.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
        extension.find('/') != std::string::npos)
        return std::nullopt;
    // "default" and "json" give "default.json"; an empty extension adds no dot.
    std::string file = extension.empty() ? name : name + "." + extension;
    std::vector<std::filesystem::path> roots;
    if (const char* env = std::getenv("CORVANE_RESOURCES"); env != nullptr && *env != '\0') roots.emplace_back(env);
    roots.emplace_back(CORVANE_BUILD_RESOURCES);
    roots.emplace_back(CORVANE_INSTALL_RESOURCES);
    for (const auto& root : roots) {
        std::error_code ec;
        auto candidate = root / file;
        // The error code overload does not throw, so a missing or unreadable folder just passes
        // the search to the next one.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::string Bundle::version() { return CORVANE_VERSION; }

std::optional<nlohmann::json> Bundle::infoDictionary() {
    {
        std::lock_guard lock(infoMutex);
        if (infoOverridden) return infoOverride;
    }
    return nlohmann::json{{"CFBundleShortVersionString", version()}, {"CFBundleVersion", version()}};
}

void Bundle::setInfoDictionaryForTests(std::optional<nlohmann::json> dictionary) {
    std::lock_guard lock(infoMutex);
    infoOverridden = true;
    infoOverride = std::move(dictionary);
}

std::optional<std::filesystem::path> Bundle::appStoreReceiptURL() {
    (void)bundleResetRegistered;
    std::lock_guard lock(receiptMutex);
    return receipt;
}

void Bundle::setAppStoreReceiptURL(std::optional<std::filesystem::path> location) {
    std::lock_guard lock(receiptMutex);
    receipt = std::move(location);
}

void Bundle::resetForTests() {
    {
        std::lock_guard lock(infoMutex);
        infoOverridden = false;
        infoOverride.reset();
    }
    std::lock_guard lock(receiptMutex);
    receipt.reset();
}

}  // namespace platform
