#include "tools/session/UserDefaultsEnvironmentStore.h"

#include "platform/security/SecureStore.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {
ToolsExceptions notFound(const std::string& key) {
    return ToolsExceptions(ToolsExceptions::Session, "'" + key + "' not found in UserDefaults");
}
ToolsExceptions userDefaultsEnvironmentStoreNotSaved(const std::string& key) {
    return ToolsExceptions(ToolsExceptions::Session, "Failed to store '" + key + "' in UserDefaults");
}
}  // namespace

UserDefaultsEnvironmentStore::UserDefaultsEnvironmentStore() : ud(platform::UserDefaults::standard()) {}

Environment UserDefaultsEnvironmentStore::load() {
    auto baseUrl = ud.stringForKey(BASE_URL_KEY);
    if (!baseUrl) throw notFound(BASE_URL_KEY);
    auto appToken = platform::SecureStore::sharedInstance().stringMigrating(APP_TOKEN_KEY, ud);
    if (!appToken) throw notFound(APP_TOKEN_KEY);
    try {
        return Environment(baseUrl, appToken);
    } catch (const ToolsExceptions& e) {
        throw ToolsExceptions(ToolsExceptions::Session, "Failed with error " + e.description());
    }
}

void UserDefaultsEnvironmentStore::save(const Environment* thisEnvironment) {
    if (thisEnvironment == nullptr || thisEnvironment->thisBaseUrl().empty() || thisEnvironment->thisAppToken().empty())
        throw ToolsExceptions(ToolsExceptions::Session,
                              "Invalid environment provided: Base URL and App Token are not empty");
    // The secure item goes first, so a save that fails there has written nothing.
    auto& secure = platform::SecureStore::sharedInstance();
    if (secure.setString(APP_TOKEN_KEY, thisEnvironment->thisAppToken()))
        throw ToolsExceptions(ToolsExceptions::Session, "Failed to store 'appToken' in the secure store");
    // A write that did not reach the disk is a failed save: after a restart it would not load.
    if (!ud.setString(BASE_URL_KEY, thisEnvironment->thisBaseUrl())) throw userDefaultsEnvironmentStoreNotSaved(BASE_URL_KEY);
    // A plain copy left by an older installation must not outlive the secure one.
    if (ud.hasKey(APP_TOKEN_KEY) && !ud.removeObject(APP_TOKEN_KEY)) throw userDefaultsEnvironmentStoreNotSaved(APP_TOKEN_KEY);
}

void UserDefaultsEnvironmentStore::clear() {
    if (ud.stringForKey(BASE_URL_KEY)) ud.removeObject(BASE_URL_KEY);
    platform::SecureStore::sharedInstance().removeEverywhere(APP_TOKEN_KEY, ud);
}

}  // namespace tools
